// The folder walk of the file explorer over Simple File System volumes, apart from the
// firmware glue so that host tests run it on the model's volumes.
#pragma once

#include "DialogItems.h"
#include "Kz/MenuServices.h"
#include "Uefi/SimpleFileSystem.h"

namespace kzp {

inline constexpr UINTN kExplorerMaxEntries = 96;
inline constexpr UINTN kExplorerNameMax = 64;
inline constexpr UINTN kExplorerPathMax = 260;

// One folder's listing, also the item arrays of the list it is shown in. Large: keep it in pool.
struct FolderListing {
  struct Entry {
    CHAR16 Name[kExplorerNameMax];
    CHAR16 Text[kExplorerNameMax + 2];
    BOOLEAN Directory;
  };
  Entry Entries[kExplorerMaxEntries];
  DialogOptionItem Items[kExplorerMaxEntries + 1];
  const DialogOptionItem *Pointers[kExplorerMaxEntries + 2];
  UINTN Count;
};

// The list the walk draws with: cancellable, on a cleared screen; ESC gives an error status.
struct ExplorerDialog {
  void *Ctx;
  EFI_STATUS (*ShowList)(void *ctx, const CHAR16 *title, const DialogLineItem *const *lines,
                         const DialogOptionItem *const *items, UINT64 *selection);
};

// A name whose extension is in the filter, in any case (every name with one when the filter
// is empty).
bool ExtensionMatches(const CHAR16 *name, const KzFileFilter *filter);

// Folders first, then the files the filter admits, each group in directory order.
EFI_STATUS ReadFolder(EFI_FILE_PROTOCOL *dir, const KzFileFilter *filter, FolderListing &l);

// Walks the folders of one volume from its root; ESC goes up one level, and a folder with
// nothing to offer is shown with a line that says so. `path` holds
// kExplorerPathMax characters and starts empty. EFI_SUCCESS: `path` is the chosen file's path
// from the root ("\EFI\X.EFI") and *name its name (inside `l`); EFI_ABORTED: the user left the
// root; any other status: a folder could not be read.
EFI_STATUS ChooseInVolume(const ExplorerDialog &dlg, EFI_FILE_PROTOCOL *root, const KzFileFilter *filter,
                          FolderListing &l, CHAR16 *path, const CHAR16 **name);

}  // namespace kzp
