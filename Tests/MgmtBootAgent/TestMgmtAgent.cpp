// MgmtBootAgent.so over the management-engine emulation (MeEmulation.so, its scenario in the
// KzMeEmulation variable) in the host model: the agent's operations, its hotkeys, prompt,
// watchdog messages and warnings, its Startup Menu entries and the boot manager's record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HostModel.h"
#include "Kit/Io.h"
#include "Kz/Guids.h"
#include "Kz/ManagementEngine.h"
#include "Kz/MgmtAgent.h"
#include "Kz/ModuleGuids.h"
#include "Kz/PlatformBootConfig.h"
#include "Kz/StartupMenu.h"
#include "MgmtBootAgent/MeRecords.h"
#include "Pi/Hob.h"
#include "Platform/Me/MeEmulation.h"
#include "Uefi/PciIo.h"

using kzhost::Bytes;
using kzhost::Machine;

namespace {

// Ready, hotkeys and watchdog allowed, no remote request.
const std::string kReady = "platform=0x7,0x1E,0x78\n";

// One host machine with the scenario already stored, because the emulation reads it when it
// starts. A null scenario leaves the variable unset. Construction runs no module, so a test can
// still change CMOS or publish its own record before Load.
struct AgentMachine {
  Machine m;
  PlatformBootConfigProtocol *Config = nullptr;
  MgmtAgentProtocol *Agent = nullptr;

  explicit AgentMachine(const std::string *scenario, bool withConfig = true) {
    // The agent's entries and protocols and the emulation's records live until the end of boot.
    m.KeepsPublished("MgmtBootAgent");
    m.KeepsPublished("MeEmulation");
    if (scenario)
      m.Variables().Set(KZ_ME_EMULATION_VARIABLE, gKzMeEmulationVariableGuid, 3,
                        Bytes(scenario->begin(), scenario->end()));
    // The record is published before the agent runs, since the agent fills it in while starting.
    // Config points at the published record, so tests see what the agent wrote.
    if (withConfig) Config = m.ProvideService(PlatformBootConfigProtocol{});
  }
  // The emulation goes first so that its protocols exist when the agent looks for them. ASSERT_NE
  // needs a void function, and its failure leaves only Load, not the calling test.
  void Load() {
    EXPECT_EQ(m.Run("MeEmulation").Status, EFI_SUCCESS);
    EXPECT_EQ(m.Run("MgmtBootAgent").Status, EFI_SUCCESS);
    Agent = static_cast<MgmtAgentProtocol *>(First(gMgmtAgentProtocolGuid));
    ASSERT_NE(Agent, nullptr);
  }
  void *First(const EFI_GUID &g) {
    auto hs = m.HandlesWith(g);
    return hs.empty() ? nullptr : m.GetProtocol(hs[0], g);
  }
  // Looks the block up afresh on each call and gives null both when the policy protocol is absent
  // and when its table holds no matching block.
  MeBootPolicyBlock *Policy() {
    MeBootPolicyBlock *b = nullptr;
    void *t = First(gMePolicyProtocolGuid);
    return t && FindPolicyBlockIn(t, &b) ? b : nullptr;
  }
  // The odd constant stands for "no policy block", so a missing block fails a comparison instead
  // of reading as flags of 0.
  UINT32 Flags() { return Policy() ? Policy()->Flags : 0xDEADBEEF; }
  std::vector<std::string> Lines(const char *prefix) {
    std::vector<std::string> out;
    for (auto &t : m.Console().Transcript) {
      std::string s = kzhost::Narrow(t);
      // rfind with position 0 can match only at the start of the line, which makes this a prefix
      // test.
      if (s.rfind(prefix, 0) == 0) out.push_back(s);
    }
    return out;
  }
  // What the agent sends is observed through the console, where the emulation prints one line for
  // each message it receives.
  std::vector<std::string> Messages() { return Lines("[me] message"); }
};

// The caller owns the returned machine; the tests put it straight into a unique_ptr.
AgentMachine *Loaded(const std::string &scenario) {
  auto *a = new AgentMachine(&scenario);
  a->Load();
  return a;
}

// Raises one position at a time and asks all seven queries, so a query wired to another's position
// fails twice: once for its own row and once for the other's.
TEST(MgmtAgent, StateQueriesForwardTheirPositionOnly) {
  struct Row {
    int Position;
    BOOLEAN (EFIAPI *MgmtAgentProtocol::*Op)();
  } rows[] = {{3, &MgmtAgentProtocol::IsStorageRedirectionActive}, {7, &MgmtAgentProtocol::IsSetupEntryRequested},
              {8, &MgmtAgentProtocol::IsPauseBeforeBootRequested}, {9, &MgmtAgentProtocol::IsPromptSuppressed},
              {10, &MgmtAgentProtocol::QueryAuxiliaryState},       {11, &MgmtAgentProtocol::IsKeyboardLocked},
              {13, &MgmtAgentProtocol::IsSerialConsoleActive}};
  for (auto &r : rows) {
    // The MEBx variable is withheld because position 13 is also checked against its byte 10
    // whenever the variable can be read.
    std::unique_ptr<AgentMachine> a(Loaded("amt=" + std::to_string(r.Position) + "\nabsent=mebx\n"));
    for (auto &other : rows)
      EXPECT_EQ((a->Agent->*other.Op)(), other.Position == r.Position) << r.Position << " " << other.Position;
  }
}

TEST(MgmtAgent, WithoutTheStateProtocolEverythingIsAbsentButTheEntries) {
  // The scenario asks for positions 7, 9 and 13 and for a remote boot, then withholds the protocol
  // that would report them. The negative answers below therefore come from the absence, not from
  // an empty scenario.
  const std::string s = "amt=7,9,13\nremote=16\nabsent=amt\n";
  AgentMachine a(&s);
  a.m.ExtCmos[0x6B] = 1;  // reduced boot path
  a.Load();
  EXPECT_FALSE(a.Agent->IsSetupEntryRequested());
  EXPECT_FALSE(a.Agent->IsRemoteBootPending());
  EXPECT_EQ(a.Agent->BootRemoteTarget(), EFI_NOT_FOUND);
  EXPECT_TRUE(a.m.HandlesWith(gFullBootMarkerGuid).empty());
  EXPECT_EQ(a.m.HandlesWith(gKzStartupMenuEntryF4Guid).size(), 1u);
  EXPECT_EQ(a.m.HandlesWith(gKzStartupMenuEntryF6Guid).size(), 1u);
}

// Two conditions must meet: CMOS byte 0x6B is 1, and position 7, 9 or 13 is set. Position 3 alone
// does not count as a wish.
TEST(MgmtAgent, FullBootMarkerOnlyOnTheReducedPathWithARemoteWish) {
  struct Case {
    const char *Scenario;
    bool Reduced, Marker;
  } cases[] = {{"amt=7\n", true, true},   {"amt=9\n", true, true},  {"amt=13\n", true, true},
               {"amt=7\n", false, false}, {"amt=3\n", true, false}, {"absent=amt\n", true, false}};
  for (auto &c : cases) {
    const std::string s = std::string(c.Scenario) + "absent=mebx\n";
    AgentMachine a(&s);
    // Set before Load, because the agent decides on the marker while it starts.
    a.m.ExtCmos[0x6B] = c.Reduced ? 1 : 0;
    a.Load();
    EXPECT_EQ(a.m.HandlesWith(gFullBootMarkerGuid).size(), c.Marker ? 1u : 0u) << c.Scenario << c.Reduced;
  }
}

TEST(MgmtAgent, QueryDataAndPerformActionByKind) {
  std::unique_ptr<AgentMachine> a(Loaded(kReady + "remote=16 00 00 00 00 00 02 00 00 34 12\n"));
  EXPECT_TRUE(a->Agent->IsRemoteBootPending());
  UINT16 bits = 0;
  EXPECT_TRUE(a->Agent->QueryData(MGMT_QUERY_BOOT_OPTION_BITS, &bits));
  // Bytes 9 and 10 of the remote request, 34 12, are read as a little-endian word.
  EXPECT_EQ(bits, 0x1234);
  // Query kinds 0 and 4 are refused and must leave the caller's buffer alone; the 64-bit pattern
  // would show even a wide write.
  UINT64 untouched = 0x5555;
  EXPECT_FALSE(a->Agent->QueryData(0, &untouched));
  EXPECT_FALSE(a->Agent->QueryData(4, &untouched));
  EXPECT_EQ(untouched, 0x5555u);
  // A handle without PCI I/O, then the engine's serial-over-LAN function.
  EFI_HANDLE h = a->m.NewHandleWithPath("PciRoot(0x0)/Pci(0x1F,0x0)");
  // The slot is both input and output: the handle goes in, and 0 or 1 comes back over it. The TRUE
  // returned says only that the query was carried out, so the answer has to be read from the slot.
  EXPECT_TRUE(a->Agent->QueryData(MGMT_QUERY_IS_SOL_HANDLE, &h));
  EXPECT_EQ(h, nullptr);
  auto sol = a->m.AddPciDevice("PciRoot(0x0)/Pci(0x16,0x3)", {0, 0x16, 3}, Bytes(64, 0));
  EFI_HANDLE sh = sol->Handle();
  EXPECT_TRUE(a->Agent->QueryData(MGMT_QUERY_IS_SOL_HANDLE, &sh));
  EXPECT_EQ(reinterpret_cast<UINTN>(sh), 1u);

  EXPECT_TRUE(a->Agent->PerformAction(MGMT_ACTION_INSTALL_SERIAL_CONSOLE_MARKER));
  EXPECT_TRUE(a->Agent->PerformAction(MGMT_ACTION_INSTALL_SERIAL_CONSOLE_MARKER));
  // The action does not check for an earlier marker: two calls leave two handles that carry it.
  EXPECT_EQ(a->m.HandlesWith(gSerialConsoleMarkerGuid).size(), 2u);
  EXPECT_FALSE(a->Agent->PerformAction(5));
  EXPECT_FALSE(a->Agent->PerformAction(0));
}

// Position 13 alone is enough when the MEBx variable is absent or shorter than 26 bytes. With all
// 26 bytes present, byte 10 must be set as well. That is why 25 zeros answer TRUE and 26 zeros
// answer FALSE.
TEST(MgmtAgent, SerialConsoleActiveNeedsMebxByte10WhenTheVariableReads) {
  std::string zeros25, zeros26, sol26;
  for (int i = 0; i < 25; ++i) zeros25 += "00 ";
  zeros26 = zeros25 + "00";
  for (int i = 0; i < 26; ++i) sol26 += i == 10 ? "01 " : "00 ";
  struct Case {
    std::string Mebx;
    bool Active;
  } cases[] = {{"absent=mebx", true}, {"mebx=" + zeros26, false}, {"mebx=" + sol26, true}, {"mebx=" + zeros25, true}};
  for (auto &c : cases) {
    std::unique_ptr<AgentMachine> a(Loaded("amt=13\n" + c.Mebx + "\n"));
    EXPECT_EQ(a->Agent->IsSerialConsoleActive(), c.Active) << c.Mebx;
  }
}

// Builds a mebx line of zeros in which byte 13 alone can be set. A size of 25 still contains byte
// 13 but is too short to be accepted.
std::string Mebx(int byte13, int size = 26) {
  std::string s = "mebx=";
  for (int i = 0; i < size; ++i) s += i == 13 ? (byte13 ? "01 " : "00 ") : "00 ";
  return s + "\n";
}

// The prompts are compared whole, so the control characters count too, including the \n\r order
// between the two lines.
const std::u16string kCira = u"\n\nPress [F4] to initiate CIRA.\n\rPress [F6] to enter the MEBx Setup Menu.";
const std::u16string kMebx = u"\n\nPress [F6] to enter the MEBx Setup Menu.";

// The F4 line appears only with a full-size MEBx variable whose byte 13 is set and a policy block
// without flag 0x1000. Otherwise a usable agent offers F6 alone. No prompt is given when platform
// bit 0 is clear, when platform data, platform info or the engine interface is missing, with info
// 0x300 or mode 1, or when position 9 or 13 is active.
TEST(MgmtAgent, PromptVariantAndUsability) {
  struct Case {
    std::string Scenario;
    const std::u16string *Prompt;  // null: EFI_NOT_FOUND
  } cases[] = {
      {kReady + Mebx(1), &kCira},
      {kReady + Mebx(0), &kMebx},
      {kReady + Mebx(1) + "policy=0x1010\n", &kMebx},
      {kReady + Mebx(1, 25), &kMebx},  // a short variable is no variable
      {kReady + "absent=mebx\n", &kMebx},
      {kReady + Mebx(1) + "absent=policy\n", &kMebx},
      {"platform=0x6,0,0\n" + Mebx(1), nullptr},
      {kReady + "absent=platform\n", nullptr},
      {kReady + "absent=info\n", nullptr},
      {kReady + "info=0x300\n", nullptr},
      {kReady + "mode=1\n", nullptr},
      {kReady + "absent=mei\n", nullptr},
      {kReady + "amt=9\n", nullptr},
      {kReady + "amt=13\nabsent=mebx\n", nullptr},
  };
  for (auto &c : cases) {
    std::unique_ptr<AgentMachine> a(Loaded(c.Scenario));
    UINTN index = 0;
    // Starts as a non-null pointer that must not be followed, so the null checks below prove that
    // the agent clears it on failure.
    CHAR16 *text = reinterpret_cast<CHAR16 *>(1);
    EFI_STATUS s = a->Agent->GetPromptString(&index, &text);
    if (c.Prompt) {
      ASSERT_EQ(s, EFI_SUCCESS) << c.Scenario;
      EXPECT_EQ(std::u16string(text), *c.Prompt) << c.Scenario;
      // The index works as an enumeration cursor: the call with 0 returns the single prompt and
      // moves it to 1, and the call with 1 finds nothing and clears the text.
      EXPECT_EQ(index, 1u);
      EXPECT_EQ(a->Agent->GetPromptString(&index, &text), EFI_NOT_FOUND);
      EXPECT_EQ(text, nullptr);
    } else {
      EXPECT_EQ(s, EFI_NOT_FOUND) << c.Scenario;
      EXPECT_EQ(text, nullptr) << c.Scenario;
    }
  }
  std::unique_ptr<AgentMachine> a(Loaded(kReady));
  UINTN index = 0;
  CHAR16 *text = nullptr;
  EXPECT_EQ(a->Agent->GetPromptString(nullptr, &text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(a->Agent->GetPromptString(&index, nullptr), EFI_INVALID_PARAMETER);
}

// The first accepted key closes the choice for the rest of the boot. F6 adds 0x800 to the default
// flags 0x10. F4 sets 0x8 and takes 0x800 away, so 0x818 becomes 0x18. The second key is refused
// and the flags stay as they are.
TEST(MgmtAgent, OneHotkeyPerBoot) {
  EFI_INPUT_KEY f4{SCAN_F4, 0}, f6{SCAN_F6, 0}, letter{0, u'f'};
  {
    std::unique_ptr<AgentMachine> a(Loaded(kReady));
    // A key that is no hotkey must not use up the choice; F6 still works right after it.
    EXPECT_EQ(a->Agent->ProcessHotkey(&letter), EFI_NOT_FOUND);
    EXPECT_EQ(a->Agent->ProcessHotkey(&f6), EFI_SUCCESS);
    EXPECT_EQ(a->Flags(), 0x810u);
    EXPECT_EQ(a->Agent->ProcessHotkey(&f4), EFI_NOT_FOUND);
    EXPECT_EQ(a->Flags(), 0x810u);
  }
  {
    std::unique_ptr<AgentMachine> a(Loaded(kReady + "policy=0x818\n"));
    EXPECT_EQ(a->Agent->ProcessHotkey(&f4), EFI_SUCCESS);
    EXPECT_EQ(a->Flags(), 0x18u);
    EXPECT_EQ(a->Agent->ProcessHotkey(&f6), EFI_NOT_FOUND);
    EXPECT_EQ(a->Flags(), 0x18u);
  }
  {
    // Not usable: refused, nothing latched.
    std::unique_ptr<AgentMachine> a(Loaded(kReady + "amt=9\n"));
    EXPECT_EQ(a->Agent->ProcessHotkey(&f6), EFI_NOT_FOUND);
    EXPECT_EQ(a->Flags(), 0x10u);
  }
}

TEST(MgmtAgent, HotkeyListIsTwoKeyDataRecords) {
  std::unique_ptr<AgentMachine> a(Loaded(kReady));
  // Starts at a wrong value so that both the 2 here and the 0 of the failing call below must have
  // been written by the agent.
  UINTN count = 9;
  EFI_KEY_DATA *keys = nullptr;
  ASSERT_EQ(a->Agent->GetHotkeyList(&count, &keys), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(keys[0].Key.ScanCode, SCAN_F4);
  EXPECT_EQ(keys[1].Key.ScanCode, SCAN_F6);
  EXPECT_EQ(keys[0].KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID);
  EXPECT_EQ(keys[1].KeyState.KeyToggleState, 0);
  // The list belongs to the caller and came from this machine's pool, so it is freed before the
  // machine goes away.
  a->m.BootServices()->FreePool(keys);
  a.reset();
  std::unique_ptr<AgentMachine> b(Loaded(kReady + "info=0x300\n"));
  // A refused call also overwrites the stale count and the pointer already freed above, so a
  // caller can't go on to use either.
  EXPECT_EQ(b->Agent->GetHotkeyList(&count, &keys), EFI_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(keys, nullptr);
}

// A keyboard of the test's: records what is registered on it.
struct Keyboard {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Ex{};
  std::vector<std::pair<EFI_KEY_DATA, EFI_KEY_NOTIFY_FUNCTION>> Registered;
};
// KbRegister records into this keyboard whichever protocol instance it is called on. It points at
// a local of the running test, so each test sets it before installing its keyboard: registration
// happens inside that install call.
Keyboard *gKeyboard;
EFI_STATUS EFIAPI KbRegister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, EFI_KEY_DATA *kd, EFI_KEY_NOTIFY_FUNCTION fn,
                             VOID **h) {
  // The key data is copied, so the record stays readable after the caller's list is gone.
  gKeyboard->Registered.push_back({*kd, fn});
  *h = gKeyboard;
  return EFI_SUCCESS;
}

TEST(MgmtAgent, HotkeysReachKeyboardsPresentAndArrivingLater) {
  std::unique_ptr<AgentMachine> a(Loaded(kReady));
  // Registers on the keyboards already present and returns an event. It is called before the new
  // keyboard is installed, so that keyboard can only be reached through the later notification.
  EFI_EVENT e = a->Config->RegisterHotkeys(nullptr);
  EXPECT_NE(e, nullptr);
  Keyboard later;
  later.Ex.RegisterKeyNotify = KbRegister;
  gKeyboard = &later;
  a->m.InstallProtocol(nullptr, ProtocolGuidOf<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>::Value, &later.Ex);
  ASSERT_EQ(later.Registered.size(), 2u);
  EXPECT_EQ(later.Registered[0].first.Key.ScanCode, SCAN_F4);
  EXPECT_EQ(later.Registered[1].first.Key.ScanCode, SCAN_F6);
  // A press on the keyboard that was there before: the console's own notify list.
  a->m.Console().PushKey(SCAN_F6, 0);
  EFI_INPUT_KEY k;
  a->m.SystemTable()->ConIn->ReadKeyStroke(a->m.SystemTable()->ConIn, &k);
  EXPECT_EQ(a->Flags(), 0x810u);
  // Through the later keyboard's function: refused, one key per boot.
  EFI_KEY_DATA f4{{SCAN_F4, 0}, {EFI_SHIFT_STATE_VALID, 0}};
  // The choice is kept per boot, not per keyboard: F6 was accepted on the console, so F4 from the
  // other keyboard is refused and the flags stay at 0x810.
  EXPECT_EQ(later.Registered[0].second(&f4), EFI_NOT_FOUND);
  EXPECT_EQ(a->Flags(), 0x810u);
}

// A pending remote boot suppresses the registration, not the list: GetHotkeyList still succeeds,
// and its result must still be freed. The same request makes the boot manager's hook refuse a
// local boot.
TEST(MgmtAgent, RemoteBootPendingRegistersNoHotkeys) {
  std::unique_ptr<AgentMachine> a(Loaded(kReady + "remote=16\n"));
  a->Config->RegisterHotkeys(nullptr);
  Keyboard later;
  later.Ex.RegisterKeyNotify = KbRegister;
  gKeyboard = &later;
  a->m.InstallProtocol(nullptr, ProtocolGuidOf<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>::Value, &later.Ex);
  EXPECT_TRUE(later.Registered.empty());
  UINTN count = 0;
  EFI_KEY_DATA *keys = nullptr;
  EXPECT_EQ(a->Agent->GetHotkeyList(&count, &keys), EFI_SUCCESS);
  a->m.BootServices()->FreePool(keys);
  EXPECT_FALSE(a->Config->IsLocalBootAllowed());
}

TEST(MgmtAgent, WatchdogMessagesAsExactBytes) {
  // The second byte of each message equals the number of bytes after it: 0x12 is 18 of 20, and 02
  // is 2 of 4. The fifth byte is the timeout from the scenario, 0x78 for the firmware and 0x1E for
  // the OS. The two start messages also differ at bytes 9 and 16, counted from 0.
  const std::string start = "[me] message device=0 host=1 me=2 len=20:";
  const std::string fw = start + " 02 12 13 10 78 00 23 6F 00 00 10 FF FF 00 00 40 02 00 00 00";
  const std::string os = start + " 02 12 13 10 1E 00 23 6F 00 48 10 FF FF 00 00 40 04 00 00 00";
  const std::string stop = "[me] message device=0 host=1 me=2 len=4: 02 02 14 10";
  // A timeout of 0 drops its start message but not the stop. Nothing at all is sent when platform
  // bit 0x2 is clear, the policy flags are 0, the policy or engine interface is missing, the mode
  // is 2 or the status is 0x200; status 0x180 does not hold messages back.
  struct Case {
    std::string Scenario;
    std::vector<std::string> Sent;  // after codes 1, 4, 2
  } cases[] = {
      {kReady, {fw, os, stop}},         {kReady + "status=0x180\n", {fw, os, stop}},
      {"platform=0x7,0,0\n", {stop}},   {kReady + "status=0x200\n", {}},
      {kReady + "mode=2\n", {}},        {kReady + "policy=0\n", {}},
      {"platform=0x5,0x1E,0x78\n", {}}, {kReady + "absent=policy\n", {}},
      {kReady + "absent=mei\n", {}},
  };
  for (auto &c : cases) {
    std::unique_ptr<AgentMachine> a(Loaded(c.Scenario));
    // TRUE means that the action is known, not that a message went out, so the rows that send
    // nothing expect it too.
    EXPECT_TRUE(a->Agent->PerformAction(MGMT_ACTION_START_FIRMWARE_WATCHDOG));
    EXPECT_TRUE(a->Agent->PerformAction(MGMT_ACTION_START_OS_WATCHDOG));
    EXPECT_TRUE(a->Agent->PerformAction(MGMT_ACTION_STOP_WATCHDOG));
    EXPECT_EQ(a->Messages(), c.Sent) << c.Scenario;
  }
  // The boot manager's trigger stops it too, once per installation.
  std::unique_ptr<AgentMachine> a(Loaded(kReady));
  a->m.InstallMarker(gWatchdogStopTriggerGuid);
  a->m.InstallMarker(gWatchdogStopTriggerGuid);
  EXPECT_EQ(a->Messages(), (std::vector<std::string>{stop, stop}));
}

TEST(MgmtAgent, StateWarningsByOperatingMode) {
  const std::string committed = "WARNING!! - Machine is not in committed state!\r";
  const std::string soft = "Soft Temporary Disable. To enable ME, check Active Management (AMT) option in F10 Setup\r";
  const std::string forbidden = "ME Unlock is forbidden in production mode.\r";
  const std::string asserted = "Asserted HDA_SDO.\r";
  const std::string hda = "HDA_SDO. To lock SPI, do global reset or remove AC & DC then boot after updating SPI.\r";
  const std::string hmrfpo =
      "HMRFPO Enable MEI. To lock ME, do global reset or remove AC & DC then boot after updating ME.\r";
  // The rows vary single hex digits of the status word. In 0x00022014 the lowest digit is state 4,
  // the digit at bit 12 is error 2 and the digit at bit 16 is mode 2, which together silence the
  // committed warning that bit 0x10 would cause. Modes 3, 4 and 5 choose the later texts, and in
  // mode 4 bit 0x10 selects "Asserted". Mode 4 without manufacturing mode also powers the machine
  // off.
  struct Case {
    std::string Scenario;
    std::vector<std::string> Printed;
    bool PowerOff;
  } cases[] = {
      {"fwsts=0x00000010\n", {committed}, false},
      {"fwsts=0x00020014\n", {committed}, false},  // the exception needs error code 2
      {"fwsts=0x00022014\n", {}, false},           // state 4, error 2, mode 2
      {"fwsts=0x00030000\n", {soft}, false},
      {"fwsts=0x00030010\n", {committed, soft}, false},
      {"fwsts=0x00040010\nmfg=1\n", {asserted}, false},  // mode 4 excludes the committed warning
      {"fwsts=0x00040000\nmfg=1\n", {hda}, false},
      {"fwsts=0x00040000\nmfg=0\n", {forbidden, hda}, true},
      {"fwsts=0x00040010\n", {forbidden, asserted}, true},  // no manufacturing-mode protocol
      {"fwsts=0x00050000\n", {hmrfpo}, false},
      {"fwsts=0\n", {}, false},
      {"absent=fwsts\n", {}, false},
  };
  for (auto &c : cases) {
    std::unique_ptr<AgentMachine> a(Loaded(c.Scenario));
    a->m.Console().Transcript.clear();
    // Read after loading, so the modules' own start-up time can't count towards the wait.
    const uint64_t before = a->m.Now100ns();
    EXPECT_EQ(a->Config->ShowMeStateWarnings(), EFI_NOT_FOUND) << c.Scenario;
    std::vector<std::string> printed;
    for (auto &t : a->m.Console().Transcript) printed.push_back(kzhost::Narrow(t));
    EXPECT_EQ(printed, c.Printed) << c.Scenario;
    // An ASSERT, because the first reset is read next and must exist.
    ASSERT_EQ(a->m.Resets().size(), c.PowerOff ? 1u : 0u) << c.Scenario;
    if (c.PowerOff) {
      EXPECT_EQ(a->m.Resets()[0].Type, EfiResetShutdown);
      EXPECT_GE(a->m.Now100ns() - before, 50000000u);  // the five seconds of warning come first
    }
  }
}

TEST(MgmtAgent, FirmwareStatusWordIsReadRawWhenTheDeviceIsVisible) {
  std::unique_ptr<AgentMachine> a(Loaded("fwsts=0x00050000\n"));
  a->m.SetPciConfig(0, 22, 0, 0, {0x86, 0x80, 0x3A, 0xA1});
  // The register bytes give the word 0x00030000, mode 3, while the scenario says mode 5. The
  // soft-disable text below therefore shows that the device's own register wins over the emulated
  // word.
  a->m.SetPciConfig(0, 22, 0, 0x40, {0x00, 0x00, 0x03, 0x00});
  a->m.Console().Transcript.clear();
  a->Config->ShowMeStateWarnings();
  ASSERT_EQ(a->m.Console().Transcript.size(), 1u);
  EXPECT_EQ(kzhost::Narrow(a->m.Console().Transcript[0]).rfind("Soft Temporary Disable.", 0), 0u);
}

TEST(MgmtAgent, ShortHobsReadAsAbsent) {
  // The emulation publishes no HOBs; the test's list has them one field too short.
  const std::string s = kReady + "absent=platform info fwsts\n";
  // Load is not used here: the HOB list has to be replaced after the emulation has run and before
  // the agent reads it.
  AgentMachine a(&s);
  ASSERT_EQ(a.m.Run("MeEmulation").Status, EFI_SUCCESS);
  auto hob = [](const EFI_GUID &g, size_t data) {
    // Filled with 0xFF so that a field wrongly taken from a short payload would read as set. The
    // payload sizes used below are multiples of 8, so no padding hides the missing bytes.
    Bytes h(24 + data, 0xFF);
    uint16_t type = EFI_HOB_TYPE_GUID_EXTENSION, len = uint16_t(h.size());
    std::memcpy(&h[0], &type, 2);
    std::memcpy(&h[2], &len, 2);
    std::memcpy(&h[8], &g, 16);
    return h;
  };
  Bytes list(56, 0);
  uint16_t type = EFI_HOB_TYPE_HANDOFF, len = 56;
  std::memcpy(&list[0], &type, 2);
  std::memcpy(&list[2], &len, 2);
  // The readers need 36, 32 and 4 bytes and get 32, 24 and 0. The status HOB comes last, so a read
  // past it would take the end HOB's FF FF 08 00 as 0x0008FFFF, whose bit 0x10 would print the
  // committed-state warning.
  for (auto &h : {hob(gAmtPlatformDataHobGuid, 32), hob(gMePlatformInfoHobGuid, 24), hob(gMeFirmwareStatusHobGuid, 0)})
    list.insert(list.end(), h.begin(), h.end());
  list.insert(list.end(), {0xFF, 0xFF, 8, 0, 0, 0, 0, 0});
  Bytes *kept = new Bytes(list);
  // Computed from the heap copy, since the address must point into the buffer that is installed.
  // The list is 192 bytes long, so the end HOB sits at 184.
  const UINT64 end = reinterpret_cast<UINTN>(kept->data()) + kept->size() - 8;
  std::memcpy(&(*kept)[48], &end, 8);
  a.m.BootServices()->InstallConfigurationTable(&gEfiHobListGuid, kept->data());
  // The emulation's own copy of the list is no longer the table, but firmware keeps it.
  a.m.KeepsPool("MeEmulation", 216, "the HOB list copy the test's list replaced");
  ASSERT_EQ(a.m.Run("MgmtBootAgent").Status, EFI_SUCCESS);
  auto *agent = static_cast<MgmtAgentProtocol *>(a.First(gMgmtAgentProtocolGuid));
  UINTN index = 0, count = 0;
  CHAR16 *text = nullptr;
  EFI_KEY_DATA *keys = nullptr;
  EXPECT_EQ(agent->GetPromptString(&index, &text), EFI_NOT_FOUND);
  EXPECT_EQ(agent->GetHotkeyList(&count, &keys), EFI_NOT_FOUND);  // no platform info: not ready
  agent->PerformAction(MGMT_ACTION_STOP_WATCHDOG);
  EXPECT_TRUE(a.Messages().empty());
  // The warnings answer EFI_NOT_FOUND in every case: what shows the short word is that nothing
  // is printed (read past its HOB, the next header would make a warning).
  a.m.Console().Transcript.clear();
  EXPECT_EQ(a.Config->ShowMeStateWarnings(), EFI_NOT_FOUND);
  EXPECT_TRUE(a.m.Console().Transcript.empty());
  // Installing null removes the table entry, which must happen before the buffer it points to is
  // freed.
  a.m.BootServices()->InstallConfigurationTable(&gEfiHobListGuid, nullptr);
  delete kept;
}

TEST(MgmtAgent, WithoutAnEmulationScenarioNothingIsOffered) {
  // Without the variable the emulation still starts successfully, as Load checks, but publishes no
  // state protocol. The agent then falls back to its quiet answers: no prompt, no keys, no
  // warnings, and local boot allowed.
  AgentMachine a(nullptr);
  a.Load();
  EXPECT_TRUE(a.m.HandlesWith(gAmtStateProtocolGuid).empty());
  EXPECT_TRUE(a.m.Console().Transcript.empty());
  UINTN index = 0, count = 0;
  CHAR16 *text = nullptr;
  EFI_KEY_DATA *keys = nullptr;
  EXPECT_EQ(a.Agent->GetPromptString(&index, &text), EFI_NOT_FOUND);
  EXPECT_EQ(a.Agent->GetHotkeyList(&count, &keys), EFI_NOT_FOUND);
  EXPECT_TRUE(a.Agent->PerformAction(MGMT_ACTION_START_FIRMWARE_WATCHDOG));
  EXPECT_EQ(a.Config->ShowMeStateWarnings(), EFI_NOT_FOUND);
  EXPECT_FALSE(a.Config->IsSetupEntryHook(nullptr));
  EXPECT_TRUE(a.Config->IsLocalBootAllowed());
  EXPECT_TRUE(a.m.Console().Transcript.empty());
}

TEST(MgmtAgent, AnUnreadableScenarioPublishesNothing) {
  // Only one of the three platform values is given, so the whole scenario is refused. Both modules
  // still start without an error.
  const std::string bad = "platform=1\n";
  AgentMachine b(&bad);
  b.Load();
  EXPECT_TRUE(b.m.HandlesWith(gAmtStateProtocolGuid).empty());
  EXPECT_TRUE(b.m.HandlesWith(gMeInterfaceProtocolGuid).empty());
}

TEST(MgmtAgent, StartupMenuEntriesSetTheirBitsWithoutTheLatches) {
  std::unique_ptr<AgentMachine> a(Loaded(kReady));
  auto *cira = static_cast<KzStartupMenuEntryProtocol *>(a->First(gKzStartupMenuEntryF4Guid));
  auto *mebx = static_cast<KzStartupMenuEntryProtocol *>(a->First(gKzStartupMenuEntryF6Guid));
  ASSERT_TRUE(cira && mebx);
  EXPECT_EQ(cira->StringId, 2);
  EXPECT_EQ(mebx->StringId, 3);
  EXPECT_TRUE(*cira->PackageListGuid == gMgmtAgentStringsGuid);
  EXPECT_TRUE(cira->ExitMenu && mebx->ExitMenu);
  // Run in this order, the launches show both flag changes: 0x10 becomes 0x810 with F6, then F4
  // sets 0x8 and clears 0x800, which leaves 0x18.
  EXPECT_EQ(mebx->Launch(), EFI_SUCCESS);
  EXPECT_EQ(a->Flags(), 0x810u);
  EXPECT_EQ(cira->Launch(), EFI_SUCCESS);
  EXPECT_EQ(a->Flags(), 0x18u);
  EFI_INPUT_KEY f6{SCAN_F6, 0};
  EXPECT_EQ(a->Agent->ProcessHotkey(&f6), EFI_SUCCESS);  // entries took no latch
  // Their texts through HII, in English.
  auto hs = a->m.HiiHandles();
  std::optional<std::u16string> two, three;
  // The test does not know which handle holds the agent's package, so it asks each one until both
  // ids have been found.
  for (auto h : hs) {
    if (!two) two = a->m.HiiString(h, 2, "en-US");
    if (!three) three = a->m.HiiString(h, 3, "en-US");
  }
  EXPECT_EQ(two.value_or(u""), u"Start Intel® CIRA (F4)");
  EXPECT_EQ(three.value_or(u""), u"ME Setup (F6)");
}

TEST(MgmtAgent, EntryLaunchWithoutAPolicyBlockChangesNothing) {
  // Launch reports success even though there is no flag word to change, so its status does not
  // tell whether a request was stored.
  std::unique_ptr<AgentMachine> a(Loaded(kReady + "absent=policy\n"));
  auto *mebx = static_cast<KzStartupMenuEntryProtocol *>(a->First(gKzStartupMenuEntryF6Guid));
  EXPECT_EQ(mebx->Launch(), EFI_SUCCESS);
  EXPECT_EQ(a->Policy(), nullptr);
}

TEST(BootConfigRecord, FilledByteForByte) {
  // The boot manager's record as it publishes it, its own bytes set, so that a write outside the
  // agent's fields shows.
  std::unique_ptr<AgentMachine> a(new AgentMachine(&kReady, false));
  PlatformBootConfigProtocol published;
  std::memset(&published, 0xA5, sizeof published);
  a->Config = a->m.ProvideService(published);
  a->Load();
  const PlatformBootConfigProtocol &r = *a->Config;
  // A USB class node of 11 bytes, 0x0B, followed by the 4-byte end node. Vendor and product FFFF
  // match any device; class 3, subclass 1 and protocol 1 mean a boot keyboard.
  const Bytes usb = {0x03, 0x0F, 0x0B, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x01, 0x01, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(Bytes(r.UsbKeyboardPath, r.UsbKeyboardPath + sizeof r.UsbKeyboardPath), usb);
  // Written out node by node: PNP0303 is HID 0x030341D0, PNP0501 0x050141D0.
  const std::string root = "PciRoot(0x0)", lpc = root + "/Pci(0x1F,0x0)";
  // The ids are stored little-endian, so 0x030341D0 is written D0410303. The two paths differ only
  // in the unit number that follows, 0 or 1.
  const std::string kbd0 = lpc + "/Path(2,1,D041030300000000)", kbd1 = lpc + "/Path(2,1,D041030301000000)";
  auto bytesOf = [](const std::string &t) { return kzhost::DevicePathFromText(t); };
  EXPECT_EQ(Bytes(r.Ps2KeyboardPath, r.Ps2KeyboardPath + sizeof r.Ps2KeyboardPath), bytesOf(kbd0));
  EXPECT_EQ(Bytes(r.DisplayPath, r.DisplayPath + sizeof r.DisplayPath),
            bytesOf(root + "/Pci(0x2,0x0)/Path(2,3,00340180)"));
  // In the UART node four reserved bytes come first, then the baud rate 0x1C200, which is 115200,
  // then 8 data bits, no parity and one stop bit. The last node names the PC ANSI terminal type.
  const std::string serial = lpc + "/Path(2,1,D041010500000000)/Path(3,14,0000000000C2010000000000080101)" +
                             "/Path(3,10,5347C1E0BEF9D2119A0C0090273FC14D)";
  EXPECT_EQ(Bytes(r.SerialTerminalPath, r.SerialTerminalPath + sizeof r.SerialTerminalPath), bytesOf(serial));
  // Compares only as many bytes as the expected path has, because the lists hold bare pointers
  // without a size.
  auto same = [&](const void *p, const std::string &t) {
    const Bytes want = bytesOf(t);
    return std::memcmp(p, want.data(), want.size()) == 0;
  };
  EXPECT_TRUE(same(r.SataControllerPath, root + "/Pci(0x17,0x0)"));
  EXPECT_TRUE(same(r.LanControllerPath, root + "/Pci(0x1F,0x6)"));
  const std::pair<std::string, UINT64> consoles[] = {{root + "/Pci(0x2,0x0)", 1}, {kbd0, 4}, {kbd1, 4}};
  const std::pair<std::string, UINT64> connects[] = {{root + "/Pci(0x17,0x0)", 0}, {root + "/Pci(0x14,0x0)", 1}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(same(r.ConsoleList[i].DevicePath, consoles[i].first)) << i;
    EXPECT_EQ(r.ConsoleList[i].Flags, consoles[i].second) << i;
  }
  // A null path ends the list, so the entry after the last console must be cleared rather than
  // left with the fill pattern.
  EXPECT_EQ(r.ConsoleList[3].DevicePath, nullptr);
  EXPECT_EQ(r.ConsoleList[3].Flags, 0u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(same(r.ConnectList[i].DevicePath, connects[i].first)) << i;
    EXPECT_EQ(r.ConnectList[i].Flags, connects[i].second) << i;
  }
  EXPECT_EQ(r.ConnectList[2].DevicePath, nullptr);
  EXPECT_TRUE(r.Tag == gPlatformBootConfigTagGuid);
  EXPECT_EQ(r.Setting100, 1);
  EXPECT_EQ(r.Setting110, 3);
  EXPECT_EQ(r.Setting120, 1);
  for (const void *hook :
       {(const void *)r.IsLocalBootAllowed, (const void *)r.RegisterConsoleSetup, (const void *)r.EmptyHook,
        (const void *)r.DispatchRemoteRequest, (const void *)r.RegisterHotkeys, (const void *)r.PrepareConsoleMode,
        (const void *)r.InstallFirmwareFileRoms, (const void *)r.InstallAddInLegacyRoms,
        (const void *)r.IsSetupEntryHook, (const void *)r.ShowMeStateWarnings})
    EXPECT_NE(hook, nullptr);
  // Nothing else written: the boot manager's own bytes stay as they were.
  const std::pair<size_t, size_t> written[] = {{0x00, 0x4F}, {0x50, 0x69}, {0xC0, 0x41},
                                               {0x108, 9},   {0x118, 9},   {0x128, 0x10}};
  const auto *bytes = reinterpret_cast<const UINT8 *>(&r);
  for (size_t at = 0; at < sizeof r; ++at) {
    bool agents = false;
    // Each pair is a start and a length: {0x00, 0x4F} covers 0x00 to 0x4E, so the byte at 0x4F
    // must still be 0xA5. A field added to what the agent writes needs its range added here.
    for (auto &w : written) agents = agents || (at >= w.first && at < w.first + w.second);
    if (!agents) EXPECT_EQ(bytes[at], 0xA5) << std::hex << at;
  }
  // Without the Legacy BIOS protocol the option-ROM hooks answer its absence.
  EXPECT_EQ(r.InstallFirmwareFileRoms(TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(r.InstallAddInLegacyRoms(TRUE, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(r.RegisterConsoleSetup(nullptr, nullptr), EFI_SUCCESS);
}

// Position 7 alone turns the setup hook on and does not block a local boot; without it the same
// scenario answers FALSE.
TEST(BootConfigRecord, HooksAnswerFromTheAgent) {
  std::unique_ptr<AgentMachine> a(Loaded(kReady + "amt=7\n"));
  EXPECT_TRUE(a->Config->IsSetupEntryHook(nullptr));
  EXPECT_TRUE(a->Config->IsLocalBootAllowed());
  a.reset();
  std::unique_ptr<AgentMachine> b(Loaded(kReady));
  EXPECT_FALSE(b->Config->IsSetupEntryHook(nullptr));
}

TEST(BootConfigRecord, AbsentRecordLeavesTheAgentWorking) {
  const std::string s = kReady;
  // No record is published, so the agent has nothing to fill in, yet its hotkeys and its menu
  // entry must not depend on one.
  AgentMachine a(&s, false);
  a.Load();
  EFI_INPUT_KEY f6{SCAN_F6, 0};
  EXPECT_EQ(a.Agent->ProcessHotkey(&f6), EFI_SUCCESS);
  EXPECT_EQ(a.m.HandlesWith(gKzStartupMenuEntryF6Guid).size(), 1u);
}

}  // namespace
