// Load-option records and their stored form (EFI_LOAD_OPTION followed by the maker trailer).
#include "BootOptionLib/LoadOption.h"

#include "BootOptionLib/LoadOptionInternal.h"
#include "Kit/Memory.h"
#include "Kit/String.h"
#include "Kit/Variable.h"

using namespace kzbol;

namespace {

// Converts option records to and from the byte image kept in Boot#### and Driver#### variables.
// The image is the header, the description, the path list, the optional data and an 8-byte trailer
// at the very end. Reading goes from ReadLoadOptionVariable through ParseLoadOptionData, which
// validates before it takes the image apart, to InitLoadOption, which gives the record its own
// copies. WriteLoadOptionVariable builds the image in the same layout. Records own their buffers
// until FreeLoadOption, and the comparisons go by content, ignoring option number and maker flags.
constexpr UINTN kHeaderSize = 6;  // Attributes (u32) + FilePathListLength (u16)

// Byte size of a NUL-terminated CHAR16 string, NUL included.
UINTN DescriptionSize(const CHAR16 *S) { return StrSize(S); }

BOOLEAN PathsEqual(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  // Two null paths are equal, a null and a real one are not.
  if (A == nullptr || B == nullptr) return A == B;
  UINTN SizeA = GetDevicePathSize(A);
  // A path whose size comes back as 0 equals nothing, not even itself.
  return SizeA != 0 && SizeA == GetDevicePathSize(B) && CompareMem(A, B, SizeA) == 0;
}

BOOLEAN OptionalDataEqual(const LoadOptionRecord *A, const LoadOptionRecord *B) {
  if (A->OptionalDataSize != B->OptionalDataSize) return FALSE;
  return A->OptionalDataSize == 0 || CompareMem(A->OptionalData, B->OptionalData, A->OptionalDataSize) == 0;
}

// Lower-case digits count as 0, so "Boot001a" gives 0x0010; OptionVariableName writes upper case
// only.
UINT8 HexDigit(CHAR16 C) {
  if (C >= u'0' && C <= u'9') return static_cast<UINT8>(C - u'0');
  if (C >= u'A' && C <= u'F') return static_cast<UINT8>(C - u'A' + 10);
  return 0;
}

}  // namespace

// Overwrites Option without freeing what it held, so a record in use must go through
// FreeLoadOption first, as LoadOptionOwner::ReadBoot does.
EFI_STATUS InitLoadOption(LoadOptionRecord *Option, UINTN OptionNumber, LoadOptionType OptionType, UINT32 Attributes,
                          const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                          const UINT8 *OptionalData, UINT32 OptionalDataSize, const KzOptionTrailer *Trailer) {
  if (Option == nullptr || Description == nullptr || FilePath == nullptr) return EFI_INVALID_PARAMETER;
  if ((OptionalData == nullptr) != (OptionalDataSize == 0)) return EFI_INVALID_PARAMETER;
  UINTN PathSize = GetDevicePathSize(FilePath);
  if (PathSize == 0) return EFI_INVALID_PARAMETER;

  // The copies are held by owning pointers until all of them exist: a failed allocation frees the
  // others and leaves Option untouched.
  PoolPtr<CHAR16> Desc(static_cast<CHAR16 *>(AllocateCopyPool(DescriptionSize(Description), Description)));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(PathSize, FilePath)));
  PoolPtr<UINT8> Data;
  if (OptionalDataSize != 0) Data.reset(static_cast<UINT8 *>(AllocateCopyPool(OptionalDataSize, OptionalData)));
  if (!Desc || !Path || (OptionalDataSize != 0 && !Data)) return EFI_OUT_OF_RESOURCES;

  ZeroMem(Option, sizeof(*Option));
  Option->OptionNumber = OptionNumber;
  Option->OptionType = OptionType;
  Option->Attributes = Attributes;
  Option->Description = Desc.release();
  Option->FilePath = Path.release();
  Option->OptionalData = Data.release();
  Option->OptionalDataSize = OptionalDataSize;
  if (Trailer != nullptr) {
    Option->Flags = Trailer->Flags;
    Option->Signature = Trailer->Signature;
  }
  // Set with or without a trailer, so a record read from a plain image carries the signature too;
  // its Flags then stay 0.
  Option->Signature = KZ_OPTION_SIGNATURE;
  return EFI_SUCCESS;
}

// Frees the buffers, not the record, whose number, type, attributes and flags stay. The pointers
// are cleared because LoadOptionOwner may free again: once in ReadBoot and, if that read fails,
// once more in its destructor.
EFI_STATUS FreeLoadOption(LoadOptionRecord *Option) {
  if (Option == nullptr) return EFI_NOT_FOUND;
  FreePool(Option->Description);
  FreePool(Option->FilePath);
  FreePool(Option->OptionalData);
  Option->Description = nullptr;
  Option->FilePath = nullptr;
  Option->OptionalData = nullptr;
  Option->OptionalDataSize = 0;
  return EFI_SUCCESS;
}

// Options must be the start of a pool allocation, since the array is freed along with its records.
EFI_STATUS FreeLoadOptions(LoadOptionRecord *Options, UINTN Count) {
  if (Options == nullptr) return EFI_NOT_FOUND;
  for (UINTN I = 0; I < Count; ++I) FreeLoadOption(&Options[I]);
  FreePool(Options);
  return EFI_SUCCESS;
}

INTN FindLoadOption(const LoadOptionRecord *Key, const LoadOptionRecord *Array, UINTN Count, BOOLEAN WithAttributes) {
  if (Key == nullptr || Array == nullptr) return -1;
  for (UINTN I = 0; I < Count; ++I) {
    const LoadOptionRecord *R = &Array[I];
    if (R->OptionType != Key->OptionType) continue;
    if (WithAttributes && R->Attributes != Key->Attributes) continue;
    // A record without a description matches nothing, not even another one without.
    if (R->Description == nullptr || Key->Description == nullptr || StrCmp(R->Description, Key->Description) != 0)
      continue;
    if (!PathsEqual(Key->FilePath, R->FilePath)) continue;
    if (!OptionalDataEqual(Key, R)) continue;
    return static_cast<INTN>(I);
  }
  return -1;
}

BOOLEAN IsValidLoadOptionData(const VOID *Data, UINTN Size) {
  if (Data == nullptr || Size <= kHeaderSize) return FALSE;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  UINTN DescSize = 0;
  // Looks for the terminator without leaving the image. For "AB" the NUL is at offset 10, so
  // DescSize is 10 + 2 - 6 = 6; an empty description gives 2.
  for (UINTN Off = kHeaderSize; Off + 2 <= Size; Off += 2) {
    if (ReadUnaligned16(Bytes + Off) == 0) {
      DescSize = Off + 2 - kHeaderSize;
      break;
    }
  }
  if (DescSize == 0) return FALSE;
  UINTN PathLength = ReadUnaligned16(Bytes + 4);
  // The path list must fit behind the description: 6 + 6 + 20 = 32 bytes do not fit an image of
  // 30.
  if (PathLength == 0 || kHeaderSize + DescSize + PathLength > Size) return FALSE;
  // The first path must end inside the list, and every node header must lie inside it too.
  auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + kHeaderSize + DescSize);
  return IsDevicePathValid(Path, PathLength);
}

EFI_STATUS ParseLoadOptionData(const CHAR16 *Name, const UINT8 *Data, UINTN Size, LoadOptionRecord *Option) {
  if (Option == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsValidLoadOptionData(Data, Size)) return EFI_INVALID_PARAMETER;

  UINT32 Attributes = ReadUnaligned32(Data);
  UINTN PathLength = ReadUnaligned16(Data + 4);
  // The description is copied into an aligned buffer: the variable image gives no alignment.
  UINTN DescSize = 0;
  while (ReadUnaligned16(Data + kHeaderSize + DescSize) != 0) DescSize += 2;
  // Counts the NUL as well. The loop above needs no bound because validation has already found a
  // terminator inside the image.
  DescSize += 2;
  UINTN DataOffset = kHeaderSize + DescSize + PathLength;

  KzOptionTrailer Trailer;
  const KzOptionTrailer *TrailerPtr = nullptr;
  // Cannot wrap below zero: validation made sure that the path list ends within Size.
  UINTN OptionalSize = Size - DataOffset;
  // A trailer is taken only when it lies wholly after the path; otherwise the bytes stay data.
  if (OptionalSize >= sizeof(Trailer) && ReadUnaligned32(Data + Size - 4) == KZ_OPTION_SIGNATURE) {
    Trailer.Flags = ReadUnaligned32(Data + Size - 8);
    Trailer.Signature = ReadUnaligned32(Data + Size - 4);
    TrailerPtr = &Trailer;
    OptionalSize -= sizeof(Trailer);
  }
  // The record keeps this size in 32 bits, so a larger value would be cut by the cast below.
  if (OptionalSize > 0xFFFFFFFFu) return EFI_INVALID_PARAMETER;

  LoadOptionType Type;
  UINTN Skip;
  // Only the first letter is tested: a name that does not start with B is taken as a driver
  // option, with its digits after six characters.
  if (Name[0] == u'B') {
    Type = LoadOptionTypeBoot;
    Skip = 4;
  } else {
    Type = LoadOptionTypeDriver;
    Skip = 6;
  }
  // Never read past the name's terminator: missing characters count as 0.
  UINTN Length = StrLen(Name);
  UINTN Number = 0;
  for (UINTN I = 0; I < 4; ++I) {
    CHAR16 C = Skip + I < Length ? Name[Skip + I] : u'\0';
    // Each digit shifts the earlier ones up by four bits: "Boot001A" gives 0, 0, 1, 0xA and so
    // 0x001A.
    Number = (Number << 4) | HexDigit(C);
  }

  PoolPtr<CHAR16> Desc(static_cast<CHAR16 *>(AllocateCopyPool(DescSize, Data + kHeaderSize)));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(PathLength, Data + kHeaderSize + DescSize)));
  if (!Desc || !Path) return EFI_OUT_OF_RESOURCES;
  // InitLoadOption copies just the first path of the list, up to its end node, while DataOffset
  // skips the whole list, so further paths are dropped and not mistaken for optional data.
  return InitLoadOption(Option, Number, Type, Attributes, Desc.get(), Path.get(),
                        OptionalSize ? Data + DataOffset : nullptr, static_cast<UINT32>(OptionalSize), TrailerPtr);
}

EFI_STATUS ReadLoadOptionVariable(const CHAR16 *Name, LoadOptionRecord *Option, const EFI_GUID *VendorGuid) {
  if (Option == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  // EFI_NOT_FOUND means absent; any other read failure is passed on, so that callers which drop
  // missing options do not drop one the store merely failed to read.
  KZ_TRY(GetVariable2(Name, VendorGuid, Data.outVoid(), &Size));
  // A damaged image comes back as EFI_INVALID_PARAMETER, which keeps it apart from an absent
  // variable.
  return ParseLoadOptionData(Name, Data.get(), Size, Option);
}

// The longest result, "Driver" with four digits and the NUL, takes 11 characters. A type other
// than boot gets the driver prefix, so the type has to be checked beforehand.
VOID kzbol::OptionVariableName(CHAR16 (&Name)[kOptionNameChars], LoadOptionType Type, UINT16 Number) {
  const CHAR16 *Prefix = Type == LoadOptionTypeBoot ? u"Boot" : u"Driver";
  UINTN N = 0;
  while (Prefix[N] != 0) {
    Name[N] = Prefix[N];
    ++N;
  }
  for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
    UINT32 D = (Number >> Shift) & 0xF;
    Name[N++] = static_cast<CHAR16>(D < 10 ? u'0' + D : u'A' + D - 10);
  }
  Name[N] = 0;
}

// Like the read below it, replaces the record without freeing its old buffers.
EFI_STATUS ReadBootOption(UINT16 OptionNumber, LoadOptionRecord *Option) {
  CHAR16 Name[kOptionNameChars];
  OptionVariableName(Name, LoadOptionTypeBoot, OptionNumber);
  return ReadLoadOptionVariable(Name, Option);
}

EFI_STATUS WriteLoadOptionVariable(LoadOptionRecord *Option) {
  if (Option == nullptr || Option->FilePath == nullptr) return EFI_INVALID_PARAMETER;
  if (Option->OptionType != LoadOptionTypeBoot && Option->OptionType != LoadOptionTypeDriver)
    return EFI_INVALID_PARAMETER;
  // "Boot10000" would name no option, and a path longer than the u16 length field would be cut.
  if (Option->OptionNumber > 0xFFFF) return EFI_INVALID_PARAMETER;
  UINTN PathSize = GetDevicePathSize(Option->FilePath);
  if (PathSize == 0 || PathSize > 0xFFFF) return EFI_INVALID_PARAMETER;
  if ((Option->OptionalData == nullptr) != (Option->OptionalDataSize == 0)) return EFI_INVALID_PARAMETER;

  // A missing description is stored as an empty string, since the image needs a terminator to be
  // valid when read back.
  const CHAR16 *Description = Option->Description ? Option->Description : u"";
  UINTN DescSize = DescriptionSize(Description);
  UINTN Size = kHeaderSize + DescSize + PathSize + Option->OptionalDataSize + sizeof(KzOptionTrailer);
  PoolPtr<UINT8> Image(static_cast<UINT8 *>(AllocatePool(Size)));
  if (!Image) return EFI_OUT_OF_RESOURCES;

  // Changes the caller's record, which is why Option is not const.
  Option->Signature = KZ_OPTION_SIGNATURE;
  UINT8 *P = Image.get();
  WriteUnaligned32(P, Option->Attributes);
  WriteUnaligned16(P + 4, static_cast<UINT16>(PathSize));
  P += kHeaderSize;
  CopyMem(P, Description, DescSize);
  P += DescSize;
  CopyMem(P, Option->FilePath, PathSize);
  P += PathSize;
  if (Option->OptionalDataSize) CopyMem(P, Option->OptionalData, Option->OptionalDataSize);
  P += Option->OptionalDataSize;
  // The trailer goes last because ParseLoadOptionData looks for it at the end of the image; it is
  // written even when Flags is 0.
  WriteUnaligned32(P, Option->Flags);
  WriteUnaligned32(P + 4, Option->Signature);

  CHAR16 Name[kOptionNameChars];
  OptionVariableName(Name, Option->OptionType, static_cast<UINT16>(Option->OptionNumber));
  // Creates or replaces just the option variable; listing the number in an order variable is a
  // separate step.
  return gRT->SetVariable(Name, &gEfiGlobalVariableGuid, KZ_VAR_NV_BS_RT, Size, Image.get());
}

// Unlike FindLoadOption, leaves type and attributes out of the comparison. Neither pointer may be
// null.
BOOLEAN kzbol::LoadOptionRecordsMatch(const LoadOptionRecord *Stored, const LoadOptionRecord *Key) {
  if (Stored->Description == nullptr || Key->Description == nullptr) return FALSE;
  return StrCmp(Stored->Description, Key->Description) == 0 && PathsEqual(Key->FilePath, Stored->FilePath) &&
         OptionalDataEqual(Key, Stored);
}
