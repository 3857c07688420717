// `KzFileExplorerProtocol`: pick a file system, then walk its folders; only files whose
// extension is in the caller's list are offered. ESC goes up one level, and from the list of
// file systems ends the picker with nothing chosen.
#include "PlatformDrivers.h"

#include "DialogService.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Kit/String.h"
#include "Platform/Firmware/Support/FwSupport.h"

namespace kzfw {
namespace {

constexpr UINTN kMaxEntries = 96;
constexpr UINTN kNameMax = 64;
constexpr UINTN kPathMax = 260;
constexpr UINT64 kUp = ~0ull;

struct Entry {
  CHAR16 Name[kNameMax];
  CHAR16 Text[kNameMax + 2];
  BOOLEAN Directory;
};

// One folder's listing, in pool (too large for the stack).
struct Listing {
  Entry Entries[kMaxEntries];
  DialogOptionItem Items[kMaxEntries + 1];
  const DialogOptionItem *Pointers[kMaxEntries + 2];
  UINTN Count;
};

BOOLEAN ExtensionMatches(const CHAR16 *name, const KzFileFilter *filter) {
  const CHAR16 *dot = nullptr;
  for (const CHAR16 *p = name; *p; ++p) {
    if (*p == u'.') dot = p;
  }
  if (dot == nullptr) return FALSE;
  if (filter == nullptr || filter->Extensions == nullptr || filter->Count == 0) return TRUE;
  for (UINT64 i = 0; i < filter->Count; ++i) {
    if (filter->Extensions[i] != nullptr && StrCmp(dot + 1, filter->Extensions[i]) == 0) return TRUE;
  }
  return FALSE;
}

VOID AddEntry(Listing &l, const CHAR16 *name, BOOLEAN directory) {
  if (l.Count >= kMaxEntries) return;
  Entry &e = l.Entries[l.Count];
  StrCpyS(e.Name, kNameMax, name);
  StrCpyS(e.Text, kNameMax + 2, name);
  if (directory) StrCatS(e.Text, kNameMax + 2, u"\\");
  e.Directory = directory;
  ++l.Count;
}

// Folders first, then the files the filter admits, each group in directory order.
EFI_STATUS ReadFolder(FileProtocol *dir, const KzFileFilter *filter, Listing &l) {
  alignas(8) UINT8 buf[SIZE_OF_EFI_FILE_INFO + 2 * 256];
  for (int pass = 0; pass < 2; ++pass) {
    dir->SetPosition(dir, 0);
    for (;;) {
      UINTN size = sizeof buf;
      EFI_STATUS s = dir->Read(dir, &size, buf);
      if (EFI_ERROR(s)) return s;
      if (size == 0) break;
      auto *info = reinterpret_cast<EFI_FILE_INFO *>(buf);
      const CHAR16 *name = reinterpret_cast<const CHAR16 *>(buf + SIZE_OF_EFI_FILE_INFO);
      const BOOLEAN isDir = (info->Attribute & EFI_FILE_DIRECTORY) != 0;
      if (StrLen(name) + 1 >= kNameMax || StrCmp(name, u".") == 0 || StrCmp(name, u"..") == 0) continue;
      if (pass == 0 && isDir) AddEntry(l, name, TRUE);
      if (pass == 1 && !isDir && ExtensionMatches(name, filter)) AddEntry(l, name, FALSE);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ChooseInFolder(EFI_HANDLE volume, FileProtocol *root, const KzFileFilter *filter, Listing *l,
                          CHAR16 *path, CHAR16 **Description, EFI_DEVICE_PATH_PROTOCOL **FilePath) {
  for (;;) {
    FileProtocol *dir = nullptr;
    EFI_STATUS s = root->Open(root, &dir, path[0] ? path : u"\\", kFileModeRead, 0);
    if (EFI_ERROR(s)) return s;
    l->Count = 0;
    s = ReadFolder(dir, filter, *l);
    dir->Close(dir);
    if (EFI_ERROR(s)) return s;
    for (UINTN i = 0; i < l->Count; ++i) {
      l->Items[i] = {l->Entries[i].Text, i};
      l->Pointers[i] = &l->Items[i];
    }
    l->Pointers[l->Count] = nullptr;
    UINT64 pick = 0;
    s = ShowList(path[0] ? path : u"\\", nullptr, l->Pointers, &pick);
    if (EFI_ERROR(s)) {
      if (path[0] == 0) return EFI_ABORTED;  // up from the root: back to the file systems
      CHAR16 *cut = path + StrLen(path);
      while (cut > path && *cut != u'\\') --cut;
      *cut = 0;
      continue;
    }
    if (pick == kUp || pick >= l->Count) continue;
    const Entry &e = l->Entries[pick];
    if (StrLen(path) + StrLen(e.Name) + 2 >= kPathMax) continue;
    StrCatS(path, kPathMax, u"\\");
    StrCatS(path, kPathMax, e.Name);
    if (e.Directory) continue;
    *Description = StrDup(e.Name);
    *FilePath = FileDevicePath(volume, path);
    if (*Description == nullptr || *FilePath == nullptr) {
      FreePool(*Description);
      FreePool(*FilePath);
      *Description = nullptr;
      *FilePath = nullptr;
      return EFI_OUT_OF_RESOURCES;
    }
    return EFI_SUCCESS;
  }
}

EFI_STATUS EFIAPI ChooseFile(const KzFileFilter *Filter, CHAR16 **Description, EFI_DEVICE_PATH_PROTOCOL **FilePath) {
  if (Description == nullptr || FilePath == nullptr) return EFI_INVALID_PARAMETER;
  *Description = nullptr;
  *FilePath = nullptr;
  EFI_HANDLE *handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &kSimpleFileSystemGuid, nullptr, &count, &handles)) || count == 0)
    return EFI_NOT_FOUND;
  if (count > kMaxEntries) count = kMaxEntries;
  auto *l = static_cast<Listing *>(AllocateZeroPool(sizeof(Listing)));
  auto *names = static_cast<CHAR16 **>(AllocateZeroPool(count * sizeof(CHAR16 *)));
  auto *path = static_cast<CHAR16 *>(AllocateZeroPool(kPathMax * sizeof(CHAR16)));
  EFI_STATUS result = l && names && path ? EFI_ABORTED : EFI_OUT_OF_RESOURCES;
  if (result == EFI_ABORTED) {
    DialogOptionItem *volumes = l->Items;
    for (UINTN i = 0; i < count; ++i) {
      EFI_DEVICE_PATH_PROTOCOL *dp = nullptr;
      if (OnHandle(handles[i], kDevicePathGuid, reinterpret_cast<VOID **>(&dp)) == EFI_SUCCESS)
        names[i] = ConvertDevicePathToText(dp, TRUE, TRUE);
    }
    for (;;) {
      UINT64 pick = 0;
      for (UINTN i = 0; i < count; ++i) {
        volumes[i] = {names[i] ? names[i] : u"(file system)", i};
        l->Pointers[i] = &volumes[i];
      }
      l->Pointers[count] = nullptr;
      if (EFI_ERROR(ShowList(u"Select a file system", nullptr, l->Pointers, &pick)) || pick >= count) break;
      SimpleFileSystem *fs = nullptr;
      FileProtocol *root = nullptr;
      if (OnHandle(handles[pick], kSimpleFileSystemGuid, reinterpret_cast<VOID **>(&fs)) != EFI_SUCCESS ||
          fs->OpenVolume(fs, &root) != EFI_SUCCESS)
        continue;
      path[0] = 0;
      EFI_STATUS s = ChooseInFolder(handles[pick], root, Filter, l, path, Description, FilePath);
      root->Close(root);
      if (s == EFI_ABORTED) continue;
      result = s;
      break;
    }
  }
  for (UINTN i = 0; names && i < count; ++i) FreePool(names[i]);
  FreePool(names);
  FreePool(path);
  FreePool(l);
  FreePool(handles);
  if (result == EFI_ABORTED) result = EFI_NOT_FOUND;
  return result;
}

KzFileExplorerProtocol gExplorer = {ChooseFile};

}  // namespace

KzFileExplorerProtocol *FileExplorerService() { return &gExplorer; }

}  // namespace kzfw
