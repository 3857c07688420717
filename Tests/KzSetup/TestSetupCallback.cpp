// KzSetup's Callback and its question handlers, against the machine's own HII, a form browser
// holding pending copies, and recording stand-ins for the Setup services (or the platform's
// real registry where a test says so).
#include "SetupPlatformFake.h"

#include "Kz/SetupServices.h"
#include "KzSetup/Forms/FormIds.h"
#include "Pi/Pcd.h"
#include "Uefi/FormBrowserEx.h"
#include "Uefi/GraphicsOutput.h"
#include "Uefi/Hii.h"

namespace setuptest {
namespace {

using kzhost::EndReason;
using kzhost::Machine;

// ---- recording stand-ins; one test at a time, so plain statics

struct Recorder {
  // Holds the numbers 1 to 4, telling which member of the defaults protocol was called, in call
  // order.
  std::vector<int> DefaultsCalls;
  // Starts true and can only turn false, so one check at the end of a test covers every request
  // made during it, even after DefaultsCalls has been cleared.
  bool DefaultsRequestOk = true;
  std::optional<BOOLEAN> SaveAnswer;  // absent: no save service
  std::vector<int> SaveCalls;
  std::vector<BOOLEAN> Settles;
  std::vector<std::pair<UINTN, BOOLEAN>> PcdSets;
  // Shared by the fake images and the test's own question handlers, so it shows the order in which
  // they ran.
  std::vector<std::string> Started;
  Bytes BiosUpdateOptions;
};
// The service functions are plain function pointers without a context argument, so what they
// record has to be reachable globally. SetUp replaces the contents before each test.
Recorder &R() {
  static Recorder r;
  return r;
}

// All four members of the defaults protocol end here. A wrong request only clears the flag and the
// answer stays EFI_SUCCESS, so the handler carries on as usual and the test reports the mistake
// afterwards. The null checks come first because the later conditions read through the pointers.
EFI_STATUS Defaults(int op, KzSetupDefaultsRequest *q) {
  R().DefaultsCalls.push_back(op);
  if (q == nullptr || q->Kind != 1 || q->Block == nullptr || q->Block->Value != 4) R().DefaultsRequestOk = false;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Def1(KzSetupDefaultsRequest *q) { return Defaults(1, q); }
EFI_STATUS EFIAPI Def2(KzSetupDefaultsRequest *q) { return Defaults(2, q); }
EFI_STATUS EFIAPI Def3(KzSetupDefaultsRequest *q) { return Defaults(3, q); }
EFI_STATUS EFIAPI Def4(KzSetupDefaultsRequest *q) { return Defaults(4, q); }
// Reads SaveAnswer without checking it, so the save protocol may be installed only when an answer
// has been set. Both places that install it test for that.
BOOLEAN EFIAPI Save1() {
  R().SaveCalls.push_back(1);
  return *R().SaveAnswer;
}
BOOLEAN EFIAPI Save2() {
  R().SaveCalls.push_back(2);
  return *R().SaveAnswer;
}
VOID EFIAPI Settle(BOOLEAN commit) { R().Settles.push_back(commit); }
EFI_STATUS EFIAPI PcdSetBool(UINTN token, BOOLEAN v) {
  R().PcdSets.push_back({token, v});
  return EFI_SUCCESS;
}

class SetupCallback : public ::testing::Test {
 protected:
  Machine m;
  void SetUp() override {
    // KzSetup's form sets and the platform's Setup services live until the end of boot.
    m.KeepsPublished("KzSetup");
    m.KeepsPublished("SetupPlatform");
    // These three objects are static and outlive the fixture. Without the reset, a test would see
    // the calls, pending copies and registrations of the one before it.
    R() = Recorder{};
    Browser() = BrowserCopies{};
    Registry() = CallbackRegistry{};
    m.RegisterFakeImage("Diagnostics", gKzDiagnosticsFileGuid, kzhost::ImageKind::Application,
                        [](kzhost::FakeImageContext &) {
                          R().Started.push_back("Diagnostics");
                          return EFI_SUCCESS;
                        });
    m.RegisterFakeImage("BiosUpdate", gKzBiosUpdateFileGuid, kzhost::ImageKind::Application,
                        [](kzhost::FakeImageContext &c) {
                          R().Started.push_back("BiosUpdate");
                          // Keeps the load options the handler passed, so that a test can compare
                          // them byte for byte after the image has returned.
                          R().BiosUpdateOptions = c.LoadOptions;
                          return EFI_SUCCESS;
                        });
  }
  // What the driver publishes at load lives on; anything a handler allocates must not.
  size_t published = 0;
  // Compares against the count that Load took right after the driver started. A handler that
  // allocates pool must therefore free it on its error paths too.
  void TearDown() override { EXPECT_EQ(m.LeakedPool("KzSetup").size(), published) << "a handler leaked pool"; }

  // Installs the recording services. SaveAnswer decides whether a save protocol exists at all, so
  // a test has to set it before this call.
  void ProvideServices() {
    m.ProvideService(KzSetupDefaultsProtocol{Def1, Def2, Def3, Def4});
    if (R().SaveAnswer) m.ProvideService(KzSetupSaveProtocol{Save1, Save2});
    KzPasswordServiceProtocol pw{};
    pw.SettlePasswords = Settle;
    m.ProvideService(pw);
    PCD_PROTOCOL pcd{};
    pcd.SetBool = PcdSetBool;
    m.ProvideService(pcd);
    ProvideBrowser(m);
  }
  // Loads KzSetup; the settings may change unless the test locks them.
  void Load(bool unlocked = true) {
    ASSERT_EQ(m.Run("KzSetup").Status, EFI_SUCCESS);
    // Taken after the driver has run and before any callback, so that only allocations made by
    // callbacks count as leaks. A test that loads the driver again takes a new baseline.
    published = m.LeakedPool("KzSetup").size();
    // The first byte is the permission to change settings. With Load(false) this write does not
    // happen, and the defaults handlers then answer EFI_ACCESS_DENIED.
    if (unlocked) m.Variables().Set(u"SetupMiscMemFlags", gKzVariableGuid, KZ_VAR_BS_RT, {1, 0, 0, 0, 0});
  }
  // Calls the driver as a form browser would. Four handles carry the protocol, and the first one
  // is used whatever the question. The value passed is zero and the returned request is dropped,
  // so tests judge a handler by its status and its effects on the machine.
  EFI_STATUS Callback(UINT16 qid, EFI_BROWSER_ACTION action = EFI_BROWSER_ACTION_CHANGED,
                      UINT8 type = EFI_IFR_TYPE_BOOLEAN) {
    auto hs = m.HandlesWith(ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value);
    EXPECT_EQ(hs.size(), 4u);
    auto *a = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(
        m.GetProtocol(hs.front(), ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value));
    EFI_BROWSER_ACTION_REQUEST req = 0;
    EFI_IFR_TYPE_VALUE value{};
    return a->Callback(a, action, qid, type, &value, &req);
  }
  // Runs the callback as a scenario so a reset ends it as on the machine.
  kzhost::RunResult CallbackScenario(UINT16 qid) {
    // Needed for rows that reset: the result's How tells a reset from a normal return, and Status
    // carries the callback's answer when it did return.
    return m.RunScenario([&] { return Callback(qid); });
  }
};

// ---- dispatch

TEST_F(SetupCallback, RegistersTheTwentySixRowsOnceInTableOrder) {
  ProvideRegistry(m);
  Load();
  EXPECT_TRUE(Registry().Registered.empty()) << "registration waits for the first callback";
  // This call serves two purposes: an id nobody handles is answered with success, and being the
  // first callback, it triggers the registration checked below.
  EXPECT_EQ(Callback(1), EFI_SUCCESS) << "an id without handlers";
  const std::vector<UINT64> order = {4097, 4098, 4099,  4100,  4101,  8220, 8221, 4102, 4103, 8192, 8197, 8231, 8232,
                                     8213, 8212, 12289, 61441, 12290, 4104, 4105, 4106, 4107, 4108, 4109, 4110, 12312};
  // The order is compared as it stands, without sorting: 8213 comes before 8212, and 61441 stands
  // between 12289 and 12290. Moving a row in the driver's table means changing the list above.
  std::vector<UINT64> got;
  for (auto &[i, h] : Registry().Registered) got.push_back(i);
  EXPECT_EQ(got, order);
  // Several questions may share one handler, so a handler can serve more than one id.
  EXPECT_EQ(Registry().First(8220), Registry().First(8221));
  EXPECT_EQ(Registry().First(4106), Registry().First(4110));
  Callback(1);
  EXPECT_EQ(Registry().Registered.size(), 26u) << "registered once";
}

TEST_F(SetupCallback, ARegistryThatArrivesLaterIsUsedThen) {
  Load();
  // Without a registry the callback fails with EFI_NOT_FOUND. The driver must not remember that
  // failure, because the same call has to work once the registry is there.
  EXPECT_EQ(Callback(kKzQidOptionRomLaunchPolicy), EFI_NOT_FOUND);
  m.ExtCmos[0x6B] = 0xFF;
  ProvideRegistry(m);
  EXPECT_EQ(Callback(kKzQidOptionRomLaunchPolicy), EFI_SUCCESS);
  EXPECT_EQ(Registry().Registered.size(), 26u);
  // The handler clears bit 0 and keeps the other seven: 0xFF becomes 0xFE.
  EXPECT_EQ(m.ExtCmos[0x6B], 0xFE);
}

EFI_STATUS EFIAPI First(SetupCallbackRecord *) {
  R().Started.push_back("first");
  // Differs from the status of Second, so the test can tell whose answer came back. An error here
  // must not keep the next handler from running.
  return EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI Second(SetupCallbackRecord *rec) {
  R().Started.push_back("second " + std::to_string(rec->QuestionId));
  return EFI_WRITE_PROTECTED;
}

// The platform's own registry: every handler of an id runs in registration order, the last
// status is the answer, and the next callback walks them from the start again.
TEST_F(SetupCallback, SeveralHandlersForOneIdRunInOrderAndTheLastStatusCounts) {
  ASSERT_EQ(m.Run("SetupPlatform").Status, EFI_SUCCESS);
  Load();
  auto *reg = static_cast<KzSetupCallbackRegistryProtocol *>(
      m.GetProtocol(m.HandlesWith(gKzSetupCallbackRegistryProtocolGuid).front(), gKzSetupCallbackRegistryProtocolGuid));
  // The registration for 4243 lies between the two for 4242, so the walk has to pick out handlers
  // by id and cannot rely on them being neighbours.
  reg->Register(4242, First);
  reg->Register(4243, First);
  reg->Register(4242, Second);
  EXPECT_EQ(Callback(4242), EFI_WRITE_PROTECTED);
  // The second round must start again with First. A position left at the end of the list would
  // lose a handler or the status.
  EXPECT_EQ(Callback(4242), EFI_WRITE_PROTECTED);
  EXPECT_EQ(R().Started, (std::vector<std::string>{"first", "second 4242", "first", "second 4242"}));
  // With First as its only handler, 4243 answers with the very error that Second's status replaced
  // for 4242.
  EXPECT_EQ(Callback(4243), EFI_DEVICE_ERROR);
  EXPECT_EQ(Callback(4244), EFI_SUCCESS);
}

TEST_F(SetupCallback, TheTextModeSwitchTurnsEveryCallbackOff) {
  ProvideRegistry(m);
  Load();
  struct Case {
    std::optional<Bytes> Var;
    EFI_STATUS Want;
    bool Runs;
  };
  const Case cases[] = {
      {Bytes{1}, EFI_UNSUPPORTED, false}, {Bytes{0}, EFI_SUCCESS, true}, {std::nullopt, EFI_SUCCESS, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Var ? int((*c.Var)[0]) : -1);
    // Removes what the previous case stored, so that the last case really runs with the variable
    // absent.
    m.Variables().Remove(u"KZ_IsTextModeUefiDriver", gKzVariableGuid);
    if (c.Var) m.Variables().Set(u"KZ_IsTextModeUefiDriver", gKzVariableGuid, KZ_VAR_NV_BS_RT, *c.Var);
    // Set again for each case because the handler changes it: 0x81 becomes 0x80 when the handler
    // runs and stays 0x81 when the switch is on.
    m.ExtCmos[0x6B] = 0x81;
    EXPECT_EQ(Callback(kKzQidOptionRomLaunchPolicy), c.Want);
    EXPECT_EQ(m.ExtCmos[0x6B], c.Runs ? 0x80 : 0x81);
  }
  EXPECT_EQ(Registry().Registered.size(), 26u) << "registration happens before the switch is read";
}

// Opening a form calls every interactive question: nothing may start or reset then.
TEST_F(SetupCallback, OnlyAChangedValueRunsTheHandlers) {
  ProvideRegistry(m);
  ProvideServices();
  Load();
  for (EFI_BROWSER_ACTION action : {EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE,
                                    EFI_BROWSER_ACTION_CHANGING, EFI_BROWSER_ACTION_FORM_CLOSE}) {
    SCOPED_TRACE(action);
    // One question for each harmful effect: starting an image, applying defaults, and resetting.
    // The checks after the loops look for each of these.
    for (UINT16 qid : {kKzQidSystemDiagnostics, kKzQidApplyFactoryDefaultsYes, kKzQidIgnoreChangesYes})
      EXPECT_EQ(Callback(qid, action), EFI_UNSUPPORTED);
  }
  EXPECT_TRUE(R().Started.empty());
  EXPECT_TRUE(R().DefaultsCalls.empty());
  EXPECT_TRUE(m.Resets().empty());
}

// A link with the callback flag is called before it is followed and never after: that call is
// the one that acts (any handler may serve a link). Other questions still wait for the change.
TEST_F(SetupCallback, ALinkActsWhenItIsAboutToBeFollowed) {
  ProvideRegistry(m);
  ProvideServices();
  Load();
  // The same action is refused two lines further on for a question of type EFI_IFR_TYPE_ACTION, so
  // the decision depends on action and question type together.
  EXPECT_EQ(Callback(kKzQidSaveCustomDefaultsYes, EFI_BROWSER_ACTION_CHANGING, EFI_IFR_TYPE_REF), EFI_SUCCESS);
  EXPECT_EQ(R().DefaultsCalls, std::vector<int>{3});
  EXPECT_EQ(Callback(kKzQidSystemDiagnostics, EFI_BROWSER_ACTION_CHANGING, EFI_IFR_TYPE_ACTION), EFI_UNSUPPORTED);
  // A link acts only on EFI_BROWSER_ACTION_CHANGING; merely retrieving its value must not save
  // anything. The final check still finds the single call from above.
  EXPECT_EQ(Callback(kKzQidSaveCustomDefaultsYes, EFI_BROWSER_ACTION_RETRIEVE, EFI_IFR_TYPE_REF), EFI_UNSUPPORTED);
  EXPECT_TRUE(R().Started.empty());
  EXPECT_EQ(R().DefaultsCalls, std::vector<int>{3});
}

TEST_F(SetupCallback, EveryHandlerRefusesANullRecordAndAForeignId) {
  ProvideRegistry(m);
  Load();
  // Fills the registry, since the handlers are registered only at the first callback. The loop
  // then calls them directly, past the dispatch that would normally match the id.
  Callback(1);
  for (auto &[id, h] : Registry().Registered) {
    SCOPED_TRACE(id);
    EXPECT_EQ(h(nullptr), EFI_INVALID_PARAMETER);
    SetupCallbackRecord rec{};
    rec.QuestionId = 1;
    // No row uses id 1, so each handler has to compare the record's id with its own and not rely
    // on the registry having chosen correctly.
    EXPECT_EQ(h(&rec), EFI_INVALID_PARAMETER);
  }
}

// ---- the rows

TEST_F(SetupCallback, DiagnosticsRunsInTheLargestModeAndComesBackIn1024x768) {
  ProvideRegistry(m);
  // The largest mode sits in the middle of the list, at index 1, so taking the first or the last
  // mode would fail. The display starts in mode 0, which is 1024x768.
  auto gfx = m.AddGraphics("PciRoot(0x0)/Pci(0x2,0x0)", {{1024, 768}, {1920, 1080}, {800, 600}}, 0);
  const EFI_GUID &gop = ProtocolGuidOf<EFI_GRAPHICS_OUTPUT_PROTOCOL>::Value;
  // Puts the same interface on the console output handle, so mode changes made through that handle
  // are recorded in gfx as well.
  m.InstallProtocol(m.SystemTable()->ConsoleOutHandle, gop, m.GetProtocol(gfx->Handle(), gop));
  Load();
  EXPECT_EQ(Callback(kKzQidSystemDiagnostics), EFI_SUCCESS);
  EXPECT_EQ(R().Started, std::vector<std::string>{"Diagnostics"});
  // Mode 1 is set before the application and mode 0 afterwards: two changes in all, with 800x600
  // never tried.
  EXPECT_EQ(gfx->ModeChanges, (std::vector<UINT32>{1, 0}));
}

TEST_F(SetupCallback, BiosUpdateGetsItsLoadOptions) {
  ProvideRegistry(m);
  Load();
  EXPECT_EQ(Callback(kKzQidUpdateBiosLocalMedia), EFI_SUCCESS);
  // The options are 24 bytes long, with 0x17 first and zeros after it. Comparing the whole block
  // catches a wrong length or stray bytes as well.
  Bytes want(24, 0);
  want[0] = 0x17;
  EXPECT_EQ(R().BiosUpdateOptions, want);
}

TEST_F(SetupCallback, DefaultsRowsCallTheServiceAndResetCold) {
  ProvideRegistry(m);
  ProvideServices();
  Load();
  struct Case {
    UINT16 Qid;
    int Op;
  };
  for (Case c : {Case{kKzQidApplyFactoryDefaultsYes, 1}, Case{kKzQidApplyCustomDefaultsYes, 2}}) {
    SCOPED_TRACE(c.Qid);
    R().DefaultsCalls.clear();
    const size_t resets = m.Resets().size();
    EXPECT_EQ(CallbackScenario(c.Qid).How, EndReason::Reset);
    EXPECT_EQ(R().DefaultsCalls, std::vector<int>{c.Op});
    // Stops the test here if no reset was recorded, since the next line reads the last entry.
    ASSERT_EQ(m.Resets().size(), resets + 1);
    EXPECT_EQ(m.Resets().back().Type, EfiResetCold);
  }
  // The flag is not cleared between the two rows, so this one check covers both requests.
  EXPECT_TRUE(R().DefaultsRequestOk);
}

TEST_F(SetupCallback, DefaultsWaitForTheAdministratorPassword) {
  ProvideRegistry(m);
  ProvideServices();
  Load(/*unlocked=*/false);
  // The refusal has to come before the service is called and before the reset, as the empty lists
  // below confirm. Both services are installed, so the lock alone accounts for the answer.
  EXPECT_EQ(Callback(kKzQidApplyFactoryDefaultsYes), EFI_ACCESS_DENIED);
  EXPECT_EQ(Callback(kKzQidApplyCustomDefaultsYes), EFI_ACCESS_DENIED);
  EXPECT_TRUE(R().DefaultsCalls.empty());
  EXPECT_TRUE(m.Resets().empty());
}

TEST_F(SetupCallback, IgnoreChangesSettlesPasswordsResetsAndWritesNothing) {
  ProvideRegistry(m);
  ProvideServices();
  Load();
  // Counted after Load, which itself writes the flags variable to unlock the settings.
  const size_t writes = m.Variables().TotalWrites();
  EXPECT_EQ(CallbackScenario(kKzQidIgnoreChangesYes).How, EndReason::Reset);
  // One call with FALSE: the passwords are settled without being committed, and this happens
  // before the reset ends the callback.
  EXPECT_EQ(R().Settles, std::vector<BOOLEAN>{FALSE});
  EXPECT_EQ(m.Variables().TotalWrites(), writes);
}

struct SaveCase {
  UINT16 Qid;
  std::optional<BOOLEAN> Answer;  // absent: no save service
  // The member of the save protocol that must be called, 1 or 2; 0 means that no call is expected.
  int Op;
  bool Resets;
};
class SetupSaveRows : public SetupCallback, public ::testing::WithParamInterface<SaveCase> {};

// Runs once per row below. A missing save service and a FALSE answer both end the same way: the
// callback returns EFI_SUCCESS and the machine is not reset.
TEST_P(SetupSaveRows, ResetOnlyWhenTheSaveServiceSaysSo) {
  const SaveCase &c = GetParam();
  R().SaveAnswer = c.Answer;
  ProvideRegistry(m);
  if (c.Answer) m.ProvideService(KzSetupSaveProtocol{Save1, Save2});
  Load();
  // 0x6C and 0x6E get a marker so that clearing them can be seen. 0x6D is left at the machine's
  // initial zero.
  m.ExtCmos[0x6C] = m.ExtCmos[0x6E] = 0x55;
  auto run = CallbackScenario(c.Qid);
  EXPECT_EQ(run.How, c.Resets ? EndReason::Reset : EndReason::Returned);
  if (!c.Resets) EXPECT_EQ(run.Status, EFI_SUCCESS);
  EXPECT_EQ(R().SaveCalls, c.Op ? std::vector<int>{c.Op} : std::vector<int>{});
  // Only Option ROM management leaves a request in CMOS, and only when the save succeeded. With
  // TRUE, bytes 0x6C to 0x6E end as 0, 0x0D, 0; with FALSE or no service they stay 0x55, 0, 0x55.
  const bool request = c.Qid == kKzQidOptionRomManagement && c.Resets;
  EXPECT_EQ(m.ExtCmos[0x6D], request ? 0x0D : 0);
  EXPECT_EQ(m.ExtCmos[0x6C], request ? 0 : 0x55);
  EXPECT_EQ(m.ExtCmos[0x6E], request ? 0 : 0x55);
}

// Save Changes and Exit uses the first member of the save protocol; unlocking the ME and Option
// ROM management use the second.
INSTANTIATE_TEST_SUITE_P(Rows, SetupSaveRows,
                         ::testing::Values(SaveCase{kKzQidSaveChangesAndExit, TRUE, 1, true},
                                           SaveCase{kKzQidSaveChangesAndExit, FALSE, 1, false},
                                           SaveCase{kKzQidSaveChangesAndExit, std::nullopt, 0, false},
                                           SaveCase{kKzQidUnlockMeYes, TRUE, 2, true},
                                           SaveCase{kKzQidUnlockMeYes, FALSE, 2, false},
                                           SaveCase{kKzQidOptionRomManagement, TRUE, 2, true},
                                           SaveCase{kKzQidOptionRomManagement, FALSE, 2, false},
                                           SaveCase{kKzQidOptionRomManagement, std::nullopt, 0, false}));

TEST_F(SetupCallback, FastBootMirrorsThePendingSettingIntoCmosAndThePcd) {
  ProvideRegistry(m);
  ProvideServices();
  Load();
  struct Case {
    uint8_t Byte2;
    uint8_t CmosBefore, CmosAfter;
    BOOLEAN Pcd;
  };
  // The setting is byte 2 of the store, and only the value 1 counts as on: 2 clears the CMOS bit
  // and sends FALSE. Just bit 0 changes, so 0x80 becomes 0x81 and bit 7 is kept.
  for (Case c : {Case{1, 0x80, 0x81, TRUE}, Case{0, 0x81, 0x80, FALSE}, Case{2, 0x01, 0x00, FALSE}}) {
    SCOPED_TRACE(int(c.Byte2));
    R().PcdSets.clear();
    Browser().Pending[u"KZ_BootOptions"] = {0, 0, c.Byte2, 0, 0, 0};
    m.ExtCmos[0x6B] = c.CmosBefore;
    EXPECT_EQ(Callback(kKzQidFastBoot), EFI_SUCCESS);
    EXPECT_EQ(m.ExtCmos[0x6B], c.CmosAfter);
    EXPECT_EQ(R().PcdSets, (std::vector<std::pair<UINTN, BOOLEAN>>{{274, c.Pcd}}));
  }
  Browser().Pending.clear();
  m.ExtCmos[0x6B] = 0x81;
  // Without a pending copy there is no value to mirror, so the handler has to stop before it
  // touches CMOS.
  EXPECT_EQ(Callback(kKzQidFastBoot), EFI_NOT_FOUND) << "no pending copy";
  EXPECT_EQ(m.ExtCmos[0x6B], 0x81);
}

// The platform's SMM stand-in stores what RouteConfig sends it; after FactoryConfig the browser's
// copy of TpmOptions takes the store's first bytes.
TEST_F(SetupCallback, TheSmmStandInStoresTheFactoryStoresRouteConfigSends) {
  ASSERT_EQ(m.Run("SetupPlatform").Status, EFI_SUCCESS);
  ProvideServices();
  Load();
  // Six bytes are stored while the browser's copy holds four. The handler must keep to the size of
  // the copy, so only 1, 2, 3, 4 arrive there.
  m.Variables().Set(u"TpmOptions", gKzVariableGuid, KZ_VAR_NV_BS_RT, Bytes{1, 2, 3, 4, 5, 6});
  Browser().Pending[u"TpmOptions"] = Bytes(4, 0);
  const EFI_HII_CONFIG_ACCESS_PROTOCOL *main = nullptr;
  for (EFI_HANDLE h : m.HandlesWith(ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value)) {
    auto *a = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(
        m.GetProtocol(h, ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value));
    const std::u16string probe = ConfigHeader(gKzFactoryVariableGuid, u"BuildId", u"&OFFSET=0&WIDTH=1&VALUE=00");
    const CHAR16 *progress = nullptr;
    // Offers the store to each form set; EFI_NOT_FOUND means that the form set does not declare
    // it. The probe's value is zero, so even if it is stored, the contents expected below still
    // hold.
    if (a->RouteConfig(a, probe.c_str(), &progress) != EFI_NOT_FOUND) main = a;
  }
  ASSERT_NE(main, nullptr) << "no form set serves BuildId";
  struct Case {
    const char16_t *Name;
    size_t Size;
  };
  for (Case c : {Case{u"BuildId", 112}, Case{u"FactoryConfig", 500}}) {
    SCOPED_TRACE(kzhost::Narrow(c.Name));
    // Counted inside the loop, after the probing and after the previous case, so the difference is
    // what this one call writes.
    const size_t writes = m.Variables().TotalWrites();
    const std::u16string config = ConfigHeader(gKzFactoryVariableGuid, c.Name, u"&OFFSET=2&WIDTH=1&VALUE=5a");
    const CHAR16 *progress = nullptr;
    EXPECT_EQ(main->RouteConfig(main, config.c_str(), &progress), EFI_SUCCESS);
    // The text sets just one byte, at offset 2, yet the whole store must be written at its full
    // size, 112 or 500 bytes, with zeros everywhere else.
    Bytes want(c.Size, 0);
    want[2] = 0x5A;
    EXPECT_EQ(m.Variables().Get(c.Name, gKzFactoryVariableGuid), std::optional<Bytes>(want));
    EXPECT_EQ(m.Variables().Attributes(c.Name, gKzFactoryVariableGuid), std::optional<UINT32>(KZ_VAR_NV_BS_RT));
    EXPECT_EQ(m.Variables().TotalWrites(), writes + 1) << "one write, the handler's";
  }
  EXPECT_EQ(Browser().Pending[u"TpmOptions"], (Bytes{1, 2, 3, 4}));
}

// ---- through the platform's own services

// The defaults service end to end: factory defaults from the IFR defaults; "Save Custom
// Defaults" snapshots the browser's copy, which "Apply Custom Defaults" later brings back.
TEST_F(SetupCallback, CustomAndFactoryDefaultsThroughThePlatformService) {
  ASSERT_EQ(m.Run("SetupPlatform").Status, EFI_SUCCESS);
  ProvideBrowser(m);
  Load();
  auto boot = [&] { return m.Variables().Get(u"KZ_BootOptions", gKzVariableGuid).value_or(Bytes{}); };
  // Fills all six bytes with a value unlike the expected default, so the 1 found in byte 0
  // afterwards must come from applying the defaults.
  m.Variables().Set(u"KZ_BootOptions", gKzVariableGuid, KZ_VAR_NV_BS_RT, Bytes(6, 0x09));
  ASSERT_EQ(CallbackScenario(kKzQidApplyFactoryDefaultsYes).How, EndReason::Reset);
  const Bytes factory = boot();
  ASSERT_EQ(factory.size(), 6u);
  EXPECT_EQ(factory[0], 1) << "network boot defaults on";

  Bytes custom = factory;
  custom[0] = 0;
  // The change exists only in the browser's copy, not in the variable. A snapshot that holds it
  // therefore proves where the data was taken from.
  Browser().Pending[u"KZ_BootOptions"] = custom;
  EXPECT_EQ(Callback(kKzQidSaveCustomDefaultsYes, EFI_BROWSER_ACTION_CHANGED, EFI_IFR_TYPE_ACTION), EFI_SUCCESS);
  EXPECT_EQ(m.Variables().Get(u"KZ_BootOptions_CUSTOM_BS", gKzVariableGuid), std::optional<Bytes>(custom));
  EXPECT_EQ(boot(), factory) << "saving custom defaults changes no store";

  Bytes later = factory;
  // Byte 0 keeps its default of 1 here, so it can become 0 again only when the snapshot is
  // applied.
  later[2] = 1;
  m.Variables().Set(u"KZ_BootOptions", gKzVariableGuid, KZ_VAR_NV_BS_RT, later);
  m.PowerCycle();  // the custom defaults outlive a reset
  ASSERT_EQ(m.Run("SetupPlatform").Status, EFI_SUCCESS);
  // Both drivers are started again after the power cycle. Load also has to unlock the settings
  // again, because the flags variable is volatile and does not survive.
  Load();
  ASSERT_EQ(CallbackScenario(kKzQidApplyCustomDefaultsYes).How, EndReason::Reset);
  EXPECT_EQ(boot(), custom);
  ASSERT_EQ(CallbackScenario(kKzQidApplyFactoryDefaultsYes).How, EndReason::Reset);
  EXPECT_EQ(boot(), factory);
}

// A store the browser holds no copy of (its form set is not open) is snapshot from the variable;
// one that cannot be read for another reason than absence leaves every snapshot unwritten.
TEST_F(SetupCallback, CustomDefaultsOfAFormSetTheBrowserDoesNotHold) {
  ProvideRegistry(m);
  ProvideServices();
  Load();
  const Bytes stored{0, 1, 0, 0, 1, 1};
  m.Variables().Set(u"KZ_BootOptions", gKzVariableGuid, KZ_VAR_NV_BS_RT, stored);
  Browser().Pending[u"KZ_SecurityOptions"] = Bytes(15, 0x22);
  // One unreadable store is enough to spoil the save. Neither of the two that can be read may get
  // a snapshot, so reading has to be finished before any snapshot is kept.
  m.Variables().FailRead(u"KZ_DeviceOptions", gKzVariableGuid, EFI_DEVICE_ERROR);
  // The callback answers EFI_SUCCESS even though nothing was saved. The failure shows only in the
  // missing snapshots and in the defaults service not being called.
  EXPECT_EQ(Callback(kKzQidSaveCustomDefaultsYes), EFI_SUCCESS);
  EXPECT_FALSE(m.Variables().Exists(u"KZ_BootOptions_CUSTOM_BS", gKzVariableGuid));
  EXPECT_FALSE(m.Variables().Exists(u"KZ_SecurityOptions_CUSTOM_BS", gKzVariableGuid));
  EXPECT_TRUE(R().DefaultsCalls.empty()) << "a failed save is not reported as saved";

  m.Variables().ClearFaults();
  EXPECT_EQ(Callback(kKzQidSaveCustomDefaultsYes), EFI_SUCCESS);
  EXPECT_EQ(m.Variables().Get(u"KZ_BootOptions_CUSTOM_BS", gKzVariableGuid), std::optional<Bytes>(stored));
  // For this store the browser's pending copy is the source, while KZ_BootOptions, which has no
  // copy, comes from the variable. One save can mix the two.
  EXPECT_EQ(m.Variables().Get(u"KZ_SecurityOptions_CUSTOM_BS", gKzVariableGuid), std::optional<Bytes>(Bytes(15, 0x22)));
  EXPECT_EQ(R().DefaultsCalls, std::vector<int>{3});
}

struct BrowserExtension {
  std::vector<std::pair<UINT32, UINT16>> Actions;
  std::vector<KZ_BROWSER_SETTING_SCOPE> Scopes;
  EFI_STATUS Answer = EFI_SUCCESS;
};
// The protocol functions take no context, so they reach the running test's recorder through this
// pointer. It must be set before the save service calls them.
BrowserExtension *gExtension;
EFI_STATUS EFIAPI ExtSetScope(KZ_BROWSER_SETTING_SCOPE scope) {
  gExtension->Scopes.push_back(scope);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ExtExecute(UINT32 action, UINT16 defaultId) {
  gExtension->Actions.push_back({action, defaultId});
  return gExtension->Answer;
}

// "Save Changes and Exit" through the platform's save service: the browser submits everything
// it holds, and only a submit that worked resets.
TEST_F(SetupCallback, SaveChangesThroughThePlatformService) {
  BrowserExtension ext;
  gExtension = &ext;
  ASSERT_EQ(m.Run("SetupPlatform").Status, EFI_SUCCESS);
  // The three members left null are not needed for a save: the service may use only the scope and
  // the execute calls.
  m.ProvideService(EDKII_FORM_BROWSER_EXTENSION2_PROTOCOL{KZ_FORM_BROWSER_EXTENSION2_VERSION, ExtSetScope, nullptr,
                                                          nullptr, nullptr, ExtExecute});
  Load();
  for (EFI_STATUS answer : {EFI_SUCCESS, EFI_DEVICE_ERROR}) {
    SCOPED_TRACE(answer);
    // Assigning a fresh value keeps the object at the same address, so gExtension stays valid
    // while the records of the previous round disappear.
    ext = BrowserExtension{};
    ext.Answer = answer;
    const size_t resets = m.Resets().size();
    auto run = CallbackScenario(kKzQidSaveChangesAndExit);
    EXPECT_EQ(run.How, answer == EFI_SUCCESS ? EndReason::Reset : EndReason::Returned);
    // A failed submit keeps the user in Setup: the callback returns EFI_SUCCESS, and the browser's
    // error is not passed on.
    if (answer != EFI_SUCCESS) EXPECT_EQ(run.Status, EFI_SUCCESS);
    EXPECT_EQ(m.Resets().size(), resets + (answer == EFI_SUCCESS ? 1 : 0));
    // The scope must be set to the system level once for each save, so that the submit covers
    // everything the browser holds and not only the current form.
    EXPECT_EQ(ext.Scopes, std::vector<KZ_BROWSER_SETTING_SCOPE>{KzBrowserSystemLevel});
    EXPECT_EQ(ext.Actions, (std::vector<std::pair<UINT32, UINT16>>{{KZ_BROWSER_ACTION_SUBMIT, 0}}));
  }
  // The recorder is a local variable, so the pointer must not outlive the test.
  gExtension = nullptr;
}

}  // namespace
}  // namespace setuptest
