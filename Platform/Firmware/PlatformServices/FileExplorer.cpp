// `KzFileExplorerProtocol`: pick a file system, then walk its folders (Platform/Common); only
// files whose extension is in the caller's list, in any case, are offered. ESC goes up one
// level, and from the list of file systems ends the picker with nothing chosen.
#include "PlatformDrivers.h"

#include "DialogService.h"
#include "Kit/DevicePathLib.h"
#include "Kit/FileLib.h"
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

// The file systems' names as listed; each entry is a pool string (or NULL).
struct VolumeNames {
  CHAR16 **Names;
  UINTN Count;
  VolumeNames(const HandleBuffer &volumes, UINTN count)
      : Names(static_cast<CHAR16 **>(AllocateZeroPool(count * sizeof(CHAR16 *)))), Count(count) {
    for (UINTN i = 0; Names != nullptr && i < count; ++i) {
      EFI_DEVICE_PATH_PROTOCOL *dp = nullptr;
      if (OnHandle(volumes[i], kDevicePathGuid, reinterpret_cast<VOID **>(&dp)) == EFI_SUCCESS)
        Names[i] = ConvertDevicePathToText(dp, TRUE, TRUE);
    }
  }
  ~VolumeNames() {
    for (UINTN i = 0; Names != nullptr && i < Count; ++i) FreePool(Names[i]);
    FreePool(Names);
  }
};

// The folder walk on one volume; EFI_ABORTED when the user left its root.
EFI_STATUS BrowseVolume(EFI_HANDLE volume, const KzFileFilter *Filter, FolderListing &l, CHAR16 *path,
                        const CHAR16 **name) {
  SimpleFileSystem *fs = nullptr;
  FileOwner root;
  if (OnHandle(volume, kSimpleFileSystemGuid, reinterpret_cast<VOID **>(&fs)) != EFI_SUCCESS ||
      fs->OpenVolume(fs, root.out()) != EFI_SUCCESS) {
    return EFI_ABORTED;  // back to the list of file systems
  }
  path[0] = 0;
  return kzp::ChooseInVolume({nullptr, ShowPlatformList}, root.get(), Filter, l, path, name);
}

// The chosen file as the caller receives it: both parts or neither.
EFI_STATUS TakeChoice(EFI_HANDLE volume, const CHAR16 *name, const CHAR16 *path, CHAR16 **Description,
                      EFI_DEVICE_PATH_PROTOCOL **FilePath) {
  PoolPtr<CHAR16> description(StrDup(name));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> file(FileDevicePath(volume, path));
  if (!description || !file) return EFI_OUT_OF_RESOURCES;
  *Description = description.release();
  *FilePath = file.release();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ChooseFile(const KzFileFilter *Filter, CHAR16 **Description, EFI_DEVICE_PATH_PROTOCOL **FilePath) {
  if (Description == nullptr || FilePath == nullptr) return EFI_INVALID_PARAMETER;
  *Description = nullptr;
  *FilePath = nullptr;
  HandleBuffer handles;
  if (EFI_ERROR(handles.Locate(ByProtocol, &kSimpleFileSystemGuid)) || handles.Count() == 0) return EFI_NOT_FOUND;
  const UINTN count = handles.Count() < kzp::kExplorerMaxEntries ? handles.Count() : kzp::kExplorerMaxEntries;
  PoolPtr<FolderListing> l(static_cast<FolderListing *>(AllocateZeroPool(sizeof(FolderListing))));
  PoolPtr<CHAR16> path(static_cast<CHAR16 *>(AllocateZeroPool(kzp::kExplorerPathMax * sizeof(CHAR16))));
  VolumeNames names(handles, count);
  EFI_STATUS result = l && names.Names != nullptr && path ? EFI_ABORTED : EFI_OUT_OF_RESOURCES;
  while (result == EFI_ABORTED) {
    UINT64 pick = 0;
    for (UINTN i = 0; i < count; ++i) {
      l->Items[i] = {names.Names[i] ? names.Names[i] : u"(file system)", i};
      l->Pointers[i] = &l->Items[i];
    }
    l->Pointers[count] = nullptr;
    // Leaving the list of file systems chooses nothing.
    if (EFI_ERROR(ShowList(u"Select a file system", nullptr, l->Pointers, &pick)) || pick >= count) {
      result = EFI_NOT_FOUND;
      break;
    }
    const CHAR16 *name = nullptr;
    result = BrowseVolume(handles[pick], Filter, *l, path.get(), &name);
    if (result == EFI_SUCCESS) result = TakeChoice(handles[pick], name, path.get(), Description, FilePath);
  }
  return result;
}

KzFileExplorerProtocol gExplorer = {ChooseFile};

}  // namespace

KzFileExplorerProtocol *FileExplorerService() { return &gExplorer; }

}  // namespace kzfw
