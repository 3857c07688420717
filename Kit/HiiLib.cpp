#include "HiiLib.h"

#include <stdarg.h>

#include "Memory.h"
#include "Protocol.h"
#include "String.h"
#include "Variable.h"

namespace {

const UINTN kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
const UINTN kEndPackageSize = sizeof(EFI_HII_PACKAGE_HEADER);

// Length of the entry at S up to ';' or the end.
UINTN EntryLength(const CHAR8 *S) {
  UINTN N = 0;
  while (S[N] != 0 && S[N] != ';') ++N;
  return N;
}

bool SameIgnoringCase(const CHAR8 *A, const CHAR8 *B, UINTN N) {
  for (UINTN I = 0; I < N; ++I) {
    if (AsciiCharToUpper(A[I]) != AsciiCharToUpper(B[I])) return false;
  }
  return true;
}

CHAR8 *CopyEntry(const CHAR8 *S, UINTN N) {
  CHAR8 *Copy = static_cast<CHAR8 *>(AllocatePool(N + 1));
  if (Copy == nullptr) return nullptr;
  CopyMem(Copy, S, N);
  Copy[N] = 0;
  return Copy;
}

}  // namespace

EFI_HII_HANDLE HiiAddPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  if (PackageListGuid == nullptr) return nullptr;
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (EFI_ERROR(LocateProtocol(&Database)) || Database == nullptr) return nullptr;

  va_list Args;
  va_start(Args, DeviceHandle);
  UINTN Total = kListHeaderSize + kEndPackageSize;
  bool Bad = false;
  for (const UINT8 *Array; (Array = va_arg(Args, const UINT8 *)) != nullptr;) {
    UINT32 Length = ReadUnaligned32(Array);
    if (Length < sizeof(UINT32) || Length - sizeof(UINT32) > 0x7FFFFFFF - Total) Bad = true;
    else Total += Length - sizeof(UINT32);
  }
  va_end(Args);
  if (Bad) return nullptr;

  PoolPtr<UINT8> List(static_cast<UINT8 *>(AllocatePool(Total)));
  if (!List) return nullptr;
  CopyMem(List.get(), PackageListGuid, sizeof(EFI_GUID));
  WriteUnaligned32(List.get() + sizeof(EFI_GUID), static_cast<UINT32>(Total));
  UINTN Offset = kListHeaderSize;
  va_start(Args, DeviceHandle);
  for (const UINT8 *Array; (Array = va_arg(Args, const UINT8 *)) != nullptr;) {
    UINT32 Length = ReadUnaligned32(Array);
    CopyMem(List.get() + Offset, Array + sizeof(UINT32), Length - sizeof(UINT32));
    Offset += Length - sizeof(UINT32);
  }
  va_end(Args);
  // End package: length 4, type 0xDF.
  WriteUnaligned32(List.get() + Offset, kEndPackageSize | (static_cast<UINT32>(EFI_HII_PACKAGE_END) << 24));

  EFI_HII_HANDLE Handle = nullptr;
  EFI_STATUS Status = Database->NewPackageList(Database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.get()),
                                               DeviceHandle, &Handle);
  return EFI_ERROR(Status) ? nullptr : Handle;
}

namespace {

constexpr UINT8 kHeaderMark = 0xA7;

// The probe's buffer holds a header: it no longer carries the mark throughout, and its length
// field is the size the database reported.
BOOLEAN HeaderFilled(const UINT8 (&Header)[kListHeaderSize], UINTN ReportedSize) {
  BOOLEAN Marked = TRUE;
  for (UINT8 B : Header) Marked = Marked && B == kHeaderMark;
  return !Marked && ReadUnaligned32(Header + sizeof(EFI_GUID)) == ReportedSize;
}

}  // namespace

EFI_STATUS HiiFindPackageListIn(EFI_HII_DATABASE_PROTOCOL *Database, const EFI_GUID *PackageListGuid,
                                EFI_HII_HANDLE *Handle) {
  if (PackageListGuid == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (Database == nullptr) return EFI_NOT_FOUND;  // no database holds nothing
  UINTN Size = 0;
  EFI_STATUS Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  if (Size == 0) return EFI_NOT_FOUND;
  PoolPtr<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE *>(AllocatePool(Size)));
  if (!Handles) return EFI_OUT_OF_RESOURCES;
  KZ_TRY(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles.get()));
  // A list that could not be exported may be the one asked for: then the answer is not "absent".
  EFI_STATUS Result = EFI_NOT_FOUND;
  for (UINTN I = 0; I < Size / sizeof(EFI_HII_HANDLE); ++I) {
    // Only the list header is needed. The size probe gets a header-sized buffer marked with a
    // pattern: some databases fill the header even when they answer EFI_BUFFER_TOO_SMALL, and a
    // header whose length is the size reported is taken. Otherwise the list is exported whole
    // (Setup's lists carry over half a megabyte of strings each).
    UINT8 Header[kListHeaderSize];
    SetMem(Header, sizeof Header, kHeaderMark);
    UINTN ListSize = sizeof Header;
    const EFI_STATUS Probe = Database->ExportPackageLists(Database, Handles[I], &ListSize,
                                                          reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Header));
    EFI_GUID Guid;
    if (Probe == EFI_SUCCESS && ListSize == sizeof Header) {
      CopyMem(&Guid, Header, sizeof(Guid));  // a list of a header alone
    } else if (Probe != EFI_BUFFER_TOO_SMALL || ListSize < kListHeaderSize) {
      // A list removed since the listing is gone, not unread.
      if (Probe != EFI_NOT_FOUND && Result == EFI_NOT_FOUND) Result = EFI_ERROR(Probe) ? Probe : EFI_DEVICE_ERROR;
      continue;
    } else if (HeaderFilled(Header, ListSize)) {
      CopyMem(&Guid, Header, sizeof(Guid));
    } else {
      PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> List(static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(AllocatePool(ListSize)));
      if (!List) return EFI_OUT_OF_RESOURCES;
      Status = Database->ExportPackageLists(Database, Handles[I], &ListSize, List.get());
      if (EFI_ERROR(Status)) {
        if (Status != EFI_NOT_FOUND && Result == EFI_NOT_FOUND) Result = Status;
        continue;
      }
      CopyMem(&Guid, List.get(), sizeof(Guid));  // the header is packed
    }
    if (CompareGuid(&Guid, PackageListGuid)) {
      *Handle = Handles[I];
      return EFI_SUCCESS;
    }
  }
  return Result;
}

EFI_STATUS HiiFindPackageList(const EFI_GUID *PackageListGuid, EFI_HII_HANDLE *Handle) {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  KZ_TRY(LocateProtocol(&Database));
  return HiiFindPackageListIn(Database, PackageListGuid, Handle);
}

VOID HiiRemovePackages(EFI_HII_HANDLE HiiHandle) {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (HiiHandle == nullptr || EFI_ERROR(LocateProtocol(&Database)) || Database == nullptr) return;
  Database->RemovePackageList(Database, HiiHandle);
}

EFI_STATUS HiiGetSupportedLanguages(EFI_HII_HANDLE HiiHandle, CHAR8 **Languages) {
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  KZ_TRY(LocateProtocol(&Strings));
  CHAR8 Probe = 0;
  UINTN Size = 0;
  EFI_STATUS Status = Strings->GetLanguages(Strings, HiiHandle, &Probe, &Size);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // Zeroed with a spare byte: the answer is terminated even if the database forgot.
    PoolPtr<CHAR8> Read(static_cast<CHAR8 *>(AllocateZeroPool(Size + 1)));
    UINTN ReadSize = Size;
    Status = Read ? Strings->GetLanguages(Strings, HiiHandle, Read.get(), &ReadSize) : EFI_OUT_OF_RESOURCES;
    if (!EFI_ERROR(Status)) {
      if (ReadSize <= Size) {
        *Languages = Read.release();
        return EFI_SUCCESS;
      }
      Status = EFI_DEVICE_ERROR;
    }
  }
  return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
}

CHAR8 *HiiBestLanguage(const CHAR8 *Supported, const CHAR8 *Language) {
  if (Supported == nullptr || Language == nullptr) return nullptr;
  // Try the whole tag, then drop "-subtag" parts from the end ("de-DE-x" -> "de-DE" -> "de").
  for (UINTN Len = AsciiStrLen(Language); Len != 0;) {
    for (const CHAR8 *S = Supported; *S != 0;) {
      UINTN N = EntryLength(S);
      if (N >= Len && SameIgnoringCase(S, Language, Len) && (N == Len || S[Len] == '-')) return CopyEntry(S, N);
      S += N;
      if (*S == ';') ++S;
    }
    while (Len != 0 && Language[Len - 1] != '-') --Len;
    if (Len != 0) --Len;
  }
  return nullptr;
}

namespace {

// The string in exactly Language.
EFI_STATUS GetStringIn(EFI_HII_STRING_PROTOCOL *Strings, EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                       const CHAR8 *Language, CHAR16 **String) {
  CHAR16 Probe = 0;
  UINTN Size = 0;
  EFI_STATUS Status = Strings->GetString(Strings, Language, HiiHandle, StringId, &Probe, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    PoolPtr<CHAR16> Read(static_cast<CHAR16 *>(AllocateZeroPool(Size + sizeof(CHAR16))));
    UINTN ReadSize = Size;
    Status = Read ? Strings->GetString(Strings, Language, HiiHandle, StringId, Read.get(), &ReadSize, nullptr)
                  : EFI_OUT_OF_RESOURCES;
    if (!EFI_ERROR(Status)) {
      if (ReadSize <= Size) {
        *String = Read.release();
        return EFI_SUCCESS;
      }
      Status = EFI_DEVICE_ERROR;  // it claims more than the buffer it was given
    }
  }
  return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS HiiReadPlatformLanguage(CHAR8 **Tag) {
  if (Tag == nullptr) return EFI_INVALID_PARAMETER;
  // A tag such as "en-US" or "zh-Hant-TW" fits the first read.
  constexpr UINTN kLikelyTagSize = 16;
  PoolPtr<CHAR8> Platform;
  UINTN PlatformSize = 0;
  KZ_TRY(GetVariableLikely(u"PlatformLang", &gEfiGlobalVariableGuid, kLikelyTagSize, Platform.outVoid(), &PlatformSize,
                           nullptr));
  // The variable comes from outside: use it only up to its own size.
  CHAR8 *Copy = CopyEntry(Platform.get(), AsciiStrnLenS(Platform.get(), PlatformSize));
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  *Tag = Copy;
  return EFI_SUCCESS;
}

EFI_STATUS HiiGetString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language, CHAR16 **String) {
  if (HiiHandle == nullptr || StringId == 0 || String == nullptr) return EFI_INVALID_PARAMETER;
  if (Language == nullptr) {
    // Unreadable or absent, PlatformLang only steers the choice: the list's first language then.
    PoolPtr<CHAR8> Platform;
    HiiReadPlatformLanguage(Platform.out());
    return HiiGetStringForPlatform(HiiHandle, StringId, Platform.get(), String);
  }
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  KZ_TRY(LocateProtocol(&Strings));
  return GetStringIn(Strings, HiiHandle, StringId, Language, String);
}

EFI_STATUS HiiGetStringForPlatform(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *PlatformLang,
                                   CHAR16 **String) {
  if (HiiHandle == nullptr || StringId == 0 || String == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  KZ_TRY(LocateProtocol(&Strings));
  PoolPtr<CHAR8> Supported;
  KZ_TRY(HiiGetSupportedLanguages(HiiHandle, Supported.out()));
  PoolPtr<CHAR8> Chosen;
  if (PlatformLang != nullptr) Chosen.reset(HiiBestLanguage(Supported.get(), PlatformLang));
  if (!Chosen) Chosen.reset(CopyEntry(Supported.get(), EntryLength(Supported.get())));
  if (!Chosen) return EFI_OUT_OF_RESOURCES;
  return GetStringIn(Strings, HiiHandle, StringId, Chosen.get(), String);
}

EFI_STATUS HiiSetStringEveryLanguage(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *Text) {
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  if (HiiHandle == nullptr || Text == nullptr || EFI_ERROR(LocateProtocol(&Strings)) || Strings == nullptr)
    return EFI_NOT_FOUND;
  PoolPtr<CHAR8> Languages;
  KZ_TRY(HiiGetSupportedLanguages(HiiHandle, Languages.out()));
  EFI_STATUS Result = EFI_NOT_FOUND;
  for (CHAR8 *Entry = Languages.get(); *Entry != 0;) {
    CHAR8 *End = Entry;
    while (*End != 0 && *End != ';') ++End;
    const BOOLEAN Last = *End == 0;
    *End = 0;
    if (AsciiStrnCmp(Entry, "x-UEFI", 6) != 0 &&
        !EFI_ERROR(Strings->SetString(Strings, HiiHandle, StringId, Entry, Text, nullptr)))
      Result = EFI_SUCCESS;
    if (Last) break;
    Entry = End + 1;
  }
  return Result;
}
