// Base types of the UEFI environment, shared by the firmware build (clang, x86_64 Windows
// target) and the host build (g++ on Linux). Both worlds use the MS x64 calling convention for
// every function reached through a table, so tables are identical in both.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Fixes the sizes, calling convention and status encoding that both builds must share to exchange
// tables. EFIAPI forces the MS x64 convention, since g++ on Linux would otherwise pass arguments
// in other registers. The fixed-width types feed the structs, whose sizes are checked at compile
// time. ProtocolGuidOf and its two helper macros let protocol headers tie a type to its GUID and
// pin its field offsets.
#define EFIAPI __attribute__((ms_abi))

#define KZ_PACKED __attribute__((packed))

typedef uint8_t UINT8;
typedef int8_t INT8;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint64_t UINT64;
typedef int64_t INT64;
// Not built on long, which is 32 bits on the Windows target but 64 on Linux.
typedef uint64_t UINTN;
typedef int64_t INTN;
typedef uint8_t BOOLEAN;
typedef char CHAR8;
// Not wchar_t, which is 4 bytes on Linux; literals are written u"...".
typedef char16_t CHAR16;
typedef void VOID;

// Unsigned, so a plain status < 0 is never true; use EFI_ERROR.
typedef UINTN EFI_STATUS;
typedef void *EFI_HANDLE;
typedef void *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

static_assert(sizeof(CHAR16) == 2, "CHAR16 must be 16 bits in both builds");
static_assert(sizeof(UINTN) == 8 && sizeof(void *) == 8, "x64 only");

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// The first three fields are stored little-endian: a Data1 of 0x2F707EBB is BB 7E 70 2F in memory.
// Data4 keeps its written order.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

struct EFI_MAC_ADDRESS {
  UINT8 Addr[32];
};
struct EFI_IPv4_ADDRESS {
  UINT8 Addr[4];
};
struct EFI_IPv6_ADDRESS {
  UINT8 Addr[16];
};
static_assert(sizeof(EFI_MAC_ADDRESS) == 32 && sizeof(EFI_IPv4_ADDRESS) == 4 && sizeof(EFI_IPv6_ADDRESS) == 16);

// Comparing bytes is enough because the struct has no padding: 4 + 2 + 2 + 8 = 16. The casts keep
// it from being constexpr, so it cannot serve in a static_assert.
inline bool operator==(const EFI_GUID &a, const EFI_GUID &b) {
  const UINT8 *x = reinterpret_cast<const UINT8 *>(&a);
  const UINT8 *y = reinterpret_cast<const UINT8 *>(&b);
  for (int i = 0; i < 16; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}
inline bool operator!=(const EFI_GUID &a, const EFI_GUID &b) { return !(a == b); }

// Status values. Errors carry the high bit.
#define EFI_ERROR_BIT 0x8000000000000000ULL
#define EFIERR(n) ((EFI_STATUS)(EFI_ERROR_BIT | (n)))
// The signed cast turns the high bit into the sign: EFI_NOT_FOUND, 0x800000000000000E, is negative
// and so an error, while warnings such as 4 are positive and pass.
#define EFI_ERROR(s) (((INTN)(EFI_STATUS)(s)) < 0)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_LOAD_ERROR EFIERR(1)
#define EFI_INVALID_PARAMETER EFIERR(2)
#define EFI_UNSUPPORTED EFIERR(3)
#define EFI_BAD_BUFFER_SIZE EFIERR(4)
#define EFI_BUFFER_TOO_SMALL EFIERR(5)
#define EFI_NOT_READY EFIERR(6)
#define EFI_DEVICE_ERROR EFIERR(7)
#define EFI_WRITE_PROTECTED EFIERR(8)
#define EFI_OUT_OF_RESOURCES EFIERR(9)
#define EFI_VOLUME_CORRUPTED EFIERR(10)
#define EFI_VOLUME_FULL EFIERR(11)
#define EFI_NO_MEDIA EFIERR(12)
#define EFI_MEDIA_CHANGED EFIERR(13)
#define EFI_NOT_FOUND EFIERR(14)
#define EFI_ACCESS_DENIED EFIERR(15)
#define EFI_NO_RESPONSE EFIERR(16)
#define EFI_NO_MAPPING EFIERR(17)
#define EFI_TIMEOUT EFIERR(18)
#define EFI_NOT_STARTED EFIERR(19)
#define EFI_ALREADY_STARTED EFIERR(20)
#define EFI_ABORTED EFIERR(21)
#define EFI_ICMP_ERROR EFIERR(22)
#define EFI_TFTP_ERROR EFIERR(23)
#define EFI_PROTOCOL_ERROR EFIERR(24)
#define EFI_INCOMPATIBLE_VERSION EFIERR(25)
#define EFI_SECURITY_VIOLATION EFIERR(26)
#define EFI_CRC_ERROR EFIERR(27)
#define EFI_END_OF_MEDIA EFIERR(28)
#define EFI_END_OF_FILE EFIERR(31)
#define EFI_INVALID_LANGUAGE EFIERR(32)
#define EFI_COMPROMISED_DATA EFIERR(33)

#define EFI_WARN_UNKNOWN_GLYPH ((EFI_STATUS)1)
#define EFI_WARN_DELETE_FAILURE ((EFI_STATUS)2)
#define EFI_WARN_WRITE_FAILURE ((EFI_STATUS)3)
#define EFI_WARN_BUFFER_TOO_SMALL ((EFI_STATUS)4)

// Task priority levels.
#define TPL_APPLICATION ((EFI_TPL)4)
#define TPL_CALLBACK ((EFI_TPL)8)
#define TPL_NOTIFY ((EFI_TPL)16)
#define TPL_HIGH_LEVEL ((EFI_TPL)31)

// Values follow from position, so EfiConventionalMemory is 7; inserting an entry would renumber
// those after it.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiMaxMemoryType
};

// Variable attributes.
#define EFI_VARIABLE_NON_VOLATILE 0x00000001u
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002u
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004u
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD 0x00000008u
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020u
#define EFI_VARIABLE_APPEND_WRITE 0x00000040u

// 1 | 2 | 4 = 7. Runtime access requires boot service access as well, so the two go together.
#define KZ_VAR_NV_BS_RT (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
#define KZ_VAR_BS_RT (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
#define KZ_VAR_NV_BS (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)

// CRC32 covers HeaderSize bytes, computed with the CRC32 field itself set to 0, so changing a
// table slot means computing it again.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  // Minutes, with local time = UTC - TimeZone; 0x7FF means unspecified.
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};

// Compile-time map from an interface type to its GUID: a protocol header declares
// `template <> struct ProtocolGuidOf<T> { static constexpr EFI_GUID Value = {...}; };`
// so owners and locators cannot pair a GUID with the wrong type.
template <typename T> struct ProtocolGuidOf;

// Callers wrap GuidExpr in parentheses, since the preprocessor would split the commas inside its
// braces into extra arguments. The primary template has no body, so using a type without a binding
// fails to compile.
#define KZ_BIND_GUID(Type, GuidExpr) \
  template <> struct ProtocolGuidOf<Type> { static constexpr EFI_GUID Value = GuidExpr; }

// The field name becomes the error text, so a failed check names the member that moved.
#define KZ_OFFSET_IS(Type, Field, Off) static_assert(offsetof(Type, Field) == (Off), #Type "." #Field)
