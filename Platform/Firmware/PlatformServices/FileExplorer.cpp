// `KzFileExplorerProtocol`: pick a file system, then walk its folders (Platform/Common); only
// files whose extension is in the caller's list, in any case, are offered. ESC goes up one
// level, and from the list of file systems ends the picker with nothing chosen.
#include "PlatformDrivers.h"

#include "DialogService.h"
#include "Kit/DevicePathLib.h"
#include "Kit/Memory.h"
#include "Kit/String.h"
#include "Platform/Common/FileExplorerCore.h"
#include "Platform/Firmware/Support/FwSupport.h"

namespace kzfw {
namespace {

using kzp::FolderListing;

EFI_STATUS ShowPlatformList(void *, const CHAR16 *title, DialogLineList lines, DialogOptionList items,
                            UINT64 *selection) {
  return ShowList(title, lines, items, selection);
}

EFI_STATUS EFIAPI ChooseFile(const KzFileFilter *Filter, CHAR16 **Description, EFI_DEVICE_PATH_PROTOCOL **FilePath) {
  if (Description == nullptr || FilePath == nullptr) return EFI_INVALID_PARAMETER;
  *Description = nullptr;
  *FilePath = nullptr;
  EFI_HANDLE *handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &kSimpleFileSystemGuid, nullptr, &count, &handles)) || count == 0)
    return EFI_NOT_FOUND;
  if (count > kzp::kExplorerMaxEntries) count = kzp::kExplorerMaxEntries;
  auto *l = static_cast<FolderListing *>(AllocateZeroPool(sizeof(FolderListing)));
  auto *names = static_cast<CHAR16 **>(AllocateZeroPool(count * sizeof(CHAR16 *)));
  auto *path = static_cast<CHAR16 *>(AllocateZeroPool(kzp::kExplorerPathMax * sizeof(CHAR16)));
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
      const CHAR16 *name = nullptr;
      EFI_STATUS s = kzp::ChooseInVolume({nullptr, ShowPlatformList}, root, Filter, *l, path, &name);
      root->Close(root);
      if (s == EFI_ABORTED) continue;
      if (s == EFI_SUCCESS) {
        *Description = StrDup(name);
        *FilePath = FileDevicePath(handles[pick], path);
        if (*Description == nullptr || *FilePath == nullptr) {
          FreePool(*Description);
          FreePool(*FilePath);
          *Description = nullptr;
          *FilePath = nullptr;
          s = EFI_OUT_OF_RESOURCES;
        }
      }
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
