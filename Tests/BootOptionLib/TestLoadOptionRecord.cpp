// Load-option records and their stored form: byte-exact writes, the maker trailer, foreign
// options, option names, and malformed variables read from exactly-sized buffers.
#include "TestLoadOptionFixture.h"

#include "BootOptionLib/LoadOptionInternal.h"

using namespace boltest;

// The test program is the module: the Kit's entry glue needs an entry to name.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

// Adds nothing to BolTest; the name just groups these tests. Googletest builds a new fixture
// object for each test, so a variable or fault set in one is not meant to carry into the next.
class LoadOptionRecordTest : public BolTest {};

TEST_F(LoadOptionRecordTest, WriteStoresExactImageWithTrailer) {
  Bytes path = DiskPath();
  Bytes opt = {'A', 0, 'B', 0};
  LoadOptionRecord r = Record(3, path, u"Windows Boot Manager", opt, LOAD_OPTION_ACTIVE, LoadOptionTypeBoot, 0x10);
  // Cleared so that the check after the write proves that WriteLoadOptionVariable itself sets the
  // signature in the caller's record, and not just in the stored bytes.
  r.Signature = 0;
  ASSERT_EQ(WriteLoadOptionVariable(&r), EFI_SUCCESS);
  EXPECT_EQ(r.Signature, KZ_OPTION_SIGNATURE);
  // One comparison covers the whole layout: attributes, path length, text with its NUL, path,
  // optional data, then the trailer. The last argument, 0x10, is the flag word; without that
  // argument StoredOption builds an image with no trailer.
  EXPECT_EQ(Get(u"Boot0003"), StoredOption(LOAD_OPTION_ACTIVE, u"Windows Boot Manager", path, opt, 0x10u));
  EXPECT_EQ(V().Attributes(u"Boot0003", kGlobal), kNvBsRt);
  FreeLoadOption(&r);
}

TEST_F(LoadOptionRecordTest, WriteWithoutDescriptionStoresEmptyString) {
  Bytes path = DiskPath();
  LoadOptionRecord r = Record(0x1A, path, u"x");
  // The description is a pool buffer owned by the record. It has to be released before the pointer
  // is cleared, because FreeLoadOption could no longer find it afterwards.
  FreePool(r.Description);
  r.Description = nullptr;
  r.OptionType = LoadOptionTypeDriver;
  ASSERT_EQ(WriteLoadOptionVariable(&r), EFI_SUCCESS);
  Bytes stored = *Get(u"Driver001A");
  EXPECT_EQ(stored, StoredOption(LOAD_OPTION_ACTIVE, u"", path, {}, 0u));
  // The text starts at offset 6, after four attribute bytes and two path-length bytes. A null
  // description must still leave one 16-bit NUL there, or a reader would take the path for text.
  EXPECT_EQ(stored[6], 0);
  EXPECT_EQ(stored[7], 0);
  FreeLoadOption(&r);
}

// Two vendor nodes and an end node, Size bytes in all.
Bytes PathOfSize(size_t Size) {
  Bytes p;
  // A node's length field has 16 bits, so one node cannot fill a path of 0x10000 bytes and two
  // share it. For that size the second node gets 0x10000 - 4 - 0x8000 = 0x7FFC bytes. Size must be
  // at least 0x8008, or the second node would be shorter than its own header.
  const size_t first = 0x8000, second = Size - 4 - first;
  for (size_t len : {first, second}) {
    // The length is stored low byte first, so 0x8000 becomes 0x00, 0x80.
    p.insert(p.end(), {1, 4, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)});
    // A node's length counts its own four header bytes, so len - 4 bytes of filler follow.
    p.resize(p.size() + len - 4, 0x5A);
  }
  p.insert(p.end(), {0x7F, 0xFF, 4, 0});
  return p;
}
// Swaps in a pool copy, so the record keeps owning its path and FreeLoadOption can release it like
// the one it replaces.
void ReplacePath(LoadOptionRecord &r, const Bytes &path) {
  FreePool(r.FilePath);
  r.FilePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(path.size(), path.data()));
}

TEST_F(LoadOptionRecordTest, WriteRefusesWhatCannotBeStored) {
  // Room for any image, so the refusals are the library's own.
  V().MaxVariableSize = 0x20000;
  V().MaxStorage = 0x40000;
  Bytes path = DiskPath();
  struct Case {
    const char *Name;
    // Makes one change to an otherwise valid record, so a refusal can be put down to that change
    // alone.
    void (*Spoil)(LoadOptionRecord &);
  } cases[] = {
      {"no file path",
       [](LoadOptionRecord &r) {
         // The pointer must not stay behind after the free: FreeLoadOption runs on this same
         // record at the end of the case and would release the buffer a second time.
         FreePool(r.FilePath);
         r.FilePath = nullptr;
       }},
      {"type neither boot nor driver", [](LoadOptionRecord &r) { r.OptionType = static_cast<LoadOptionType>(2); }},
      {"unstored number", [](LoadOptionRecord &r) { r.OptionNumber = OPTION_NUMBER_NONE; }},
      // A valid path of 0x10000 bytes: its stored length field would read 0.
      {"path longer than the length field", [](LoadOptionRecord &r) { ReplacePath(r, PathOfSize(0x10000)); }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    LoadOptionRecord r = Record(1, path);
    c.Spoil(r);
    EXPECT_EQ(WriteLoadOptionVariable(&r), EFI_INVALID_PARAMETER);
    FreeLoadOption(&r);
  }
  EXPECT_EQ(WriteLoadOptionVariable(nullptr), EFI_INVALID_PARAMETER);
  // Counted over all the cases together: each refusal has to come before the store is asked to
  // write.
  EXPECT_EQ(V().TotalWrites(), 0u);
}

// The accepted side of the limit tested above: 0xFFFF is the largest value of a 16-bit length, one
// less than the refused 0x10000. Header, text and trailer come on top, so the image exceeds 64 KiB
// and the store's limits have to be raised.
TEST_F(LoadOptionRecordTest, WriteTakesTheLongestPathTheLengthFieldHolds) {
  V().MaxVariableSize = 0x20000;
  V().MaxStorage = 0x40000;
  const Bytes path = PathOfSize(0xFFFF);
  LoadOptionRecord r = Record(3, path);
  ASSERT_EQ(WriteLoadOptionVariable(&r), EFI_SUCCESS);
  FreeLoadOption(&r);
  LoadOptionOwner back;
  ASSERT_EQ(back.ReadBoot(3), EFI_SUCCESS);
  EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t *>(back->FilePath),
                  reinterpret_cast<const uint8_t *>(back->FilePath) + path.size()),
            path);
}

TEST_F(LoadOptionRecordTest, WriteFailureIsReturned) {
  LoadOptionRecord r = Record(5, DiskPath());
  // The count is of writes still to come, so 1 hits the option write itself. The store's status
  // must reach the caller unchanged.
  V().FailWrite(1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(WriteLoadOptionVariable(&r), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Get(u"Boot0005").has_value());
  FreeLoadOption(&r);
}

TEST_F(LoadOptionRecordTest, ReadTakesTrailerOnlyWithSignature) {
  Bytes path = DiskPath();
  struct Case {
    const char *Name;
    Bytes Stored;
    Bytes WantOptional;
    // A trailer is the flag word followed by the signature, eight bytes at the very end. When it
    // is recognised it is cut from the optional data; otherwise those bytes stay data and the
    // flags read as 0. The row ending in 'X' differs from the signature in its last byte only.
    uint32_t WantFlags;
  } cases[] = {
      {"ours", StoredOption(1, u"Disk", path, {1, 2, 3}, 0x8000010u), {1, 2, 3}, 0x8000010u},
      {"ours, no optional data", StoredOption(1, u"Disk", path, {}, 0x8u), {}, 0x8u},
      {"foreign", StoredOption(1, u"Disk", path, {1, 2, 3}), {1, 2, 3}, 0},
      {"foreign, eight bytes without signature",
       StoredOption(1, u"Disk", path, {9, 9, 9, 9, 'O', 'L', 'Z', 'X'}),
       {9, 9, 9, 9, 'O', 'L', 'Z', 'X'},
       0},
      // The signature alone, with no room for the flag word after the path: stays data.
      {"signature without room for a trailer",
       StoredOption(1, u"Disk", path, {0x4F, 0x4C, 0x5A, 0x4B}),
       {0x4F, 0x4C, 0x5A, 0x4B},
       0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Set(u"Boot0003", c.Stored);
    LoadOptionOwner o;
    ASSERT_EQ(ReadLoadOptionVariable(u"Boot0003", o.get()), EFI_SUCCESS);
    EXPECT_EQ(o->OptionNumber, 3u);
    EXPECT_EQ(o->OptionType, LoadOptionTypeBoot);
    EXPECT_EQ(o->Attributes, 1u);
    EXPECT_EQ(std::u16string(o->Description), u"Disk");
    // This and the optional-data size below are ASSERTs because the comparisons after them read
    // that many bytes from the record.
    ASSERT_EQ(GetDevicePathSize(o->FilePath), path.size());
    EXPECT_EQ(std::memcmp(o->FilePath, path.data(), path.size()), 0);
    ASSERT_EQ(o->OptionalDataSize, c.WantOptional.size());
    // No data means a null pointer with size 0, the same pairing InitLoadOption demands of its
    // arguments.
    EXPECT_EQ(o->OptionalData == nullptr, c.WantOptional.empty());
    if (!c.WantOptional.empty())
      EXPECT_EQ(Bytes(o->OptionalData, o->OptionalData + o->OptionalDataSize), c.WantOptional);
    EXPECT_EQ(o->Flags, c.WantFlags);
    // The in-memory signature is set for foreign options too; it does not tell whether the stored
    // image had a trailer.
    EXPECT_EQ(o->Signature, KZ_OPTION_SIGNATURE);
  }
}

TEST_F(LoadOptionRecordTest, RoundTripKeepsFlags) {
  Bytes path = DiskPath();
  LoadOptionRecord w = Record(0x7, path, u"USB", {5, 6}, 9, LoadOptionTypeBoot, 0x08000018u);
  ASSERT_EQ(WriteLoadOptionVariable(&w), EFI_SUCCESS);
  LoadOptionOwner o;
  ASSERT_EQ(ReadBootOption(7, o.get()), EFI_SUCCESS);
  // Checked separately because FindLoadOption does not compare flags: the search test further down
  // finds an entry with flags 0x8 through a key that has none.
  EXPECT_EQ(o->Flags, 0x08000018u);
  EXPECT_EQ(o->Attributes, 9u);
  // The result is an index, so 0 means the one-element array matched. TRUE brings the attributes
  // into the comparison.
  EXPECT_EQ(FindLoadOption(&w, o.get(), 1, TRUE), 0);
  FreeLoadOption(&w);
}

TEST_F(LoadOptionRecordTest, NameGivesTypeAndNumber) {
  // The same image is stored under each name, so type and number can come from the name alone.
  Bytes stored = StoredOption(1, u"D", DiskPath());
  struct Case {
    const char16_t *Name;
    LoadOptionType Type;
    // Each digit counts by its position, not by how many follow: in "Boot1" the 1 stands in the
    // top place and gives 0x1000. A character that is no digit adds nothing, so "Boot000a" gives
    // 0.
    UINTN Number;
  } cases[] = {
      {u"Boot000A", LoadOptionTypeBoot, 10},
      {u"Boot000a", LoadOptionTypeBoot, 0},  // lower case is not a hex digit of the name
      {u"BootFFFF", LoadOptionTypeBoot, 0xFFFF},
      {u"Driver0012", LoadOptionTypeDriver, 0x12},
      {u"Boot1", LoadOptionTypeBoot, 0x1000},  // the name ends early: no read past it
      {u"Boot", LoadOptionTypeBoot, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(kzhost::Narrow(c.Name));
    // The name itself is passed in a buffer of exactly its size.
    std::u16string name(c.Name);
    std::vector<CHAR16> exact(name.begin(), name.end());
    exact.push_back(0);
    Set(name, stored);
    LoadOptionOwner o;
    ASSERT_EQ(ReadLoadOptionVariable(exact.data(), o.get()), EFI_SUCCESS);
    EXPECT_EQ(o->OptionType, c.Type);
    EXPECT_EQ(o->OptionNumber, c.Number);
  }
}

TEST_F(LoadOptionRecordTest, OptionVariableNamesAreFourUpperCaseHexDigits) {
  struct Case {
    LoadOptionType Type;
    UINT16 Number;
    const char16_t *Name;
  } cases[] = {
      {LoadOptionTypeBoot, 0, u"Boot0000"},          {LoadOptionTypeBoot, 0x1A, u"Boot001A"},
      {LoadOptionTypeBoot, 0xABCD, u"BootABCD"},     {LoadOptionTypeBoot, 0xFFFF, u"BootFFFF"},
      {LoadOptionTypeDriver, 0x0907, u"Driver0907"}, {LoadOptionTypeDriver, 0xFFFF, u"DriverFFFF"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(kzhost::Narrow(c.Name));
    CHAR16 Name[kzbol::kOptionNameChars];
    // With the buffer full of 0xEE, a missing terminator shows up as extra characters instead of
    // being hidden by zeros already on the stack.
    std::memset(Name, 0xEE, sizeof(Name));
    kzbol::OptionVariableName(Name, c.Type, c.Number);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Name)), std::u16string(c.Name));
  }
}

TEST_F(LoadOptionRecordTest, ReadFailures) {
  LoadOptionOwner o;
  EXPECT_EQ(ReadLoadOptionVariable(u"Boot0001", o.get()), EFI_NOT_FOUND);
  Set(u"Boot0001", StoredOption(1, u"D", DiskPath()));
  EXPECT_EQ(ReadLoadOptionVariable(u"Boot0001", nullptr), EFI_INVALID_PARAMETER);
  // The vendor-GUID variant reads the agent's backups under the maker GUID only.
  EXPECT_EQ(ReadLoadOptionVariable(u"Boot0001", o.get(), &kKz), EFI_NOT_FOUND);
  // Backup names carry eight digits. The number is taken from the first four, 0001, and the
  // remaining 0002 is ignored.
  Set(u"Boot00010002", StoredOption(1, u"Backup", DiskPath(), {}, 4u), kKz);
  ASSERT_EQ(ReadLoadOptionVariable(u"Boot00010002", o.get(), &kKz), EFI_SUCCESS);
  EXPECT_EQ(o->Flags, 4u);
  EXPECT_EQ(o->OptionNumber, 1u);
}

// Each image is stored with exactly its own size, so any read past it trips ASan.
TEST_F(LoadOptionRecordTest, MalformedImagesAreRefusedWithoutOverRead) {
  Bytes path = DiskPath();
  // Built without optional data or trailer, so the path is the last thing in the image. That lets
  // a path length one too large run past the end, and makes the last four bytes the end node that
  // one row overwrites.
  Bytes good = StoredOption(1, u"Disk", path);
  // Edits a copy, so rows do not build on each other and the untouched image is still there for
  // the final check.
  auto with = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  // This comes to 16, so the first node's length is at offsets 18 and 19, the bytes that the node
  // rows overwrite.
  const size_t pathAt = 6 + 10;  // "Disk" and its NUL
  struct Case {
    const char *Name;
    Bytes Data;
  } cases[] = {
      {"empty", {}},
      {"header only", Bytes(6, 0)},
      {"seven bytes", {1, 0, 0, 0, 4, 0, 0}},
      {"no NUL in description", {1, 0, 0, 0, 4, 0, 'A', 0, 'B', 0, 'C'}},
      {"odd tail after unterminated text", {1, 0, 0, 0, 4, 0, 'A', 0, 'B'}},
      {"path length 0", with([](Bytes &b) { b[4] = 0, b[5] = 0; })},
      {"path length past the end", with([&](Bytes &b) { b[4] = static_cast<uint8_t>(path.size() + 1); })},
      {"cut inside the path", Bytes(good.begin(), good.begin() + pathAt + 6)},
      {"node of length 0", with([&](Bytes &b) { b[pathAt + 2] = 0, b[pathAt + 3] = 0; })},
      {"node shorter than its header", with([&](Bytes &b) { b[pathAt + 2] = 2, b[pathAt + 3] = 0; })},
      {"node running past the list", with([&](Bytes &b) { b[pathAt + 2] = 0xF0, b[pathAt + 3] = 0; })},
      {"no end node within the list", with([&](Bytes &b) { b[b.size() - 4] = 0x04; })},
      {"list shorter than the path", with([&](Bytes &b) { b[4] = static_cast<uint8_t>(path.size() - 4); })},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> exact(c.Data);
    // Spare capacity would let a small over-read land in memory the vector owns and go unnoticed.
    exact.shrink_to_fit();
    EXPECT_FALSE(IsValidLoadOptionData(exact.empty() ? nullptr : exact.data(), exact.size()));
    if (c.Data.empty()) continue;  // a variable of size 0 cannot exist
    Set(u"Boot0002", c.Data);
    LoadOptionOwner o;
    EXPECT_EQ(ReadLoadOptionVariable(u"Boot0002", o.get()), EFI_INVALID_PARAMETER);
    // A refused image must not leave a partly filled record behind.
    EXPECT_EQ(o->Description, nullptr);
  }
  // The control: the unedited image passes, so the refusals above come from the edits.
  EXPECT_TRUE(IsValidLoadOptionData(good.data(), good.size()));
}

TEST_F(LoadOptionRecordTest, InitChecksArgumentsAndForcesSignature) {
  Bytes path = DiskPath();
  auto *dp = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data());
  const UINT8 data[2] = {1, 2};
  LoadOptionRecord r{};
  EXPECT_EQ(InitLoadOption(&r, 1, LoadOptionTypeBoot, 1, nullptr, dp, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InitLoadOption(&r, 1, LoadOptionTypeBoot, 1, u"D", nullptr, nullptr, 0), EFI_INVALID_PARAMETER);
  // Data and size must agree. A size without data is refused here, data with size 0 on the next
  // line.
  EXPECT_EQ(InitLoadOption(&r, 1, LoadOptionTypeBoot, 1, u"D", dp, nullptr, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InitLoadOption(&r, 1, LoadOptionTypeBoot, 1, u"D", dp, data, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InitLoadOption(nullptr, 1, LoadOptionTypeBoot, 1, u"D", dp, nullptr, 0), EFI_INVALID_PARAMETER);

  // The flag word of a given trailer is taken over, but its signature is not: 0xDEADBEEF must come
  // out as KZ_OPTION_SIGNATURE.
  KzOptionTrailer t{0x1234, 0xDEADBEEF};
  ASSERT_EQ(InitLoadOption(&r, 9, LoadOptionTypeDriver, 3, u"D", dp, data, 2, &t), EFI_SUCCESS);
  EXPECT_EQ(r.Flags, 0x1234u);
  EXPECT_EQ(r.Signature, KZ_OPTION_SIGNATURE);
  EXPECT_FALSE(r.BootNext);
  EXPECT_EQ(r.ExitData, nullptr);
  EXPECT_EQ(FreeLoadOption(&r), EFI_SUCCESS);
  // A null record gives EFI_NOT_FOUND here, unlike the EFI_INVALID_PARAMETER of the other calls.
  EXPECT_EQ(FreeLoadOption(nullptr), EFI_NOT_FOUND);
}

TEST_F(LoadOptionRecordTest, FindComparesTypeDescriptionPathAndData) {
  Bytes disk = DiskPath();
  Bytes net = NetPath();
  // Entries 1 to 3 each differ from entry 0 in one compared field: type, path, data. Entry 4
  // differs in attributes and flags, so it equals entry 0 unless attributes are compared.
  LoadOptionRecord arr[5] = {
      Record(0, disk, u"Disk", {1}),
      Record(1, disk, u"Disk", {1}, 1, LoadOptionTypeDriver),
      Record(2, net, u"Disk", {1}),
      Record(3, disk, u"Disk", {1, 2}),
      Record(4, disk, u"Disk", {1}, 0x101, LoadOptionTypeBoot, 0x8),
  };
  struct Case {
    const char *Name;
    LoadOptionRecord Key;
    BOOLEAN WithAttributes;
    // Index of the first match, or -1. With attributes 0x101 compared, entry 0 drops out and 4 is
    // found. The keys have no number yet still match, so the option number takes no part.
    INTN Want;
  } cases[] = {
      {"first equal wins", Record(OPTION_NUMBER_NONE, disk, u"Disk", {1}), FALSE, 0},
      {"attributes compared on request", Record(OPTION_NUMBER_NONE, disk, u"Disk", {1}, 0x101), TRUE, 4},
      {"type", Record(OPTION_NUMBER_NONE, disk, u"Disk", {1}, 1, LoadOptionTypeDriver), FALSE, 1},
      {"path", Record(OPTION_NUMBER_NONE, net, u"Disk", {1}), FALSE, 2},
      {"data size", Record(OPTION_NUMBER_NONE, disk, u"Disk", {1, 2}), FALSE, 3},
      {"description exact", Record(OPTION_NUMBER_NONE, disk, u"disk", {1}), FALSE, -1},
      {"no data", Record(OPTION_NUMBER_NONE, disk, u"Disk"), FALSE, -1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FindLoadOption(&c.Key, arr, 5, c.WithAttributes), c.Want);
    FreeLoadOption(&c.Key);
  }
  for (auto &r : arr) FreeLoadOption(&r);
}

}  // namespace
