// Human Interface Infrastructure (UEFI 2.x sections 33 to 35): package formats, string blocks and
// the HII Database, HII String, HII Config Routing, HII Config Access and Form Browser 2
// protocols. All package records are byte-packed as stored.
#pragma once

#include "DevicePath.h"
#include "UefiBase.h"

// Describes the data and calls through which a driver publishes forms and strings and the form
// browser shows them. A package list is a header followed by packages that carry their own length,
// and a string package is in turn a run of blocks walked from the start to find an id. The
// database answers a registered list with an opaque handle, which the string and browser calls
// take to say whose content is meant. Question values travel between browser and driver as
// configuration strings or, through Callback, as a typed union.
typedef VOID *EFI_HII_HANDLE;
typedef CHAR16 *EFI_STRING;
typedef UINT16 EFI_STRING_ID;
typedef UINT16 EFI_IMAGE_ID;
typedef UINT16 EFI_ANIMATION_ID;
typedef UINT16 EFI_QUESTION_ID;
typedef UINT16 EFI_FORM_ID;
typedef UINT16 EFI_VARSTORE_ID;
typedef UINT16 EFI_DEFAULT_ID;
typedef UINT32 EFI_HII_FONT_STYLE;

// Package list and package headers.

struct KZ_PACKED EFI_HII_PACKAGE_LIST_HEADER {
  // The first package starts right after this header, at byte 20, and the next one at the previous
  // package's start plus its Length.
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;  // includes this header
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);
KZ_OFFSET_IS(EFI_HII_PACKAGE_LIST_HEADER, PackageLength, 16);

// Both fields share one little-endian UINT32, so a package is at most 0xFFFFFF bytes long. A
// string package of 0x123 bytes starts with the bytes 23 01 00 04.
struct KZ_PACKED EFI_HII_PACKAGE_HEADER {
  UINT32 Length : 24;  // includes this header
  UINT32 Type : 8;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);

// A wildcard for calls that take a PackageType, not a type that a stored package carries.
#define EFI_HII_PACKAGE_TYPE_ALL 0x00
#define EFI_HII_PACKAGE_TYPE_GUID 0x01
#define EFI_HII_PACKAGE_FORMS 0x02
#define EFI_HII_PACKAGE_STRINGS 0x04
#define EFI_HII_PACKAGE_FONTS 0x05
#define EFI_HII_PACKAGE_IMAGES 0x06
#define EFI_HII_PACKAGE_SIMPLE_FONTS 0x07
#define EFI_HII_PACKAGE_DEVICE_PATH 0x08
#define EFI_HII_PACKAGE_KEYBOARD_LAYOUT 0x09
#define EFI_HII_PACKAGE_ANIMATIONS 0x0A
// Closes a package list; the package is a bare header, so its Length is 4.
#define EFI_HII_PACKAGE_END 0xDF
#define EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN 0xE0
#define EFI_HII_PACKAGE_TYPE_SYSTEM_END 0xFF

// The payload after the GUID has no format of its own here: the GUID tells a reader how to
// interpret it, and a reader that doesn't know it can still step over by Header.Length.
struct KZ_PACKED EFI_HII_GUID_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_HII_GUID_PACKAGE_HDR) == 20);

// Followed by the form set's IFR opcodes up to Header.Length.
struct KZ_PACKED EFI_HII_FORM_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
};
static_assert(sizeof(EFI_HII_FORM_PACKAGE_HDR) == 4);

// Followed by the NUL-terminated ASCII language (RFC 4646); HdrSize covers it, and the string
// blocks start at StringInfoOffset from the package start.
struct KZ_PACKED EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  // With the language "en-US", five letters and the NUL follow the fixed 46 bytes, so HdrSize is
  // 46 + 6 = 52.
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  // Starting window positions for decoding SCSU text; UCS2 blocks don't need them.
  CHAR16 LanguageWindow[16];
  // Id of a string in this package that holds the language's readable name.
  EFI_STRING_ID LanguageName;
};
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 46);
KZ_OFFSET_IS(EFI_HII_STRING_PACKAGE_HDR, HdrSize, 4);
KZ_OFFSET_IS(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset, 8);
KZ_OFFSET_IS(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow, 12);
KZ_OFFSET_IS(EFI_HII_STRING_PACKAGE_HDR, LanguageName, 44);
// Must stay equal to the packed size above, since the language text begins where the struct ends.
#define EFI_HII_STRING_PACKAGE_HDR_LANGUAGE_OFFSET 46

// String blocks. Ids start at 1 and each string block (or skip) advances the current id.
#define EFI_HII_SIBT_END 0x00
// The low three bits of 0x10 to 0x17 describe the layout: bit 0 adds a font identifier, bit 1 a
// string count, and bit 2 selects UCS2 over SCSU. So 0x17 has all three: several UCS2 strings with
// a font.
#define EFI_HII_SIBT_STRING_SCSU 0x10
#define EFI_HII_SIBT_STRING_SCSU_FONT 0x11
#define EFI_HII_SIBT_STRINGS_SCSU 0x12
#define EFI_HII_SIBT_STRINGS_SCSU_FONT 0x13
#define EFI_HII_SIBT_STRING_UCS2 0x14
#define EFI_HII_SIBT_STRING_UCS2_FONT 0x15
#define EFI_HII_SIBT_STRINGS_UCS2 0x16
#define EFI_HII_SIBT_STRINGS_UCS2_FONT 0x17
#define EFI_HII_SIBT_DUPLICATE 0x20
// The digit in the name is the width of the count in bytes, not the order of the codes: SKIP2 is
// 0x21 and SKIP1 is 0x22.
#define EFI_HII_SIBT_SKIP2 0x21
#define EFI_HII_SIBT_SKIP1 0x22
// The digit is the width of the block's Length field: 1, 2 or 4 bytes.
#define EFI_HII_SIBT_EXT1 0x30
#define EFI_HII_SIBT_EXT2 0x31
#define EFI_HII_SIBT_EXT4 0x32
// Found in BlockType2 of an EXT2 block, not in the leading BlockType byte.
#define EFI_HII_SIBT_FONT 0x40

// The leading byte selects which of the block structs below applies. Blocks don't store their ids,
// so an id is known only by counting from the first block, and adding or dropping a block in the
// middle renumbers the strings after it.
struct KZ_PACKED EFI_HII_STRING_BLOCK {
  UINT8 BlockType;
};
static_assert(sizeof(EFI_HII_STRING_BLOCK) == 1);

// The string blocks below are followed by their text: NUL-terminated CHAR16 (UCS2) or CHAR8 (SCSU),
// StringCount times for the STRINGS forms. The text is unaligned.
struct KZ_PACKED EFI_HII_SIBT_STRING_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
};
struct KZ_PACKED EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  // Refers to the FontId that a FONT block in the package has defined.
  UINT8 FontIdentifier;
};
// Defines StringCount ids in a row: at current id 10 a count of 3 gives 10, 11 and 12, and the
// next block starts at 13. No byte length is stored, so stepping over the block means scanning the
// texts for their terminators.
struct KZ_PACKED EFI_HII_SIBT_STRINGS_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
};
struct KZ_PACKED EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
};
// Ends at a single zero byte, where the UCS2 forms end at a zero CHAR16. Scanning with the wrong
// width misses the next block's start.
struct KZ_PACKED EFI_HII_SIBT_STRING_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
};
struct KZ_PACKED EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
};
struct KZ_PACKED EFI_HII_SIBT_STRINGS_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
};
struct KZ_PACKED EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
};
// Takes up one new id whose text is that of StringId. A lookup therefore has to start again with
// the other id, and needs a bound in case duplicates refer to each other in a circle.
struct KZ_PACKED EFI_HII_SIBT_DUPLICATE_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  EFI_STRING_ID StringId;
};
// Moves the current id on without defining text: at id 5 a SkipCount of 3 makes the next string id
// 8, and ids 5 to 7 have no string in this package.
struct KZ_PACKED EFI_HII_SIBT_SKIP1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 SkipCount;
};
struct KZ_PACKED EFI_HII_SIBT_SKIP2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 SkipCount;
};
// Length counts the whole block, header included.
struct KZ_PACKED EFI_HII_SIBT_EXT1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  // Tells the real kind of the extension block. A reader that doesn't know the kind can still pass
  // it by adding Length to the block's start.
  UINT8 BlockType2;
  UINT8 Length;
};
struct KZ_PACKED EFI_HII_SIBT_EXT2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;
};
struct KZ_PACKED EFI_HII_SIBT_EXT4_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT32 Length;
};
// Followed by the NUL-terminated CHAR16 font name.
struct KZ_PACKED EFI_HII_SIBT_FONT_BLOCK {
  // Header.Length also covers the name: a five-letter font name takes 12 bytes with its NUL, which
  // gives 11 + 12 = 23.
  EFI_HII_SIBT_EXT2_BLOCK Header;
  UINT8 FontId;
  UINT16 FontSize;
  EFI_HII_FONT_STYLE FontStyle;
};
// Stops the walk; an id not reached by this point has no string in the package.
struct KZ_PACKED EFI_HII_SIBT_END_BLOCK {
  EFI_HII_STRING_BLOCK Header;
};
// For the string forms the size is also the distance from the block's start to its text. Without
// packing, the STRINGS_UCS2 block would grow from 3 to 4 bytes and its text would be read one byte
// late.
static_assert(sizeof(EFI_HII_SIBT_STRING_UCS2_BLOCK) == 1);
static_assert(sizeof(EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK) == 2);
static_assert(sizeof(EFI_HII_SIBT_STRINGS_UCS2_BLOCK) == 3);
static_assert(sizeof(EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK) == 4);
static_assert(sizeof(EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK) == 4);
static_assert(sizeof(EFI_HII_SIBT_DUPLICATE_BLOCK) == 3);
static_assert(sizeof(EFI_HII_SIBT_SKIP1_BLOCK) == 2);
static_assert(sizeof(EFI_HII_SIBT_SKIP2_BLOCK) == 3);
static_assert(sizeof(EFI_HII_SIBT_EXT1_BLOCK) == 3);
static_assert(sizeof(EFI_HII_SIBT_EXT2_BLOCK) == 4);
static_assert(sizeof(EFI_HII_SIBT_EXT4_BLOCK) == 6);
static_assert(sizeof(EFI_HII_SIBT_FONT_BLOCK) == 11);
static_assert(sizeof(EFI_HII_SIBT_END_BLOCK) == 1);

// Question values as passed to HII Config Access Callback and stored in ONE_OF_OPTION and DEFAULT.

struct KZ_PACKED EFI_HII_TIME {
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
};
struct KZ_PACKED EFI_HII_DATE {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
};
struct KZ_PACKED EFI_HII_REF {
  EFI_QUESTION_ID QuestionId;
  EFI_FORM_ID FormId;
  EFI_GUID FormSetGuid;
  // Id of a string holding the device path as text, not a pointer to a binary path.
  EFI_STRING_ID DevicePath;
};
static_assert(sizeof(EFI_HII_TIME) == 3 && sizeof(EFI_HII_DATE) == 4 && sizeof(EFI_HII_REF) == 22);

// The union doesn't record which member is in use; the EFI_IFR_TYPE_* code that comes with it
// does. The largest member, ref, sets the size at 2 + 2 + 16 + 2 = 22. A value stored in an opcode
// can be shorter than that, so copy by type and not by sizeof.
union KZ_PACKED EFI_IFR_TYPE_VALUE {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  BOOLEAN b;
  EFI_HII_TIME time;
  EFI_HII_DATE date;
  EFI_STRING_ID string;
  EFI_HII_REF ref;
  UINT8 buffer[1];  // EFI_IFR_TYPE_BUFFER: the value runs on past the union
};
static_assert(sizeof(EFI_IFR_TYPE_VALUE) == 22);

// For the four numeric codes the width in bytes is 1 << code, so 0x03 means 8 bytes.
#define EFI_IFR_TYPE_NUM_SIZE_8 0x00
#define EFI_IFR_TYPE_NUM_SIZE_16 0x01
#define EFI_IFR_TYPE_NUM_SIZE_32 0x02
#define EFI_IFR_TYPE_NUM_SIZE_64 0x03
#define EFI_IFR_TYPE_BOOLEAN 0x04
#define EFI_IFR_TYPE_TIME 0x05
#define EFI_IFR_TYPE_DATE 0x06
// The value is a string id, and the text has to be fetched with GetString.
#define EFI_IFR_TYPE_STRING 0x07
#define EFI_IFR_TYPE_OTHER 0x08
#define EFI_IFR_TYPE_UNDEFINED 0x09
#define EFI_IFR_TYPE_ACTION 0x0A
#define EFI_IFR_TYPE_BUFFER 0x0B
#define EFI_IFR_TYPE_REF 0x0C

// HII Database protocol.

typedef UINTN EFI_HII_DATABASE_NOTIFY_TYPE;
// One bit each, so the kinds stay distinct when combined in a mask.
#define EFI_HII_DATABASE_NOTIFY_NEW_PACK 0x00000001
#define EFI_HII_DATABASE_NOTIFY_REMOVE_PACK 0x00000002
#define EFI_HII_DATABASE_NOTIFY_EXPORT_PACK 0x00000004
#define EFI_HII_DATABASE_NOTIFY_ADD_PACK 0x00000008

// PackageGuid has meaning only for packages of type GUID and is null for the others.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NOTIFY)(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                                    const EFI_HII_PACKAGE_HEADER *Package, EFI_HII_HANDLE Handle,
                                                    EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

// Declared by name only: pointers to it compile, but its size and fields can't be used.
struct EFI_HII_KEYBOARD_LAYOUT;

struct EFI_HII_DATABASE_PROTOCOL {
  // The returned handle is the key for later update, removal and string calls, so the driver has
  // to keep it until it calls RemovePackageList.
  EFI_STATUS(EFIAPI *NewPackageList)(const EFI_HII_DATABASE_PROTOCOL *This,
                                     const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle,
                                     EFI_HII_HANDLE *Handle);
  EFI_STATUS(EFIAPI *RemovePackageList)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle);
  // Replaces packages by type: types present in the new list take the place of the old ones, and
  // other types stay. Passing a list with only strings leaves the forms alone.
  EFI_STATUS(EFIAPI *UpdatePackageList)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                        const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
  // HandleBufferLength is in bytes.
  EFI_STATUS(EFIAPI *ListPackageLists)(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                       const EFI_GUID *PackageGuid, UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle);
  // Usually called twice: a buffer that is too small yields EFI_BUFFER_TOO_SMALL and the needed
  // size in BufferSize, then the call is repeated with enough memory. A null Handle exports the
  // lists of the whole database, one after another, to be stepped through by PackageLength.
  EFI_STATUS(EFIAPI *ExportPackageLists)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                         UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  // NotifyHandle is what UnregisterPackageNotify needs later; a driver that unloads without that
  // call leaves the database with a pointer to code that is gone.
  EFI_STATUS(EFIAPI *RegisterPackageNotify)(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                            const EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                            EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle);
  EFI_STATUS(EFIAPI *UnregisterPackageNotify)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HANDLE NotificationHandle);
  // The length is a UINT16 here, not a UINTN as in the calls above, so the variable passed must
  // have that width.
  EFI_STATUS(EFIAPI *FindKeyboardLayouts)(const EFI_HII_DATABASE_PROTOCOL *This, UINT16 *KeyGuidBufferLength,
                                          EFI_GUID *KeyGuidBuffer);
  EFI_STATUS(EFIAPI *GetKeyboardLayout)(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid,
                                        UINT16 *KeyboardLayoutLength, EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout);
  EFI_STATUS(EFIAPI *SetKeyboardLayout)(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid);
  EFI_STATUS(EFIAPI *GetPackageListHandle)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle,
                                           EFI_HANDLE *DriverHandle);
};
// The order of the pointers is the binary contract with the firmware: ListPackageLists is the
// fourth, at 3 * 8 = 24, and eleven pointers make 88 bytes.
KZ_OFFSET_IS(EFI_HII_DATABASE_PROTOCOL, ListPackageLists, 24);
KZ_OFFSET_IS(EFI_HII_DATABASE_PROTOCOL, ExportPackageLists, 32);
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 88);

// HII String protocol.

// Followed by the NUL-terminated CHAR16 font name.
struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  // The name starts at byte 6, directly after this field, while sizeof is 8 because the unpacked
  // struct is padded at its end. Locate the name by field offset, not by sizeof.
  UINT16 FontSize;
};

struct EFI_HII_STRING_PROTOCOL {
  // Picks the new id itself and returns it through StringId.
  EFI_STATUS(EFIAPI *NewString)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID *StringId, const CHAR8 *Language, const CHAR16 *LanguageName,
                                const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo);
  // StringSize is in bytes, including the terminating NUL.
  EFI_STATUS(EFIAPI *GetString)(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID StringId, CHAR16 *String, UINTN *StringSize,
                                EFI_FONT_INFO **StringFontInfo);
  // Changes the text behind an existing id for one language, so forms that refer to the id need no
  // change.
  EFI_STATUS(EFIAPI *SetString)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                const CHAR8 *Language, const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo);
  // Languages: ';'-separated ASCII list; LanguagesSize in bytes including the NUL.
  EFI_STATUS(EFIAPI *GetLanguages)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                   UINTN *LanguagesSize);
  EFI_STATUS(EFIAPI *GetSecondaryLanguages)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                            const CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages,
                                            UINTN *SecondaryLanguagesSize);
};
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 40);

// HII Config Routing protocol. Configuration strings are NUL-terminated CHAR16; Progress points
// into the input string; results are pool the caller frees.

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  // Request names the settings wanted, and Results repeats them with their values added. On
  // failure Progress shows how far the input was understood.
  EFI_STATUS(EFIAPI *ExtractConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request,
                                    const CHAR16 **Progress, CHAR16 **Results);
  EFI_STATUS(EFIAPI *ExportConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CHAR16 **Results);
  EFI_STATUS(EFIAPI *RouteConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Configuration,
                                  const CHAR16 **Progress);
  // Turns bytes into a configuration string, and ConfigToBlock does the reverse. Elements are
  // located by hexadecimal numbers: OFFSET=0010&WIDTH=0002 stands for bytes 16 and 17 of Block.
  EFI_STATUS(EFIAPI *BlockToConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigRequest,
                                    const UINT8 *Block, UINTN BlockSize, CHAR16 **Config, const CHAR16 **Progress);
  // BlockSize changes meaning: it holds the size of Block on input, but on success the largest
  // index written. If bytes 16 and 17 are the last ones set, it returns 17, not 18.
  EFI_STATUS(EFIAPI *ConfigToBlock)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp, UINT8 *Block,
                                    UINTN *BlockSize, const CHAR16 **Progress);
  // A null Guid, Name or DevicePath matches any value, and a null AltCfgId selects the current
  // setting instead of an alternative one.
  EFI_STATUS(EFIAPI *GetAltConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                                   const EFI_GUID *Guid, const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                   const UINT16 *AltCfgId, CHAR16 **AltCfgResp);
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48);

// HII Configuration Access protocol: what a driver offers the form browser for its form set.

typedef UINTN EFI_BROWSER_ACTION;
// Sent before the browser accepts a new value, so an error returned by the driver can still refuse
// it; CHANGED comes after the value is accepted.
#define EFI_BROWSER_ACTION_CHANGING 0
#define EFI_BROWSER_ACTION_CHANGED 1
#define EFI_BROWSER_ACTION_RETRIEVE 2
#define EFI_BROWSER_ACTION_FORM_OPEN 3
#define EFI_BROWSER_ACTION_FORM_CLOSE 4
#define EFI_BROWSER_ACTION_SUBMITTED 5
// From here on the browser asks for a default, so Value is an output that the driver fills in.
#define EFI_BROWSER_ACTION_DEFAULT_STANDARD 0x1000
#define EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING 0x1001
#define EFI_BROWSER_ACTION_DEFAULT_SAFE 0x1002
#define EFI_BROWSER_ACTION_DEFAULT_PLATFORM 0x2000
#define EFI_BROWSER_ACTION_DEFAULT_HARDWARE 0x3000
#define EFI_BROWSER_ACTION_DEFAULT_FIRMWARE 0x4000

typedef UINTN EFI_BROWSER_ACTION_REQUEST;
// Written by the driver's Callback through ActionRequest and carried out by the browser after the
// callback returns.
#define EFI_BROWSER_ACTION_REQUEST_NONE 0
#define EFI_BROWSER_ACTION_REQUEST_RESET 1
#define EFI_BROWSER_ACTION_REQUEST_SUBMIT 2
#define EFI_BROWSER_ACTION_REQUEST_EXIT 3
#define EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT 4
#define EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT 5
#define EFI_BROWSER_ACTION_REQUEST_FORM_APPLY 6
#define EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD 7
#define EFI_BROWSER_ACTION_REQUEST_RECONNECT 8
#define EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY 9

struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  // The driver's end of the routing protocol's call of the same name: the router finds the driver
  // from the header in the string and hands it its own part.
  EFI_STATUS(EFIAPI *ExtractConfig)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                    const CHAR16 **Progress, CHAR16 **Results);
  EFI_STATUS(EFIAPI *RouteConfig)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                                  const CHAR16 **Progress);
  // Type tells which member of Value is valid, so it has to be checked before Value is read or
  // written.
  EFI_STATUS(EFIAPI *Callback)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                               EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                               EFI_BROWSER_ACTION_REQUEST *ActionRequest);
};
static_assert(sizeof(EFI_HII_CONFIG_ACCESS_PROTOCOL) == 24);

// Form Browser 2 protocol.

struct EFI_SCREEN_DESCRIPTOR {
  // The edges are counted in character cells, not pixels.
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};

struct EFI_FORM_BROWSER2_PROTOCOL {
  // Handle points to an array of HandleCount entries. The call returns only when the user leaves
  // the browser. A null FormSetGuid stands for the platform setup class declared below, and FormId
  // 0 opens the first form.
  EFI_STATUS(EFIAPI *SendForm)(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount,
                               EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                               EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  // ResultsDataSize is in CHAR16 units.
  EFI_STATUS(EFIAPI *BrowserCallback)(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                      CHAR16 *ResultsData, BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                      const CHAR16 *VariableName);
};
static_assert(sizeof(EFI_FORM_BROWSER2_PROTOCOL) == 16);

KZ_BIND_GUID(EFI_HII_DATABASE_PROTOCOL,
             (EFI_GUID{0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}}));
KZ_BIND_GUID(EFI_HII_STRING_PROTOCOL,
             (EFI_GUID{0x0FD96974, 0x23AA, 0x4CDC, {0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A}}));
KZ_BIND_GUID(EFI_HII_CONFIG_ROUTING_PROTOCOL,
             (EFI_GUID{0x587E72D7, 0xCC50, 0x4F79, {0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F}}));
KZ_BIND_GUID(EFI_HII_CONFIG_ACCESS_PROTOCOL,
             (EFI_GUID{0x330D4706, 0xF2A0, 0x4E4F, {0xA3, 0x69, 0xB6, 0x6F, 0xA8, 0xD5, 0x43, 0x85}}));
KZ_BIND_GUID(EFI_FORM_BROWSER2_PROTOCOL,
             (EFI_GUID{0xB9D4C360, 0xBCFB, 0x4F9B, {0x92, 0x98, 0x53, 0xC1, 0x36, 0x98, 0x22, 0x58}}));

// The HII Package List protocol's interface is an EFI_HII_PACKAGE_LIST_HEADER on the image handle.
inline constexpr EFI_GUID gEfiHiiPackageListProtocolGuid = {
    0x6A1EE763, 0xD47A, 0x43B4, {0xAA, 0xBE, 0xEF, 0x1D, 0xE2, 0xAB, 0x56, 0xFC}};

// Standard form-set class GUIDs and the standard form GUID.
inline constexpr EFI_GUID gEfiHiiPlatformSetupFormsetGuid = {
    0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
// A class GUID marks what a form set is for; SendForm can select by it as well as by the form
// set's own GUID.
inline constexpr EFI_GUID gEfiHiiDriverHealthFormsetGuid = {
    0xF22FC20C, 0x8CF4, 0x45EB, {0x8E, 0x06, 0xAD, 0x4E, 0x50, 0xB9, 0x5D, 0xD3}};
inline constexpr EFI_GUID gEfiHiiUserCredentialFormsetGuid = {
    0x337F4407, 0x5AEE, 0x4B83, {0xB2, 0xA7, 0x4E, 0xAD, 0xCA, 0x30, 0x88, 0xCD}};
inline constexpr EFI_GUID gEfiHiiStandardFormGuid = {
    0x3BD2F4EC, 0xE524, 0x46E4, {0xA9, 0xD8, 0x51, 0x01, 0x17, 0x42, 0x55, 0x62}};
