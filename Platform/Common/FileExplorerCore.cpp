#include "FileExplorerCore.h"

#include "Kit/FileLib.h"  // the opened-file owner only: nothing of the Kit is linked
#include "Text.h"

namespace kzp {
namespace {

bool Same(const CHAR16 *a, const CHAR16 *b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

CHAR16 Folded(CHAR16 c) { return c >= u'A' && c <= u'Z' ? static_cast<CHAR16>(c - u'A' + u'a') : c; }

// FAT keeps the case a name was written in but ignores it, so "Loader.Efi" is an .efi file.
bool SameIgnoringCase(const CHAR16 *a, const CHAR16 *b) {
  while (*a && Folded(*a) == Folded(*b)) ++a, ++b;
  return Folded(*a) == Folded(*b);
}

// Shown over a folder without anything to choose, which the user then leaves with ESC.
const DialogLineItem kNothingHere = {
    DIALOG_LINE_ORDINARY, {0, 0, 0, 0}, u"Nothing to choose: no folders and no matching files"};
const DialogLineItem *const kNothingHereLines[] = {&kNothingHere, nullptr};

// Copies or appends within a buffer of cap characters; the caller has checked the room.
void Put(CHAR16 *dst, UINTN cap, const CHAR16 *src, bool append) {
  UINTN n = append ? StrLen(dst) : 0;
  while (*src && n + 1 < cap) dst[n++] = *src++;
  dst[n] = 0;
}

void AddEntry(FolderListing &l, const CHAR16 *name, BOOLEAN directory) {
  if (l.Count >= kExplorerMaxEntries) return;
  FolderListing::Entry &e = l.Entries[l.Count];
  Put(e.Name, kExplorerNameMax, name, false);
  Put(e.Text, kExplorerNameMax + 2, name, false);
  if (directory) Put(e.Text, kExplorerNameMax + 2, u"\\", true);
  e.Directory = directory;
  ++l.Count;
}

}  // namespace

bool ExtensionMatches(const CHAR16 *name, const KzFileFilter *filter) {
  const CHAR16 *dot = nullptr;
  for (const CHAR16 *p = name; *p; ++p) {
    if (*p == u'.') dot = p;
  }
  if (dot == nullptr) return false;
  if (filter == nullptr || filter->Extensions == nullptr || filter->Count == 0) return true;
  for (UINT64 i = 0; i < filter->Count; ++i) {
    if (filter->Extensions[i] != nullptr && SameIgnoringCase(dot + 1, filter->Extensions[i])) return true;
  }
  return false;
}

EFI_STATUS ReadFolder(EFI_FILE_PROTOCOL *dir, const KzFileFilter *filter, FolderListing &l) {
  alignas(8) UINT8 buf[SIZE_OF_EFI_FILE_INFO + 2 * 256];
  for (int pass = 0; pass < 2; ++pass) {
    dir->SetPosition(dir, 0);
    for (;;) {
      UINTN size = sizeof buf;
      EFI_STATUS s = dir->Read(dir, &size, buf);
      if (EFI_ERROR(s)) return s;
      if (size == 0) break;
      // The driver's record counts only as far as it says: a name without its terminator in
      // there, or a record without a name, is no entry.
      const UINTN got = size < sizeof buf ? size : sizeof buf;
      if (got < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) continue;
      auto *info = reinterpret_cast<EFI_FILE_INFO *>(buf);
      const CHAR16 *name = reinterpret_cast<const CHAR16 *>(buf + SIZE_OF_EFI_FILE_INFO);
      const UINTN room = (got - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
      UINTN length = 0;
      while (length < room && name[length]) ++length;
      if (length == room) continue;
      const bool isDir = (info->Attribute & EFI_FILE_DIRECTORY) != 0;
      if (length + 1 >= kExplorerNameMax || Same(name, u".") || Same(name, u"..")) continue;
      if (pass == 0 && isDir) AddEntry(l, name, TRUE);
      if (pass == 1 && !isDir && ExtensionMatches(name, filter)) AddEntry(l, name, FALSE);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ChooseInVolume(const ExplorerDialog &dlg, EFI_FILE_PROTOCOL *root, const KzFileFilter *filter,
                          FolderListing &l, CHAR16 *path, const CHAR16 **name) {
  for (;;) {
    l.Count = 0;
    EFI_STATUS s;
    {
      FileOwner dir;
      s = root->Open(root, dir.out(), path[0] ? path : u"\\", EFI_FILE_MODE_READ, 0);
      if (!EFI_ERROR(s)) s = ReadFolder(dir.get(), filter, l);
    }
    if (EFI_ERROR(s)) return s;
    for (UINTN i = 0; i < l.Count; ++i) {
      l.Items[i] = {l.Entries[i].Text, i};
      l.Pointers[i] = &l.Items[i];
    }
    l.Pointers[l.Count] = nullptr;
    UINT64 pick = 0;
    s = dlg.ShowList(dlg.Ctx, path[0] ? path : u"\\", l.Count ? nullptr : kNothingHereLines, l.Pointers, &pick);
    if (EFI_ERROR(s)) {
      if (path[0] == 0) return EFI_ABORTED;  // up from the root: back to the file systems
      CHAR16 *cut = path + StrLen(path);
      while (cut > path && *cut != u'\\') --cut;
      *cut = 0;
      continue;
    }
    if (pick >= l.Count) continue;
    const FolderListing::Entry &e = l.Entries[pick];
    if (StrLen(path) + StrLen(e.Name) + 2 >= kExplorerPathMax) continue;
    Put(path, kExplorerPathMax, u"\\", true);
    Put(path, kExplorerPathMax, e.Name, true);
    if (e.Directory) continue;
    *name = e.Name;
    return EFI_SUCCESS;
  }
}

}  // namespace kzp
