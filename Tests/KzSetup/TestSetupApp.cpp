// The Setup application in the host machine over the real KzSetup (the model's own HII): which
// pages it sends to the browser, when it asks for the administrator password, the settings lock
// it leaves for the pages, and that it creates no store.
#include "SetupPlatformFake.h"

#include "Kz/MenuServices.h"
#include "Kz/StartupMenu.h"
#include "KzSetup/Forms/FormIds.h"
#include "Platform/Menu/MenuPlatform.h"

namespace setuptest {
namespace {

using kzhost::Machine;

struct Shown {
  EFI_GUID FormSet;
  EFI_FORM_ID Form;
  Bytes Flags;  // SetupMiscMemFlags while the page was up
};

struct AppWorld {
  std::vector<Shown> Pages;
  std::function<void(size_t Page)> WhileShown;  // what the user saves on a page
  bool AdminSet = false;
  EFI_STATUS Prompt = EFI_SUCCESS;
  int Prompts = 0;
};
AppWorld *gApp;

EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL *, EFI_HII_HANDLE *Handles, UINTN Count, EFI_GUID *FormSet,
                           EFI_FORM_ID Form, const EFI_SCREEN_DESCRIPTOR *, EFI_BROWSER_ACTION_REQUEST *Request) {
  EXPECT_EQ(Count, 1u);
  EXPECT_NE(Handles, nullptr);
  auto flags = Machine::Current().Variables().Get(u"SetupMiscMemFlags", gKzVariableGuid);
  gApp->Pages.push_back({FormSet ? *FormSet : EFI_GUID{}, Form, flags ? *flags : Bytes{}});
  if (Request) *Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (gApp->WhileShown) gApp->WhileShown(gApp->Pages.size() - 1);
  return EFI_SUCCESS;
}
BOOLEAN EFIAPI IsAdminPasswordSet() { return gApp->AdminSet; }
EFI_STATUS EFIAPI Authorize() { return EFI_UNSUPPORTED; }  // the application asks through the prompt
EFI_STATUS EFIAPI Prompt() {
  ++gApp->Prompts;
  return gApp->Prompt;
}

class SetupApp : public ::testing::Test {
 protected:
  Machine m;
  AppWorld w;
  void SetUp() override {
    gApp = &w;
    m.ProvideService(EFI_FORM_BROWSER2_PROTOCOL{SendForm, nullptr});
    KzAdminPasswordStoreProtocol store{};
    store.IsAdminPasswordSet = IsAdminPasswordSet;
    m.ProvideService(store);
    KzAdminAuthorizationProtocol auth{};
    auth.AuthorizeSetupAccess = Authorize;
    auth.PromptAdminPassword = Prompt;
    m.ProvideService(auth);
    m.KeepsPublished("KzSetup");  // its form sets live until the end of boot
    ASSERT_EQ(m.Run("KzSetup").Status, EFI_SUCCESS);
  }
  void TearDown() override { gApp = nullptr; }
  // Starts the application; Granted puts the Startup Menu's hand-over on its image handle.
  EFI_STATUS Run(const Bytes &options, bool granted = false) {
    EFI_HANDLE image = m.LoadModule("SetupApp", options);
    EXPECT_NE(image, nullptr);
    if (granted) m.InstallProtocol(image, gKzSetupAccessGrantedGuid, nullptr);
    EFI_STATUS status = m.Start(image).Status;
    m.ExpectNoLeaks("SetupApp");
    return status;
  }
};

TEST_F(SetupApp, CreatesNoStoreOnAFreshMachine) {
  const auto before = m.Variables().All();
  const size_t writes = m.Variables().TotalWrites();
  ASSERT_EQ(Run({'2'}), EFI_SUCCESS);
  ASSERT_EQ(w.Pages.size(), 4u);
  // Its one write is the lock for the pages, into the volatile flags KzSetup made.
  for (size_t i = writes; i < m.Variables().WriteLog().size(); ++i) {
    const auto &write = m.Variables().WriteLog()[i];
    EXPECT_EQ(kzhost::Narrow(write.Key.Name), "SetupMiscMemFlags");
    EXPECT_EQ(write.Attributes, KZ_VAR_BS_RT);
  }
  std::vector<std::string> names;
  for (const auto &[key, var] : m.Variables().All())
    if (!before.count(key)) names.push_back(kzhost::Narrow(key.Name));
  EXPECT_EQ(names, std::vector<std::string>{}) << "created by the Setup application";
}

// Opening Setup and leaving with "Ignore Changes and Exit": the pages' lock is the one write;
// the handler settles passwords without committing and resets.
TEST_F(SetupApp, IgnoreChangesAndExitWritesOnlyThePagesLock) {
  m.KeepsPublished("SetupPlatform");
  ASSERT_EQ(m.Run("SetupPlatform").Status, EFI_SUCCESS);
  const size_t writes = m.Variables().TotalWrites();
  w.WhileShown = [&](size_t page) {
    ASSERT_EQ(page, 0u) << "the reset ends Setup on its first page";
    EFI_HANDLE h = m.HandlesWith(ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value).front();
    auto *a = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(
        m.GetProtocol(h, ProtocolGuidOf<EFI_HII_CONFIG_ACCESS_PROTOCOL>::Value));
    EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EFI_IFR_TYPE_VALUE value{};
    a->Callback(a, EFI_BROWSER_ACTION_CHANGED, kKzQidIgnoreChangesYes, EFI_IFR_TYPE_ACTION, &value, &request);
  };
  EFI_HANDLE image = m.LoadModule("SetupApp", {'2'});
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(m.Start(image).How, kzhost::EndReason::Reset);
  ASSERT_EQ(m.Resets().size(), 1u);
  EXPECT_EQ(m.Resets()[0].Type, EfiResetCold);
  std::vector<std::string> names;
  for (size_t i = writes; i < m.Variables().WriteLog().size(); ++i)
    names.push_back(kzhost::Narrow(m.Variables().WriteLog()[i].Key.Name));
  EXPECT_EQ(names, std::vector<std::string>{"SetupMiscMemFlags"});
}

TEST_F(SetupApp, SystemInformationIsTheOnlyPageOfOption1) {
  w.AdminSet = true;
  ASSERT_EQ(Run({'1'}), EFI_SUCCESS);
  ASSERT_EQ(w.Pages.size(), 1u);
  EXPECT_TRUE(w.Pages[0].FormSet == gKzMainFormSetGuid);
  EXPECT_EQ(w.Pages[0].Form, 2);
  EXPECT_EQ(w.Prompts, 0) << "System Information asks for no password";
  EXPECT_EQ(w.Pages[0].Flags, (Bytes{0, 1, 0, 0, 0}));
  // The same from a shell command line ("SetupApp.efi 1").
  w.Pages.clear();
  ASSERT_EQ(Run(kzhost::Utf16Bytes(u"SetupApp.efi 1")), EFI_SUCCESS);
  EXPECT_EQ(w.Pages.size(), 1u);
}

TEST_F(SetupApp, AsksAtMostOnceAndOnlyWithoutTheHandOver) {
  const struct {
    const char *What;
    bool AdminSet, Granted;
    uint8_t Option;
    EFI_STATUS Prompt;
    int Prompts;
    uint8_t MayChange;
  } cases[] = {
      {"no password", false, false, '2', EFI_SUCCESS, 0, 1},
      {"handed over by the Startup Menu", true, true, '2', EFI_SECURITY_VIOLATION, 0, 1},
      {"started elsewhere, right password", true, false, '2', EFI_SUCCESS, 1, 1},
      {"started elsewhere, wrong password", true, false, '2', EFI_SECURITY_VIOLATION, 1, 0},
      {"System Information, handed over", true, true, '1', EFI_SECURITY_VIOLATION, 0, 1},
      {"System Information", true, false, '1', EFI_SUCCESS, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    w = AppWorld{};
    w.AdminSet = c.AdminSet;
    w.Prompt = c.Prompt;
    ASSERT_EQ(Run({c.Option}, c.Granted), EFI_SUCCESS);
    EXPECT_EQ(w.Prompts, c.Prompts);
    ASSERT_FALSE(w.Pages.empty());
    for (const Shown &p : w.Pages) EXPECT_EQ(p.Flags, (Bytes{c.MayChange, c.AdminSet, 0, 0, 0}));
    EXPECT_EQ(m.Variables().Attributes(u"SetupMiscMemFlags", gKzVariableGuid), std::optional<UINT32>(KZ_VAR_BS_RT));
  }
  EXPECT_TRUE(m.HandlesWith(gKzSetupAccessGrantedGuid).empty());
}

TEST_F(SetupApp, ANonVolatileCopyOfTheFlagsGivesWayToThisBoots) {
  // What an operating system could leave: an open lock that survives the reset.
  m.Variables().Remove(u"SetupMiscMemFlags", gKzVariableGuid);
  m.Variables().Set(u"SetupMiscMemFlags", gKzVariableGuid, KZ_VAR_NV_BS_RT, Bytes{1, 0, 0, 0, 0});
  w.AdminSet = true;
  w.Prompt = EFI_SECURITY_VIOLATION;
  ASSERT_EQ(Run({'2'}), EFI_SUCCESS);
  for (const Shown &p : w.Pages) EXPECT_EQ(p.Flags, (Bytes{0, 1, 0, 0, 0}));
  EXPECT_EQ(m.Variables().Attributes(u"SetupMiscMemFlags", gKzVariableGuid), std::optional<UINT32>(KZ_VAR_BS_RT));
}

// OVMF's browser saves without asking for a reset; leaving the page after a save that changed a
// stored setting restarts the machine, and nothing else does.
TEST_F(SetupApp, LeavingAPageAfterAChangedSaveResetsCold) {
  const auto stored = m.Variables().Get(u"KZ_BootOptions", gKzVariableGuid);
  const Bytes current = stored ? *stored : Bytes{1, 0, 0, 0, 1, 1};
  if (!stored) m.Variables().Set(u"KZ_BootOptions", gKzVariableGuid, KZ_VAR_NV_BS_RT, current);
  Bytes changed = current;
  changed[0] ^= 1;
  const struct {
    const char *What;
    UINT32 Attributes;
    Bytes Data;
    size_t Pages;  // shown before the end
    bool Reset;
  } cases[] = {
      {"nothing saved", 0, {}, 4, false},
      {"saved without a change", KZ_VAR_NV_BS_RT, current, 4, false},
      {"a volatile flag written", KZ_VAR_BS_RT, {1}, 4, false},
      {"a setting changed on the second page", KZ_VAR_NV_BS_RT, changed, 2, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    m.Variables().Set(u"KZ_BootOptions", gKzVariableGuid, KZ_VAR_NV_BS_RT, current);
    w = AppWorld{};
    const size_t resets = m.Resets().size();
    w.WhileShown = [&](size_t page) {
      if (page != 1 || c.Attributes == 0) return;
      const char16_t *name = c.Attributes == KZ_VAR_BS_RT ? u"KzTestFlag" : u"KZ_BootOptions";
      m.Variables().Set(name, gKzVariableGuid, c.Attributes, c.Data);
    };
    EFI_HANDLE image = m.LoadModule("SetupApp", {'2'});
    ASSERT_NE(image, nullptr);
    const kzhost::RunResult r = m.Start(image);
    EXPECT_EQ(w.Pages.size(), c.Pages);
    EXPECT_EQ(r.How == kzhost::EndReason::Reset, c.Reset) << kzhost::EndReasonName(r.How);
    ASSERT_EQ(m.Resets().size(), resets + (c.Reset ? 1 : 0));
    if (c.Reset) EXPECT_EQ(m.Resets().back().Type, EfiResetCold);
  }
}

}  // namespace
}  // namespace setuptest
