// libFuzzer target: directory entries as the file explorer reads them. Folders whose entries
// (names, attributes, and records a file system driver may answer short or unterminated) come
// from the input, listed by ReadFolder and walked by ChooseInVolume with picks from the input.
//
// Input: a flags byte (bit 0 an empty filter instead of "efi"), the picks (length byte, each
// an item index, 0xFF for ESC), then entries until the input ends: a kind byte (bit 0 folder,
// bit 1 the driver answers the raw bytes that follow as the whole record), a length byte and
// the name in UTF-16LE, or a length (u16) and the raw record.
#include "Tests/Support/FakeFirmware.h"

#include <memory>
#include <string>

#include "Platform/Common/FileExplorerCore.h"

using namespace fakefw;
using namespace kzp;

namespace {

using Bytes = std::vector<uint8_t>;

struct Entry {
  bool Folder;
  bool Raw;
  Bytes Bytes_;  // name or raw record
};
std::vector<Entry> gEntries;
int gOpen;

struct Dir {
  EFI_FILE_PROTOCOL Protocol;
  size_t At;
};

EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  Check(Size != nullptr && Buffer != nullptr);
  Dir *D = reinterpret_cast<Dir *>(This);
  if (D->At >= gEntries.size()) {
    *Size = 0;
    return EFI_SUCCESS;
  }
  const Entry &E = gEntries[D->At];
  if (E.Raw) {
    const size_t N = E.Bytes_.size() < *Size ? E.Bytes_.size() : *Size;
    if (N) memcpy(Buffer, E.Bytes_.data(), N);
    *Size = N;
    ++D->At;
    return EFI_SUCCESS;
  }
  std::u16string Name;
  for (size_t I = 0; I + 1 < E.Bytes_.size(); I += 2) {
    const char16_t C = static_cast<char16_t>(E.Bytes_[I] | (E.Bytes_[I + 1] << 8));
    if (C == 0) break;
    Name.push_back(C);
  }
  const size_t Need = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * 2;
  if (*Size < Need) {
    *Size = Need;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO Info{};
  Info.Size = Need;
  Info.Attribute = E.Folder ? EFI_FILE_DIRECTORY : 0;
  memcpy(Buffer, &Info, SIZE_OF_EFI_FILE_INFO);
  memcpy(static_cast<uint8_t *>(Buffer) + SIZE_OF_EFI_FILE_INFO, Name.c_str(), (Name.size() + 1) * 2);
  *Size = Need;
  ++D->At;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  Check(Position == 0);
  reinterpret_cast<Dir *>(This)->At = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
  --gOpen;
  delete reinterpret_cast<Dir *>(This);
  return EFI_SUCCESS;
}
// Every folder looks alike: the entries of the input.
EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **New, const CHAR16 *Name, UINT64 Mode, UINT64) {
  Check(New != nullptr && Name != nullptr && Name[0] == u'\\' && Mode == EFI_FILE_MODE_READ);
  size_t N = 0;
  while (Name[N]) ++N;
  Check(N < kExplorerPathMax);
  Dir *D = new Dir{};
  D->Protocol.Read = Read;
  D->Protocol.SetPosition = SetPosition;
  D->Protocol.Close = Close;
  D->Protocol.Open = Open;
  ++gOpen;
  *New = &D->Protocol;
  return EFI_SUCCESS;
}

Bytes gPicks;
size_t gPick;
EFI_STATUS ShowList(void *, const CHAR16 *Title, const DialogLineItem *const *, const DialogOptionItem *const *Items,
                    UINT64 *Selection) {
  Check(Title != nullptr);
  size_t Count = 0;
  while (Items[Count]) ++Count;
  if (gPick >= gPicks.size() || gPicks[gPick] == 0xFF) {
    ++gPick;
    return EFI_ABORTED;
  }
  *Selection = gPicks[gPick++] % (Count + 1);  // one past the end: an answer no item gave
  return EFI_SUCCESS;
}

size_t Length(const CHAR16 *S, size_t Max) {
  size_t N = 0;
  while (N < Max && S[N]) ++N;
  Check(N < Max);
  return N;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Input In(Data, Size);
  const uint8_t Flags = In.U8();
  gPicks = In.Piece();
  gPick = 0;
  gEntries.clear();
  while (In.Left() != 0) {
    const uint8_t Kind = In.U8();
    gEntries.push_back({(Kind & 1) != 0, (Kind & 2) != 0, In.Piece((Kind & 2) != 0)});
  }
  static const CHAR16 *const kEfi[] = {u"efi"};
  const KzFileFilter Filter = {kEfi, (Flags & 1) ? 0u : 1u};
  auto Listing = std::make_unique<FolderListing>();

  // The listing: folders before files, each name whole and within its slot.
  EFI_FILE_PROTOCOL *Root = nullptr;
  Check(Open(nullptr, &Root, u"\\", EFI_FILE_MODE_READ, 0) == EFI_SUCCESS);
  Listing->Count = 0;
  if (ReadFolder(Root, &Filter, *Listing) == EFI_SUCCESS) {
    Check(Listing->Count <= kExplorerMaxEntries);
    bool SeenFile = false;
    for (UINTN I = 0; I < Listing->Count; ++I) {
      const FolderListing::Entry &E = Listing->Entries[I];
      Check(!(SeenFile && E.Directory));
      SeenFile = SeenFile || !E.Directory;
      const size_t N = Length(E.Name, kExplorerNameMax);
      Check(Length(E.Text, kExplorerNameMax + 2) == N + (E.Directory ? 1 : 0));
      Check(E.Directory || ExtensionMatches(E.Name, &Filter));
    }
  }
  Root->Close(Root);

  // The walk: a chosen file's path from the root, within the path buffer.
  Check(Open(nullptr, &Root, u"\\", EFI_FILE_MODE_READ, 0) == EFI_SUCCESS);
  CHAR16 Path[kExplorerPathMax] = {};
  const CHAR16 *Name = nullptr;
  const ExplorerDialog Dialog = {nullptr, ShowList};
  const EFI_STATUS Status = ChooseInVolume(Dialog, Root, &Filter, *Listing, Path, &Name);
  if (Status == EFI_SUCCESS) {
    const size_t N = Length(Path, kExplorerPathMax), NameLength = Length(Name, kExplorerNameMax);
    Check(Path[0] == u'\\' && N > NameLength && memcmp(Path + N - NameLength, Name, NameLength * 2) == 0);
  }
  Root->Close(Root);
  Check(gOpen == 0);
  return 0;
}
