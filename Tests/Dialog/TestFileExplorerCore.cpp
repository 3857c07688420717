// The file explorer's folder walk on a volume of the host model, with a scripted list that
// records what it was asked to show and answers by item text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HostModel.h"
#include "Platform/Common/DialogCore.h"
#include "Platform/Common/FileExplorerCore.h"

using namespace kzp;

namespace {

const CHAR16 *const kEfi[] = {u"efi", u"EFI"};
const KzFileFilter kEfiFilter = {kEfi, 2};
const char16_t kEsc[] = u"<esc>";

struct Shown {
  std::u16string Title;
  std::vector<std::u16string> Lines, Items;
};

// Takes the place of the list dialog during a walk: Show records title, lines and items, then
// picks the item whose text equals the next answer and returns its value. Matching by text rather
// than index makes a missing item fail the test.
struct ScriptedList {
  std::vector<std::u16string> Answers;  // item text to choose, or kEsc
  size_t Next = 0;
  std::vector<Shown> Calls;

  static EFI_STATUS Show(void *ctx, const CHAR16 *title, const DialogLineItem *const *lines,
                         const DialogOptionItem *const *items, UINT64 *selection) {
    auto *s = static_cast<ScriptedList *>(ctx);
    // Copies the strings, because the pointers belong to the caller and the test looks at them
    // only after the walk has ended.
    Shown c{title ? title : u""};
    for (size_t i = 0; lines && lines[i]; ++i) c.Lines.emplace_back(LineText(lines[i]));
    for (size_t i = 0; items[i]; ++i) c.Items.emplace_back(items[i]->Text);
    s->Calls.push_back(c);
    // Cancelling on an exhausted script lets the walk climb out and end, instead of showing the
    // same folder forever.
    if (s->Next >= s->Answers.size()) {
      ADD_FAILURE() << "script ran out";
      return kDialogCancelled;
    }
    const std::u16string &a = s->Answers[s->Next++];
    for (size_t i = 0; items[i]; ++i) {
      if (a == items[i]->Text) {
        *selection = items[i]->Value;
        return EFI_SUCCESS;
      }
    }
    // Reached when no item matched: right for kEsc, a failure for any other answer.
    EXPECT_EQ(a, kEsc) << "no such item";
    return kDialogCancelled;
  }
};

class ExplorerWalk : public ::testing::Test {
 protected:
  kzhost::Machine M;
  std::shared_ptr<kzhost::FileSystemDevice> Fs;
  EFI_FILE_PROTOCOL *Root = nullptr;
  std::unique_ptr<FolderListing> Listing = std::make_unique<FolderListing>();
  CHAR16 Path[kExplorerPathMax] = {};
  ScriptedList List;

  void SetUp() override {
    Fs = M.AddFileSystem("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", {{u"\\EFI\\BOOT\\BOOTX64.EFI", {1}},
                                                                             {u"\\EFI\\Shell.Efi", {1}},
                                                                             {u"\\EFI\\tool.efi", {1}},
                                                                             {u"\\EFI\\readme.txt", {1}},
                                                                             {u"\\EFI\\tool.efix", {1}},
                                                                             {u"\\Notes\\a.txt", {1}}});
    Fs->Dirs.insert(u"Empty");
    auto *sfs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(
        M.GetProtocol(Fs->Handle(), ProtocolGuidOf<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>::Value));
    ASSERT_EQ(sfs->OpenVolume(sfs, &Root), EFI_SUCCESS);
  }
  // The root is closed first, so a count other than zero means the walk opened a folder and did
  // not close it.
  void TearDown() override {
    Root->Close(Root);
    EXPECT_EQ(kzhost::OpenFileCount(*Fs), 0u) << "a folder was left open";
    EXPECT_TRUE(M.TakeFaults().empty());
  }
  // Path and Listing are members of the fixture, so what the walk leaves in them is still valid
  // when the test reads Path and name afterwards.
  EFI_STATUS Walk(std::vector<std::u16string> answers, const CHAR16 **name) {
    List.Answers = std::move(answers);
    return ChooseInVolume({&List, ScriptedList::Show}, Root, &kEfiFilter, *Listing, Path, name);
  }
};

// FAT ignores case, so an extension matches the filter in any case; only the extension counts.
TEST(ExplorerFilter, ExtensionMatchesInAnyCase) {
  // A filter with no entries accepts notes.txt but rejects noext, which has no extension. With
  // entries, the part after the last dot decides, so a.b.efi matches and x.EFI.txt does not.
  const KzFileFilter none = {nullptr, 0};
  struct Case {
    const CHAR16 *Name;
    const KzFileFilter *Filter;
    bool Match;
  } cases[] = {
      {u"LOADER.EFI", &kEfiFilter, true}, {u"loader.efi", &kEfiFilter, true}, {u"Loader.Efi", &kEfiFilter, true},
      {u"x.eFI", &kEfiFilter, true},      {u"a.b.efi", &kEfiFilter, true},    {u"x.efix", &kEfiFilter, false},
      {u"x.ef", &kEfiFilter, false},      {u"x.EFI.txt", &kEfiFilter, false}, {u"efi", &kEfiFilter, false},
      {u"x.", &kEfiFilter, false},        {u"notes.txt", &none, true},        {u"noext", &none, false},
  };
  // std::u16string has no stream output, so the message gives the name's length instead.
  for (const auto &c : cases) EXPECT_EQ(ExtensionMatches(c.Name, c.Filter), c.Match) << std::u16string(c.Name).size();
}

TEST_F(ExplorerWalk, OffersFoldersThenEfiFilesOfAnyCaseAndReturnsThePath) {
  const CHAR16 *name = nullptr;
  ASSERT_EQ(Walk({u"EFI\\", u"Shell.Efi"}, &name), EFI_SUCCESS);
  ASSERT_EQ(List.Calls.size(), 2u);
  EXPECT_EQ(List.Calls[0].Title, u"\\");
  EXPECT_EQ(List.Calls[0].Items, (std::vector<std::u16string>{u"EFI\\", u"Empty\\", u"Notes\\"}));
  EXPECT_EQ(List.Calls[1].Title, u"\\EFI");
  // readme.txt and tool.efix are left out by the filter; the folder comes first, its text ending
  // in the backslash that the scripted answers have to repeat.
  EXPECT_EQ(List.Calls[1].Items, (std::vector<std::u16string>{u"BOOT\\", u"Shell.Efi", u"tool.efi"}));
  EXPECT_TRUE(List.Calls[1].Lines.empty());
  EXPECT_EQ(std::u16string(Path), u"\\EFI\\Shell.Efi");
  EXPECT_EQ(std::u16string(name), u"Shell.Efi");
}

// A folder with nothing to offer says so and stays until the user leaves it; ESC then goes up
// one level, and from the root ends the walk.
TEST_F(ExplorerWalk, FolderWithNothingToOfferSaysSoUntilLeft) {
  const CHAR16 *name = nullptr;
  // The first ESC leaves \Empty, the second leaves \Notes and the third ends the walk at the root,
  // which makes five lists and EFI_ABORTED. Notes holds a.txt, which the filter drops, so it has
  // nothing to offer either.
  EXPECT_EQ(Walk({u"Empty\\", kEsc, u"Notes\\", kEsc, kEsc}, &name), EFI_ABORTED);
  ASSERT_EQ(List.Calls.size(), 5u);
  std::vector<std::u16string> titles;
  for (const auto &c : List.Calls) titles.push_back(c.Title);
  EXPECT_EQ(titles, (std::vector<std::u16string>{u"\\", u"\\Empty", u"\\", u"\\Notes", u"\\"}));
  for (size_t i : {1u, 3u}) {
    EXPECT_TRUE(List.Calls[i].Items.empty()) << i;
    ASSERT_EQ(List.Calls[i].Lines.size(), 1u) << i;
    EXPECT_NE(List.Calls[i].Lines[0].find(u"no folders"), std::u16string::npos) << i;
  }
  EXPECT_TRUE(List.Calls[0].Lines.empty());
}

// A directory whose driver answers records as given: a name must end inside the record the
// driver returned, or the entry is not listed (and nothing past the record is read).
struct RawFolder {
  // Protocol has to stay the first member, because the callbacks cast its address back to
  // RawFolder.
  EFI_FILE_PROTOCOL Protocol{};
  std::vector<std::vector<uint8_t>> Records;
  size_t At = 0;
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    auto *f = reinterpret_cast<RawFolder *>(This);
    // The end of a directory is reported as success with a size of 0, as the UEFI file protocol
    // does.
    if (f->At == f->Records.size()) {
      *Size = 0;
      return EFI_SUCCESS;
    }
    const auto &r = f->Records[f->At++];
    if (*Size < r.size()) return EFI_BUFFER_TOO_SMALL;
    std::memcpy(Buffer, r.data(), r.size());
    *Size = r.size();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64) {
    reinterpret_cast<RawFolder *>(This)->At = 0;
    return EFI_SUCCESS;
  }
  // Only these two callbacks are set; the others stay null, so the reader under test can call
  // nothing else.
  RawFolder() {
    Protocol.Read = Read;
    Protocol.SetPosition = SetPosition;
  }
};

// The header is all zero, so no directory attribute is set, and the name follows low byte first. A
// size given at the end can also shorten the record: SIZE_OF_EFI_FILE_INFO - 8 cuts into the
// header itself.
std::vector<uint8_t> Record(std::u16string_view name, bool terminated, size_t size = 0) {
  std::vector<uint8_t> r(SIZE_OF_EFI_FILE_INFO, 0);
  for (char16_t c : name) r.insert(r.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  if (terminated) r.insert(r.end(), {0, 0});
  if (size) r.resize(size, 0x41);
  return r;
}

TEST(ExplorerFolder, RecordsWhoseNameDoesNotEndInsideThemAreSkipped) {
  RawFolder dir;
  dir.Records = {Record(u"A.EFI", true),
                 Record(std::u16string(256, u'B'), false),       // fills the reader's buffer, no terminator
                 Record(u"C.EFI", false),                        // cut off before its terminator
                 Record(u"", false, SIZE_OF_EFI_FILE_INFO - 8),  // shorter than the header
                 Record(u"D.EFI", true)};
  auto listing = std::make_unique<FolderListing>();
  listing->Count = 0;
  // Reading must succeed even with bad records in between, and D.EFI after them shows that a bad
  // one is skipped and does not end the listing.
  ASSERT_EQ(ReadFolder(&dir.Protocol, &kEfiFilter, *listing), EFI_SUCCESS);
  std::vector<std::u16string> names;
  for (UINTN i = 0; i < listing->Count; ++i) names.emplace_back(listing->Entries[i].Name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A.EFI", u"D.EFI"}));
}

}  // namespace
