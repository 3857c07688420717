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

  UINT8 *List = static_cast<UINT8 *>(AllocatePool(Total));
  if (List == nullptr) return nullptr;
  CopyMem(List, PackageListGuid, sizeof(EFI_GUID));
  WriteUnaligned32(List + sizeof(EFI_GUID), static_cast<UINT32>(Total));
  UINTN Offset = kListHeaderSize;
  va_start(Args, DeviceHandle);
  for (const UINT8 *Array; (Array = va_arg(Args, const UINT8 *)) != nullptr;) {
    UINT32 Length = ReadUnaligned32(Array);
    CopyMem(List + Offset, Array + sizeof(UINT32), Length - sizeof(UINT32));
    Offset += Length - sizeof(UINT32);
  }
  va_end(Args);
  // End package: length 4, type 0xDF.
  WriteUnaligned32(List + Offset, kEndPackageSize | (static_cast<UINT32>(EFI_HII_PACKAGE_END) << 24));

  EFI_HII_HANDLE Handle = nullptr;
  EFI_STATUS Status = Database->NewPackageList(Database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List),
                                               DeviceHandle, &Handle);
  FreePool(List);
  return EFI_ERROR(Status) ? nullptr : Handle;
}

EFI_HII_HANDLE HiiFindPackageListIn(EFI_HII_DATABASE_PROTOCOL *Database, const EFI_GUID *PackageListGuid) {
  if (Database == nullptr || PackageListGuid == nullptr) return nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) return nullptr;
  PoolPtr<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE *>(AllocatePool(Size)));
  if (!Handles || EFI_ERROR(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size,
                                                       Handles.get()))) {
    return nullptr;
  }
  for (UINTN I = 0; I < Size / sizeof(EFI_HII_HANDLE); ++I) {
    // Only the list header is needed, but a too-small buffer yields no data, so read the list whole.
    UINTN ListSize = 0;
    if (Database->ExportPackageLists(Database, Handles[I], &ListSize, nullptr) != EFI_BUFFER_TOO_SMALL ||
        ListSize < kListHeaderSize) {
      continue;
    }
    PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> List(static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(AllocatePool(ListSize)));
    if (!List) return nullptr;
    if (EFI_ERROR(Database->ExportPackageLists(Database, Handles[I], &ListSize, List.get()))) continue;
    EFI_GUID Guid;
    CopyMem(&Guid, List.get(), sizeof(Guid));  // the header is packed
    if (CompareGuid(&Guid, PackageListGuid)) return Handles[I];
  }
  return nullptr;
}

EFI_HII_HANDLE HiiFindPackageList(const EFI_GUID *PackageListGuid) {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (EFI_ERROR(LocateProtocol(&Database))) return nullptr;
  return HiiFindPackageListIn(Database, PackageListGuid);
}

VOID HiiRemovePackages(EFI_HII_HANDLE HiiHandle) {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (HiiHandle == nullptr || EFI_ERROR(LocateProtocol(&Database)) || Database == nullptr) return;
  Database->RemovePackageList(Database, HiiHandle);
}

CHAR8 *HiiGetSupportedLanguages(EFI_HII_HANDLE HiiHandle) {
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  if (HiiHandle == nullptr || EFI_ERROR(LocateProtocol(&Strings)) || Strings == nullptr) return nullptr;
  CHAR8 Probe = 0;
  UINTN Size = 0;
  EFI_STATUS Status = Strings->GetLanguages(Strings, HiiHandle, &Probe, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL || Size == 0) return nullptr;
  // Zeroed with a spare byte: the answer is terminated even if the database forgot.
  CHAR8 *Languages = static_cast<CHAR8 *>(AllocateZeroPool(Size + 1));
  if (Languages == nullptr) return nullptr;
  UINTN ReadSize = Size;
  Status = Strings->GetLanguages(Strings, HiiHandle, Languages, &ReadSize);
  if (EFI_ERROR(Status) || ReadSize > Size) {
    FreePool(Languages);
    return nullptr;
  }
  return Languages;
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

CHAR16 *HiiGetString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language) {
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  if (HiiHandle == nullptr || StringId == 0 || EFI_ERROR(LocateProtocol(&Strings)) || Strings == nullptr) {
    return nullptr;
  }
  CHAR8 *Chosen = nullptr;
  if (Language == nullptr) {
    CHAR8 *Supported = HiiGetSupportedLanguages(HiiHandle);
    if (Supported == nullptr) return nullptr;
    VOID *Platform = nullptr;
    UINTN PlatformSize = 0;
    if (!EFI_ERROR(GetEfiGlobalVariable2(u"PlatformLang", &Platform, &PlatformSize))) {
      // The variable comes from outside: use it only up to its own size.
      CHAR8 *Tag = CopyEntry(static_cast<CHAR8 *>(Platform), AsciiStrnLenS(static_cast<CHAR8 *>(Platform), PlatformSize));
      if (Tag != nullptr) Chosen = HiiBestLanguage(Supported, Tag);
      FreePool(Tag);
      FreePool(Platform);
    }
    if (Chosen == nullptr) Chosen = CopyEntry(Supported, EntryLength(Supported));
    FreePool(Supported);
    if (Chosen == nullptr) return nullptr;
    Language = Chosen;
  }

  CHAR16 *Result = nullptr;
  CHAR16 Probe = 0;
  UINTN Size = 0;
  EFI_STATUS Status = Strings->GetString(Strings, Language, HiiHandle, StringId, &Probe, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL && Size != 0) {
    Result = static_cast<CHAR16 *>(AllocateZeroPool(Size + sizeof(CHAR16)));
    UINTN ReadSize = Size;
    if (Result != nullptr &&
        (EFI_ERROR(Strings->GetString(Strings, Language, HiiHandle, StringId, Result, &ReadSize, nullptr)) ||
         ReadSize > Size)) {
      FreePool(Result);
      Result = nullptr;
    }
  }
  FreePool(Chosen);
  return Result;
}

EFI_STATUS HiiSetStringEveryLanguage(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *Text) {
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  if (HiiHandle == nullptr || Text == nullptr || EFI_ERROR(LocateProtocol(&Strings)) || Strings == nullptr)
    return EFI_NOT_FOUND;
  CHAR8 *Languages = HiiGetSupportedLanguages(HiiHandle);
  if (Languages == nullptr) return EFI_NOT_FOUND;
  EFI_STATUS Result = EFI_NOT_FOUND;
  for (CHAR8 *Entry = Languages; *Entry != 0;) {
    CHAR8 *End = Entry;
    while (*End != 0 && *End != ';') ++End;
    const BOOLEAN Last = *End == 0;
    *End = 0;
    if (AsciiStrnCmp(Entry, "x-UEFI", 6) != 0 && !EFI_ERROR(Strings->SetString(Strings, HiiHandle, StringId, Entry, Text, nullptr)))
      Result = EFI_SUCCESS;
    if (Last) break;
    Entry = End + 1;
  }
  FreePool(Languages);
  return Result;
}
