// Booting a load option on the host machine: a fake OS loader on a file system, BootCurrent and
// BootNext bookkeeping, ready-to-boot, the watchdog, status codes, the Secure Boot message, the
// network-boot preparation call and the legacy handler.
#include "TestLoadOptionFixture.h"

using namespace boltest;
using kzhost::FakeImageContext;
using kzhost::ParseGuid;

// Boots load options against a fake disk whose boot file is a registered image, and checks the
// traces a boot leaves. SetUp registers the loader, puts its bytes on the disk and stores settings
// that let options through. A test then reads a stored option or makes a record, passes it to
// BootLoadOption or LaunchBootOption, and looks at the record's status, the variables and the
// recorded calls. The loader notes in seen what held while it ran, which separates state during
// the boot from state after it. The protocol callbacks are plain functions, so they record into
// globals that SetUp clears.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

const EFI_GUID kCaller = {0xEB6B71C3, 0x0659, 0x4A8A, {0x8A, 0xE1, 0xDA, 0xD2, 0xF5, 0x19, 0x2C, 0x62}};
const EFI_GUID kLoaderGuid = ParseGuid("99999999-0000-0000-0000-0000000000B1");
const char *kSata = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";

struct WatchdogCall {
  UINTN Timeout;
  UINT64 Code;
};
std::vector<WatchdogCall> gWatchdog;
// Stands in for the boot service of the same signature. It keeps the timeout and code of each call
// in order, so tests can tell arming (a timeout above zero) from disarming (zero).
EFI_STATUS EFIAPI RecordWatchdog(UINTN Timeout, UINT64 Code, UINTN, CHAR16 *) {
  gWatchdog.push_back({Timeout, Code});
  return EFI_SUCCESS;
}

int gPrepareCalls;
EFI_STATUS EFIAPI Prepare() {
  ++gPrepareCalls;
  return EFI_SUCCESS;
}

LoadOptionRecord *gLegacySeen;
// Keeps the pointer itself, so a test can check that the handler got the caller's record and not a
// copy.
VOID LegacyHandler(LoadOptionRecord *Option) { gLegacySeen = Option; }

struct BoxCall {
  std::u16string Title;
  std::vector<std::u16string> Lines;
  EFI_INPUT_KEY Key;
  UINTN KeyCount;
  // What gScope held when the box appeared. A lone "enter" proves that the scope was opened before
  // the box and not yet left.
  std::vector<std::string> ScopeAtShow;
};
std::vector<BoxCall> gBoxCalls;
std::vector<std::string> gScope;
// Reads Keys[0] without looking at KeyCount, so the caller has to pass at least one key. Title and
// lines are copied into strings, because the caller's arrays need not live beyond the call.
EFI_STATUS EFIAPI ShowBox(const CHAR16 *Title, const CHAR16 *const *Lines, UINTN Count, const EFI_INPUT_KEY *Keys,
                          UINTN KeyCount, BOOLEAN, VOID *, UINTN *Result) {
  BoxCall c{Title, {}, Keys[0], KeyCount, gScope};
  for (UINTN i = 0; i < Count; ++i) c.Lines.emplace_back(Lines[i]);
  gBoxCalls.push_back(c);
  *Result = 0;
  return EFI_SUCCESS;
}
// A wrong caller GUID is recorded under another name instead of failing here, so the comparison of
// the whole sequence catches it.
EFI_STATUS EFIAPI ScopeEnter(const EFI_GUID *Caller) {
  gScope.push_back(*Caller == kCaller ? "enter" : "enter-wrong-caller");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ScopeLeave(const EFI_GUID *Caller) {
  gScope.push_back(*Caller == kCaller ? "leave" : "leave-wrong-caller");
  return EFI_SUCCESS;
}

class LaunchBootTest : public BolTest {
 protected:
  // What the loader saw while it ran.
  struct Seen {
    bool Ran = false;
    // Stays empty when the variable did not exist while the loader ran, which differs from
    // existing with no bytes.
    std::optional<Bytes> BootCurrent;
    size_t WatchdogCalls = 0;
    Bytes LoadOptions;
  } seen;
  // Read when the loader runs, not when it is registered, so a test can change it after SetUp.
  EFI_STATUS loaderResult = EFI_SUCCESS;
  std::shared_ptr<kzhost::FileSystemDevice> disk;

  // The base fixture goes first, since the machine and gBS are used right after it. The loader is
  // registered before the disk is made, because the disk's file content is asked for by the
  // image's name.
  void SetUp() override {
    BolTest::SetUp();
    gImageHandle = M.FindImage("firmware");
    KzBootCallerId = &kCaller;
    KzLegacyBootHandler = nullptr;
    gWatchdog.clear();
    gPrepareCalls = 0;
    gLegacySeen = nullptr;
    gBoxCalls.clear();
    gScope.clear();
    gBS->SetWatchdogTimer = RecordWatchdog;
    InstallStatusCodeRecorder();
    M.RegisterFakeImage("loader", kLoaderGuid, kzhost::ImageKind::Application, [this](FakeImageContext &c) {
      seen.Ran = true;
      seen.BootCurrent = Get(u"BootCurrent");
      // The number of watchdog calls so far: 1 means the timer was armed before the loader started
      // and not touched again until it returned.
      seen.WatchdogCalls = gWatchdog.size();
      seen.LoadOptions = c.LoadOptions;
      return loaderResult;
    });
    disk = M.AddFileSystem(kSata, {{u"\\EFI\\BOOT\\BOOTX64.EFI", M.ImageFileBytes("loader")}});
    // Maker settings that admit everything.
    Set(u"KZ_UefiBootOrder", OrderTable({0, {}, {}, 1, {}}), kKz);
    Set(u"KZ_LegacyBootOrder", OrderTable({0, {}, {}, 1, {}}), kKz);
    // Booting depends on this variable: with it removed, RefusedOptionTouchesNothing gets
    // EFI_UNSUPPORTED.
    Set(u"KZ_BootOptions", Bytes{1, 0, 0, 0, 1, 1}, kKz);
  }
  // Clears the two library globals before the base fixture ends, so neither the caller GUID nor a
  // handler carries over into a later test.
  void TearDown() override {
    KzBootCallerId = nullptr;
    KzLegacyBootHandler = nullptr;
    BolTest::TearDown();
  }

  Bytes LoaderPath() { return kzhost::AppendPath(disk->Path(), kzhost::FilePathNode(u"\\EFI\\BOOT\\BOOTX64.EFI")); }
  // Reduces the reports to type and value for comparing sequences; caller and data have to be
  // checked on ReportedCodes itself.
  std::vector<std::pair<UINT32, UINT32>> Codes() {
    std::vector<std::pair<UINT32, UINT32>> v;
    for (auto &c : ReportedCodes()) v.push_back({c.Type, c.Value});
    return v;
  }
  // kErrorMinor is the error type 2 with a severity bit added. A failed variable write is reported
  // with the plain 2, so the two do not compare equal.
  static constexpr UINT32 kProgress = 1, kErrorMinor = 0x40000002;
  const EFI_GUID kReadyToBoot = gEfiEventReadyToBootGuid;
};

TEST_F(LaunchBootTest, BootsStoredOptionEndToEnd) {
  Bytes path = LoaderPath();
  Set(u"Boot0004", StoredOption(LOAD_OPTION_ACTIVE, u"Disk", path, {7, 8}, 2u << 3));
  Set(u"BootOrder", U16Array({1, 4}));
  LoadOptionOwner o;
  ASSERT_EQ(ReadBootOption(4, o.get()), EFI_SUCCESS);
  size_t clears = M.Console().ClearScreens;

  // LaunchBootOption is used here instead of BootLoadOption because the screen clearing is checked
  // too: one clear for a disk option, two for a network option.
  LaunchBootOption(o.get());

  ASSERT_TRUE(seen.Ran);
  EXPECT_EQ(o->Status, EFI_SUCCESS);
  EXPECT_EQ(seen.BootCurrent, U16Array({4}));
  EXPECT_EQ(V().Attributes(u"BootCurrent", kGlobal).value_or(0), 0u) << "BootCurrent must be gone after the return";
  EXPECT_FALSE(Get(u"BootCurrent").has_value());
  EXPECT_EQ(Get(u"BootOrder"), U16Array({1, 4}));
  EXPECT_EQ(seen.LoadOptions, Bytes({7, 8}));
  // Two calls in all, one of them before the loader ran: armed with 300 seconds, then disarmed
  // with 0 after the return.
  ASSERT_EQ(gWatchdog.size(), 2u);
  EXPECT_EQ(seen.WatchdogCalls, 1u);
  EXPECT_EQ(gWatchdog[0].Timeout, 300u);
  EXPECT_EQ(gWatchdog[0].Code, 0u);
  EXPECT_EQ(gWatchdog[1].Timeout, 0u);
  EXPECT_EQ(M.EventGroupSignals(kReadyToBoot), 1u);
  EXPECT_EQ(Codes(), (std::vector<std::pair<UINT32, UINT32>>{{kProgress, KZ_STATUS_READY_TO_BOOT},
                                                             {kProgress, KZ_STATUS_OS_LOADER_LOAD},
                                                             {kProgress, KZ_STATUS_OS_LOADER_START}}));
  for (auto &c : ReportedCodes()) EXPECT_TRUE(c.Caller == kCaller);
  EXPECT_EQ(M.Console().ClearScreens, clears + 1);
}

// Numbers 0 and 1 are taken, so the option is stored as Boot0002 and BootCurrent says 2 during the
// boot. The record's own number stays OPTION_NUMBER_NONE and BootOrder is not extended.
TEST_F(LaunchBootTest, OptionFoundNowhereIsStoredOutsideTheOrder) {
  Set(u"Boot0000", StoredOption(1, u"Zero", PathOf({Pci(1, 0)}), {}, 0u));
  Set(u"Boot0001", StoredOption(1, u"One", PathOf({Pci(2, 0)}), {}, 0u));
  Set(u"BootOrder", U16Array({0, 1}));
  LoadOptionRecord r = Record(OPTION_NUMBER_NONE, LoaderPath(), u"Boot from file");
  BootLoadOption(&r);
  EXPECT_EQ(r.Status, EFI_SUCCESS);
  EXPECT_EQ(r.OptionNumber, OPTION_NUMBER_NONE);
  EXPECT_EQ(seen.BootCurrent, U16Array({2}));
  EXPECT_TRUE(Get(u"Boot0002").has_value());
  EXPECT_EQ(Get(u"BootOrder"), U16Array({0, 1}));
  FreeLoadOption(&r);
}

// "Boot from file" while BootOrder cannot be read: no number is known to be free, so nothing is
// stored and nothing boots.
TEST_F(LaunchBootTest, BootFromFileWithUnreadableOrderOverwritesNothing) {
  const Bytes zero = StoredOption(1, u"Zero", PathOf({Pci(1, 0)}), {}, 0u);
  Set(u"Boot0000", zero);
  Set(u"BootOrder", U16Array({0}));
  V().FailRead(u"BootOrder", kGlobal, EFI_DEVICE_ERROR);
  size_t writes = V().TotalWrites();
  LoadOptionRecord r = Record(OPTION_NUMBER_NONE, LoaderPath(), u"Boot from file");
  BootLoadOption(&r);
  EXPECT_EQ(r.Status, EFI_DEVICE_ERROR);
  EXPECT_FALSE(seen.Ran);
  EXPECT_EQ(V().TotalWrites(), writes);
  // If the unreadable order were treated as empty, 0 would look free and this option would be
  // overwritten.
  EXPECT_EQ(Get(u"Boot0000"), zero);
  FreeLoadOption(&r);
}

// The stored option being booted cannot be read now: it may be the one in hand, so no second
// copy is stored and nothing boots.
TEST_F(LaunchBootTest, UnreadableStoredOptionIsNotStoredAgain) {
  const Bytes disk4 = StoredOption(1, u"Disk", LoaderPath(), {}, 0u);
  Set(u"Boot0004", disk4);
  Set(u"BootOrder", U16Array({4}));
  // Run once with the option's own number in the record and once without a number, since both ways
  // have to stop at the unreadable Boot0004.
  for (UINTN own : {UINTN{4}, UINTN{OPTION_NUMBER_NONE}}) {
    SCOPED_TRACE(own);
    V().FailRead(u"Boot0004", kGlobal, EFI_DEVICE_ERROR);
    size_t writes = V().TotalWrites();
    LoadOptionOwner r;
    *r.get() = Record(own, LoaderPath(), u"Disk");
    BootLoadOption(r.get());
    EXPECT_EQ(r->Status, EFI_DEVICE_ERROR);
    EXPECT_FALSE(seen.Ran);
    EXPECT_EQ(V().TotalWrites(), writes);
    V().ClearFaults();
  }
  EXPECT_EQ(Get(u"Boot0004"), disk4);
}

// Boot0001 exists but is not in BootOrder. Choosing a number from the order alone would give 1 and
// destroy the recovery option; the expected number is 2.
TEST_F(LaunchBootTest, BootFromFileKeepsOptionsOutsideTheOrder) {
  const Bytes recovery = StoredOption(1, u"Recovery", PathOf({Pci(3, 0)}), {}, 0u);
  Set(u"Boot0000", StoredOption(1, u"Zero", PathOf({Pci(1, 0)}), {}, 0u));
  Set(u"Boot0001", recovery);
  Set(u"BootOrder", U16Array({0}));
  LoadOptionRecord r = Record(OPTION_NUMBER_NONE, LoaderPath(), u"Boot from file");
  BootLoadOption(&r);
  EXPECT_EQ(r.Status, EFI_SUCCESS);
  EXPECT_EQ(seen.BootCurrent, U16Array({2}));
  EXPECT_EQ(Get(u"Boot0001"), recovery);
  EXPECT_TRUE(Get(u"Boot0002").has_value());
  FreeLoadOption(&r);
}

// A file booted again finds the option its first boot stored outside BootOrder: kept numbers
// must not make every "Boot from file" leave one more Boot#### in the store.
TEST_F(LaunchBootTest, BootFromFileAgainReusesItsStoredOption) {
  const Bytes recovery = StoredOption(1, u"Recovery", PathOf({Pci(3, 0)}), {}, 0u);
  Set(u"Boot0000", StoredOption(1, u"Zero", PathOf({Pci(1, 0)}), {}, 0u));
  Set(u"Boot0001", recovery);
  Set(u"BootOrder", U16Array({0}));
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // Reset on each pass, so that a BootCurrent left from the pass before cannot satisfy the
    // check.
    seen = {};
    LoadOptionRecord r = Record(OPTION_NUMBER_NONE, LoaderPath(), u"Boot from file");
    BootLoadOption(&r);
    EXPECT_EQ(r.Status, EFI_SUCCESS);
    EXPECT_EQ(seen.BootCurrent, U16Array({2}));
    FreeLoadOption(&r);
  }
  // Three boots but a single write: the second and third found Boot0002 by its content and used it
  // again.
  EXPECT_EQ(V().Writes(u"Boot0002", kGlobal), 1u);
  EXPECT_FALSE(Get(u"Boot0003").has_value());
  EXPECT_EQ(Get(u"Boot0001"), recovery);
  // Another file still gets a number of its own.
  disk->Files[u"\\EFI\\OTHER.EFI"] = M.ImageFileBytes("loader");
  LoadOptionRecord other =
      Record(OPTION_NUMBER_NONE, kzhost::AppendPath(disk->Path(), kzhost::FilePathNode(u"\\EFI\\OTHER.EFI")), u"Other");
  BootLoadOption(&other);
  EXPECT_EQ(other.Status, EFI_SUCCESS);
  EXPECT_EQ(seen.BootCurrent, U16Array({3}));
  EXPECT_TRUE(Get(u"Boot0002").has_value());
  FreeLoadOption(&other);
  // An unlisted option the store cannot read might be this one: nothing is stored on its account.
  V().FailRead(u"Boot0002", kGlobal, EFI_DEVICE_ERROR);
  // Numbers 0 to 3 are taken by now, so a further copy would go to Boot0004; its write count has
  // to stay the same.
  const size_t writes = V().Writes(u"Boot0004", kGlobal);
  LoadOptionRecord again = Record(OPTION_NUMBER_NONE, LoaderPath(), u"Boot from file");
  BootLoadOption(&again);
  EXPECT_EQ(again.Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(V().Writes(u"Boot0004", kGlobal), writes);
  FreeLoadOption(&again);
}

// The caller of StartImage owns the exit data of an image that returns.
TEST_F(LaunchBootTest, ExitDataOfAReturnedBootIsFreed) {
  M.RegisterFakeImage("exiting", ParseGuid("99999999-0000-0000-0000-0000000000B2"), kzhost::ImageKind::Application,
                      [](FakeImageContext &c) {
                        EFI_BOOT_SERVICES *bs = c.SystemTable->BootServices;
                        VOID *data = nullptr;
                        // The exit data comes from pool because the receiver releases it with
                        // FreePool. Its 8 bytes hold three UTF-16 characters and the terminator.
                        if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, 8, &data))) return EFI_OUT_OF_RESOURCES;
                        std::memcpy(data, u"bye", 8);
                        return bs->Exit(c.ImageHandle, EFI_LOAD_ERROR, 8, static_cast<CHAR16 *>(data));
                      });
  disk->Files[u"\\EFI\\BOOT\\BOOTX64.EFI"] = M.ImageFileBytes("exiting");
  Set(u"Boot0000", StoredOption(1, u"Disk", LoaderPath(), {}, 0u));
  LoadOptionOwner o;
  ASSERT_EQ(ReadBootOption(0, o.get()), EFI_SUCCESS);
  BootLoadOption(o.get());
  EXPECT_EQ(o->Status, EFI_LOAD_ERROR);
  // Pointer and size are cleared along with the freeing, so releasing the record later does not
  // free the data twice.
  EXPECT_EQ(o->ExitData, nullptr);
  EXPECT_EQ(o->ExitDataSize, 0u);
  // Freed here rather than left to whoever frees the record (TearDown checks for leaks).
  EXPECT_TRUE(M.FreedPoolContains(std::u16string_view(u"bye")));
}

TEST_F(LaunchBootTest, ImageErrorIsRecordedAndReported) {
  loaderResult = EFI_ACCESS_DENIED;
  Set(u"Boot0000", StoredOption(1, u"Disk", LoaderPath(), {}, 0u));
  LoadOptionOwner o;
  ASSERT_EQ(ReadBootOption(0, o.get()), EFI_SUCCESS);
  BootLoadOption(o.get());
  EXPECT_EQ(o->Status, EFI_ACCESS_DENIED);
  // An image that started and returned an error is reported as failed; one that could not be
  // loaded gets KZ_STATUS_BOOT_OPTION_LOAD_ERROR instead. The watchdog and BootCurrent are cleaned
  // up as after a good boot.
  EXPECT_EQ(Codes().back(), std::make_pair(kErrorMinor, KZ_STATUS_BOOT_OPTION_FAILED));
  EXPECT_EQ(gWatchdog.back().Timeout, 0u);
  EXPECT_FALSE(Get(u"BootCurrent").has_value());
}

TEST_F(LaunchBootTest, MissingBootFileKeepsBootCurrentAndDropsBootNext) {
  Bytes gone = kzhost::AppendPath(disk->Path(), kzhost::FilePathNode(u"\\EFI\\NONE.EFI"));
  Set(u"Boot0003", StoredOption(1, u"Gone", gone, {}, 0u));
  Set(u"BootNext", U16Array({3}));
  Set(u"BootOrder", U16Array({3}));
  LoadOptionArray list;
  ASSERT_EQ(list.ReadBootOptions(), EFI_SUCCESS);
  // Option 3 is listed twice, first through BootNext and then through BootOrder. The first entry
  // is the one marked BootNext.
  ASSERT_EQ(list.Count(), 2u);
  ASSERT_TRUE(list[0].BootNext);
  BootLoadOption(&list[0]);
  EXPECT_EQ(list[0].Status, EFI_NOT_FOUND);
  // BootNext is used up by the attempt, even though nothing was loaded. BootCurrent stays, unlike
  // after a loader that returned, and the watchdog was not armed because the load failed before
  // that step.
  EXPECT_FALSE(Get(u"BootNext").has_value());
  EXPECT_EQ(Get(u"BootCurrent"), U16Array({3}));
  EXPECT_EQ(V().Attributes(u"BootCurrent", kGlobal), KZ_VAR_BS_RT);
  EXPECT_EQ(Codes().back(), std::make_pair(kErrorMinor, KZ_STATUS_BOOT_OPTION_LOAD_ERROR));
  EXPECT_TRUE(gWatchdog.empty());
}

// The option's status says why the boot file did not load: absent only when it is not there.
TEST_F(LaunchBootTest, UnreadableBootFileReportsItsOwnStatus) {
  struct Case {
    const char16_t *File;
    bool OpenFails;
    EFI_STATUS Read, Want;
  } cases[] = {
      {u"\\EFI\\BOOT\\BOOTX64.EFI", true, EFI_SUCCESS, EFI_DEVICE_ERROR},
      {u"\\EFI\\BOOT\\BOOTX64.EFI", false, EFI_NO_MEDIA, EFI_NO_MEDIA},
      {u"\\EFI\\NONE.EFI", false, EFI_SUCCESS, EFI_NOT_FOUND},
  };
  for (auto &c : cases) {
    // Both fault settings are assigned on every pass, so the last row runs without a fault and its
    // EFI_NOT_FOUND comes from the missing file alone.
    disk->FailOpen = c.OpenFails;
    disk->ReadStatus = c.Read;
    LoadOptionRecord o =
        Record(OPTION_NUMBER_NONE, kzhost::AppendPath(disk->Path(), kzhost::FilePathNode(c.File)), u"Disk");
    BootLoadOption(&o);
    EXPECT_EQ(o.Status, c.Want) << kzhost::Narrow(c.File);
    EXPECT_FALSE(seen.Ran);
    EXPECT_EQ(Codes().back(), std::make_pair(kErrorMinor, KZ_STATUS_BOOT_OPTION_LOAD_ERROR));
    FreeLoadOption(&o);
  }
}

TEST_F(LaunchBootTest, RefusedOptionTouchesNothing) {
  V().Remove(u"KZ_BootOptions", kKz);
  LoadOptionRecord r = Record(OPTION_NUMBER_NONE, LoaderPath());
  size_t writes = V().TotalWrites();
  BootLoadOption(&r);
  EXPECT_EQ(r.Status, EFI_UNSUPPORTED);
  EXPECT_EQ(V().TotalWrites(), writes);
  EXPECT_FALSE(seen.Ran);
  EXPECT_TRUE(ReportedCodes().empty());

  // The path is freed before the pointer is cleared, otherwise its pool would leak. A record
  // without a path is then refused with EFI_INVALID_PARAMETER, and a null record must simply
  // return.
  FreePool(r.FilePath);
  r.FilePath = nullptr;
  BootLoadOption(&r);
  EXPECT_EQ(r.Status, EFI_INVALID_PARAMETER);
  BootLoadOption(nullptr);
  FreeLoadOption(&r);
}

TEST_F(LaunchBootTest, SecureBootRefusalShowsMessageOnlyWhenEnabled) {
  // Refuses the image called loader and lets others through. In UEFI, LoadImage can return
  // EFI_SECURITY_VIOLATION and still leave a loaded image with a handle, which the boot code then
  // has to unload.
  M.LoadPolicy = [](const std::string &name, const Bytes &) {
    return name == "loader" ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
  };
  static KzMessageBoxProtocol box{ShowBox};
  static KzPromptScopeProtocol scope{ScopeEnter, ScopeLeave};
  M.InstallProtocol(nullptr, ProtocolGuidOf<KzMessageBoxProtocol>::Value, &box);
  M.InstallProtocol(nullptr, ProtocolGuidOf<KzPromptScopeProtocol>::Value, &scope);
  // The refusal is the same in both passes; the SecureBoot variable alone decides whether the
  // message appears. The recorders are cleared per pass so that the second starts empty.
  for (uint8_t secureBoot : {1, 0}) {
    SCOPED_TRACE(secureBoot);
    gBoxCalls.clear();
    gScope.clear();
    ReportedCodes().clear();
    Set(u"SecureBoot", Bytes{secureBoot}, kGlobal, KZ_VAR_BS_RT);
    LoadOptionRecord r = Record(OPTION_NUMBER_NONE, LoaderPath());
    BootLoadOption(&r);
    EXPECT_EQ(r.Status, EFI_SECURITY_VIOLATION);
    EXPECT_FALSE(seen.Ran);
    EXPECT_EQ(Codes().back(), std::make_pair(kErrorMinor, KZ_STATUS_BOOT_OPTION_LOAD_ERROR));
    // The refused image is not left loaded.
    EXPECT_EQ(M.FindImage("loader"), nullptr);
    if (secureBoot) {
      ASSERT_EQ(gBoxCalls.size(), 1u);
      EXPECT_EQ(gBoxCalls[0].Title, u"Secure Boot");
      EXPECT_EQ(gBoxCalls[0].Lines,
                (std::vector<std::u16string>{u"Selected boot image did not authenticate.",
                                             u"Please press enter to attempt boot to next device."}));
      EXPECT_EQ(gBoxCalls[0].Key.UnicodeChar, CHAR_CARRIAGE_RETURN);
      EXPECT_EQ(gBoxCalls[0].Key.ScanCode, SCAN_NULL);
      EXPECT_EQ(gBoxCalls[0].KeyCount, 1u);
      EXPECT_EQ(gBoxCalls[0].ScopeAtShow, std::vector<std::string>{"enter"});
      EXPECT_EQ(gScope, (std::vector<std::string>{"enter", "leave"}));
    } else {
      EXPECT_TRUE(gBoxCalls.empty());
    }
    FreeLoadOption(&r);
  }
}

TEST_F(LaunchBootTest, NetworkOptionIsPreparedThenBootedFromLoadFile) {
  M.AddLoadFile("PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0)",
                [this](const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, Bytes &out) {
                  out = M.ImageFileBytes("loader");
                  return EFI_SUCCESS;
                });
  static KzNetworkBootPrepareProtocol prepare{Prepare};
  M.InstallProtocol(nullptr, ProtocolGuidOf<KzNetworkBootPrepareProtocol>::Value, &prepare);
  Bytes net = kzhost::DevicePathFromText("PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0)");
  ASSERT_FALSE(net.empty());
  LoadOptionRecord r = Record(OPTION_NUMBER_NONE, net, u"UEFI PXEv4");
  // Checked first, because the preparation call and the second screen clear depend on the option
  // being recognised as a network option.
  ASSERT_TRUE(IsNetworkBootOption(&r));
  size_t clears = M.Console().ClearScreens;
  LaunchBootOption(&r);
  EXPECT_EQ(gPrepareCalls, 1);
  EXPECT_TRUE(seen.Ran);
  EXPECT_EQ(r.Status, EFI_SUCCESS);
  EXPECT_EQ(M.Console().ClearScreens, clears + 2);
  FreeLoadOption(&r);
}

TEST_F(LaunchBootTest, FirmwareVolumeApplicationSkipsReadyToBoot) {
  M.RegisterFakeImage("fvapp", ParseGuid("99999999-0000-0000-0000-0000000000F1"), kzhost::ImageKind::Application,
                      [this](FakeImageContext &) {
                        seen.Ran = true;
                        return EFI_SUCCESS;
                      });
  auto *fvPath = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
      M.GetProtocol(M.MainFvHandle(), ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value));
  ASSERT_NE(fvPath, nullptr);
  Bytes path = kzhost::AppendPath(Bytes(reinterpret_cast<const uint8_t *>(fvPath),
                                        reinterpret_cast<const uint8_t *>(fvPath) + kzhost::DevicePathSize(fvPath)),
                                  kzhost::FvFileNode(ParseGuid("99999999-0000-0000-0000-0000000000F1")));
  // 0x101 is LOAD_OPTION_ACTIVE together with the application category bit 0x100. The path leads
  // to a file in the main firmware volume, and such a boot signals neither the ready-to-boot event
  // nor its status code.
  LoadOptionRecord r = Record(OPTION_NUMBER_NONE, path, u"Setup", {}, 0x101);
  BootLoadOption(&r);
  EXPECT_TRUE(seen.Ran);
  EXPECT_EQ(r.Status, EFI_SUCCESS);
  EXPECT_EQ(M.EventGroupSignals(kReadyToBoot), 0u);
  for (auto &c : Codes()) EXPECT_NE(c.second, KZ_STATUS_READY_TO_BOOT);
  FreeLoadOption(&r);
}

TEST_F(LaunchBootTest, LegacyOptionGoesToTheHandler) {
  LoadOptionRecord r = Record(OPTION_NUMBER_NONE, PathOf({Bbs(2, "SATA HDD")}), u"HDD", U16Array({2}));
  BootLoadOption(&r);
  EXPECT_EQ(r.Status, EFI_UNSUPPORTED);
  // BootCurrent is already written when the missing handler is noticed, and it stays in place
  // after the refusal.
  EXPECT_TRUE(Get(u"BootCurrent").has_value());

  KzLegacyBootHandler = LegacyHandler;
  r.Status = EFI_SUCCESS;
  BootLoadOption(&r);
  EXPECT_EQ(gLegacySeen, &r);
  EXPECT_TRUE(Get(u"BootCurrent").has_value());  // stays after a returned legacy boot
  EXPECT_TRUE(gWatchdog.empty());
  FreeLoadOption(&r);
}

TEST_F(LaunchBootTest, FailedVariableWriteIsReportedWithItsData) {
  const UINT8 data[3] = {0xA1, 0xB2, 0xC3};
  V().FailWrite(1, EFI_WRITE_PROTECTED);
  EXPECT_EQ(SetVariableReportingErrors(u"Xy", &kKz, 7, sizeof(data), data), EFI_WRITE_PROTECTED);
  ASSERT_EQ(ReportedCodes().size(), 1u);
  const ReportedCode &c = ReportedCodes()[0];
  EXPECT_EQ(c.Type, 2u);
  EXPECT_EQ(c.Value, KZ_STATUS_SET_VARIABLE_ERROR);
  // The record is a 20-byte header, a 48-byte body, the name with its terminator and then the
  // data. "Xy" takes 3 * 2 = 6 bytes, so the name starts at 20 + 48 = 68 and the three data bytes
  // at 74.
  const size_t nameSize = 6, body = 48;
  ASSERT_EQ(c.Data.size(), 20 + body + nameSize + 3);
  EXPECT_EQ(Get16(c.Data, 0), 20);
  EXPECT_EQ(Get16(c.Data, 2), body + nameSize + 3);
  EXPECT_EQ(std::memcmp(&c.Data[4], &gEdkiiStatusCodeDataTypeVariableGuid, 16), 0);
  EXPECT_EQ(std::memcmp(&c.Data[20], &kKz, 16), 0);
  EXPECT_EQ(Get32(c.Data, 36), nameSize);
  EXPECT_EQ(Get32(c.Data, 44), 3u);
  // The 64-bit status is compared in two halves, because its error bit lies in the upper one.
  EXPECT_EQ(Get32(c.Data, 52), static_cast<uint32_t>(EFI_WRITE_PROTECTED));
  EXPECT_EQ(Get32(c.Data, 56), static_cast<uint32_t>(EFI_WRITE_PROTECTED >> 32));
  EXPECT_EQ(Get32(c.Data, 60), 7u);
  EXPECT_EQ(Bytes(c.Data.begin() + 68, c.Data.end()), (Bytes{'X', 0, 'y', 0, 0, 0, 0xA1, 0xB2, 0xC3}));

  // Larger than the stack record: sent from pool, nothing left behind.
  Bytes big(600, 0x5A);
  V().FailWrite(1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(SetVariableReportingErrors(u"Big", &kKz, 7, big.size(), big.data()), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(ReportedCodes().size(), 2u);
  EXPECT_EQ(ReportedCodes()[1].Data.size(), 20 + body + 8 + big.size());

  // The record's size field is 16 bits: the largest record it can describe is sent, one byte
  // more is not.
  const size_t fits = 0xFFFF - body - 8;
  // Both limits of the fake store are raised well above the 65480 bytes written below.
  V().MaxVariableSize = 0x20000;
  V().MaxStorage = 0x40000;
  for (size_t size : {fits, fits + 1}) {
    Bytes huge(size, 0x33);
    const size_t before = ReportedCodes().size();
    // Armed again before each call that is meant to fail; the successful write at the end shows
    // that no fault is left over.
    V().FailWrite(1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(SetVariableReportingErrors(u"Big", &kKz, 7, huge.size(), huge.data()), EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(ReportedCodes().size(), before + (size == fits ? 1 : 0));
    if (size == fits) EXPECT_EQ(Get16(ReportedCodes().back().Data, 2), 0xFFFF);
  }
  // Drops the record of the largest write, so the final count is again compared with 2.
  ReportedCodes().resize(2);

  // Success reports nothing.
  EXPECT_EQ(SetVariableReportingErrors(u"Ok", &kKz, 7, sizeof(data), data), EFI_SUCCESS);
  EXPECT_EQ(ReportedCodes().size(), 2u);
}

}  // namespace
