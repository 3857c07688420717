// Handle database, protocol notification, LocateDevicePath, events, groups, TPL and timers.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "HostModel.h"

using namespace kzhost;

namespace {

// Drives the host firmware model through its boot services table and checks the statuses, handles
// and ordering it reports. Each test builds its own Machine, so handles, events, task priority and
// the virtual clock start afresh. The notification counters are globals that outlive a Machine, so
// a test that reads one resets it first. Callbacks run inside the install, signal, stall or
// RestoreTPL call that releases them, which lets the tests check the counters on the very next
// line.
const EFI_GUID kP1 = ParseGuid("A0000000-0000-0000-0000-000000000001");
const EFI_GUID kP2 = ParseGuid("A0000000-0000-0000-0000-000000000002");
const EFI_GUID kDp = ProtocolGuidOf<EFI_DEVICE_PATH_PROTOCOL>::Value;
const EFI_GUID kEndOfDxe = ParseGuid("02CE967A-DD7E-4FFC-9EE7-810CF0470880");

int gNotified;
std::vector<int> gOrder;
// With a null context the callback only counts. Otherwise the context must point to an int that
// outlives the event, and its value is logged so a test can check the order of the callbacks.
VOID EFIAPI CountNotify(EFI_EVENT, VOID *ctx) {
  ++gNotified;
  if (ctx) gOrder.push_back(*static_cast<int *>(ctx));
}

TEST(HostHandles, InstallLocateUninstallAndBogusHandles) {
  Machine m;
  auto *bs = m.BootServices();
  // The two ints serve as distinct interface addresses. Lookups are checked by comparing pointers,
  // so their values play no part.
  int a = 1, b = 2;
  EFI_HANDLE h = nullptr;
  // A null handle on entry asks for a new one, written back to h. The GUID and interface pairs end
  // at the nullptr.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kP1, &a, &kP2, &b, nullptr), EFI_SUCCESS);
  EFI_HANDLE h2 = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h2, &kP1, EFI_NATIVE_INTERFACE, &b), EFI_SUCCESS);
  // One handle cannot carry the same protocol GUID twice, even with the same interface pointer.
  EXPECT_EQ(bs->InstallProtocolInterface(&h2, &kP1, EFI_NATIVE_INTERFACE, &b), EFI_INVALID_PARAMETER);

  UINTN n = 0;
  EFI_HANDLE *buf = nullptr;
  // Handles come back in the order they were created. The buffer belongs to the caller, and
  // leaving out FreePool would trip the leak check at the end.
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kP1, nullptr, &n, &buf), EFI_SUCCESS);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(buf[0], h);
  EXPECT_EQ(buf[1], h2);
  bs->FreePool(buf);
  UINTN size = 0;
  // LocateHandle counts bytes, not handles. A zero size reports the room needed, here for one
  // handle because kP2 is on h alone.
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kP2, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));

  void *p = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kP1, nullptr, &p), EFI_SUCCESS);
  // Both handles carry kP1. The interface of the earlier one, h, is returned, so the answer is &a
  // and not &b.
  EXPECT_EQ(p, &a);
  EFI_GUID **guids = nullptr;
  ASSERT_EQ(bs->ProtocolsPerHandle(h, &guids, &n), EFI_SUCCESS);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(*guids[1], kP2);
  bs->FreePool(guids);

  // The address of a stack variable was never handed out as a handle, so it is an invalid
  // parameter. A real handle that lacks the protocol gives EFI_UNSUPPORTED instead.
  int bogus;
  EXPECT_EQ(bs->HandleProtocol(&bogus, &kP1, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->HandleProtocol(h, &kDp, &p), EFI_UNSUPPORTED);
  // All or nothing: b is not the interface on kP1, so nothing is removed.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kP2, &b, &kP1, &b, nullptr), EFI_INVALID_PARAMETER);
  // kP2 was the valid first pair in the refused call, so finding it still present shows that the
  // call left no partial removal.
  EXPECT_EQ(bs->HandleProtocol(h, &kP2, &p), EFI_SUCCESS);
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kP2, &b, &kP1, &a, nullptr), EFI_SUCCESS);
  // A handle dies with its last protocol.
  EXPECT_EQ(bs->HandleProtocol(h, &kP1, &p), EFI_INVALID_PARAMETER);
  m.ExpectNoLeaks();
}

TEST(HostHandles, OpenProtocolInformationAndExclusivity) {
  Machine m;
  auto *bs = m.BootServices();
  int a = 1;
  EFI_HANDLE dev = m.InstallProtocol(nullptr, kP1, &a);
  EFI_HANDLE agent = m.FindImage("firmware");
  // A second handle that stands in as a rival agent. What is installed on it does not matter to
  // the test.
  EFI_HANDLE other = m.InstallProtocol(nullptr, kP2, &a);
  void *p;
  // One agent holds the BY_DRIVER open. Asking again as the same agent reports that it already has
  // it, while a different agent is denied.
  EXPECT_EQ(bs->OpenProtocol(dev, &kP1, &p, agent, dev, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  EXPECT_EQ(bs->OpenProtocol(dev, &kP1, &p, agent, dev, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_ALREADY_STARTED);
  EXPECT_EQ(bs->OpenProtocol(dev, &kP1, &p, other, dev, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_ACCESS_DENIED);
  EXPECT_EQ(bs->OpenProtocol(dev, &kP1, &p, agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  // TEST_PROTOCOL only asks whether the protocol is there, so it may pass a null interface
  // pointer.
  EXPECT_EQ(bs->OpenProtocol(dev, &kP1, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL), EFI_SUCCESS);
  EXPECT_EQ(bs->OpenProtocol(dev, &kP1, &p, nullptr, nullptr, 0x40), EFI_INVALID_PARAMETER);
  // The BY_DRIVER open is still held, and it blocks removal of the interface.
  EXPECT_EQ(bs->UninstallProtocolInterface(dev, &kP1, &a), EFI_ACCESS_DENIED);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *info = nullptr;
  UINTN n = 0;
  ASSERT_EQ(bs->OpenProtocolInformation(dev, &kP1, &info, &n), EFI_SUCCESS);
  // The two entries are the agent's BY_DRIVER and GET_PROTOCOL opens. The refused opens and the
  // TEST_PROTOCOL probe without an agent add none.
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(info[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(info[0].AgentHandle, agent);
  bs->FreePool(info);
  // Agent and controller together pick the entry to close, so a second close finds nothing. The
  // GET_PROTOCOL entry, opened with a null controller, does not stop the uninstall that follows.
  EXPECT_EQ(bs->CloseProtocol(dev, &kP1, agent, dev), EFI_SUCCESS);
  EXPECT_EQ(bs->CloseProtocol(dev, &kP1, agent, dev), EFI_NOT_FOUND);
  EXPECT_EQ(bs->UninstallProtocolInterface(dev, &kP1, &a), EFI_SUCCESS);
  m.ExpectNoLeaks();
}

TEST(HostHandles, ProtocolNotifyHandsOutNewHandlesOneByOne) {
  Machine m;
  auto *bs = m.BootServices();
  gNotified = 0;
  EFI_EVENT ev = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &ev), EFI_SUCCESS);
  void *reg = nullptr;
  int a = 1, b = 2;
  // Installed earlier: handed out first, as OVMF's core starts a registration at the beginning
  // of the protocol's list (a notification signalled once at once covers what exists).
  EFI_HANDLE before = m.InstallProtocol(nullptr, kP1, &a);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kP1, ev, &reg), EFI_SUCCESS);
  EXPECT_EQ(gNotified, 0);
  EFI_HANDLE h1 = m.InstallProtocol(nullptr, kP1, &a);
  EFI_HANDLE h2 = m.InstallProtocol(nullptr, kP1, &b);
  // Both installs happen at TPL_APPLICATION, below the event's TPL_CALLBACK, so each callback has
  // already run.
  EXPECT_EQ(gNotified, 2);
  void *p = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kP1, reg, &p), EFI_SUCCESS);
  // The handles before and h1 both carry &a, so this pointer alone does not tell them apart. The
  // next lookup returning h1 shows that before was the one consumed here.
  EXPECT_EQ(p, &a);
  UINTN size = sizeof(EFI_HANDLE);
  EFI_HANDLE got = nullptr;
  // The registration key takes the place of the protocol GUID. Each successful call returns one
  // handle and moves the registration on, until nothing is left.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, reg, &size, &got), EFI_SUCCESS);
  EXPECT_EQ(got, h1);
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, reg, &size, &got), EFI_SUCCESS);
  EXPECT_EQ(got, h2);
  EXPECT_EQ(bs->LocateProtocol(&kP1, reg, &p), EFI_NOT_FOUND);
  // Raised TPL defers the notification until RestoreTPL.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  // The install happens at TPL_NOTIFY, above the event's TPL_CALLBACK, so the callback stays
  // pending and the count remains 2 until the level drops.
  m.InstallProtocol(nullptr, kP1, &b);
  EXPECT_EQ(gNotified, 2);
  bs->RestoreTPL(old);
  EXPECT_EQ(gNotified, 3);
  (void)before;
}

TEST(HostHandles, LocateDevicePathPicksLongestPrefixAndAdvances) {
  Machine m;
  auto *bs = m.BootServices();
  int blk = 0;
  Bytes root = DevicePathFromText("PciRoot(0x0)/Pci(0x1,0x1)");
  Bytes disk = DevicePathFromText("PciRoot(0x0)/Pci(0x1,0x1)/Sata(0x0,0xFFFF,0x0)");
  EFI_HANDLE hr = m.NewHandleWithPath(root);
  EFI_HANDLE hd = m.NewHandleWithPath(disk);
  // Both handles need kP1, because the search considers only handles that carry the requested
  // protocol. With it on both, the two paths are prefixes of the wanted one and the longer must
  // win.
  m.InstallProtocol(hr, kP1, &blk);
  m.InstallProtocol(hd, kP1, &blk);
  Bytes want =
      DevicePathFromText("PciRoot(0x0)/Pci(0x1,0x1)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x1234,0x3F,0x100)/\\EFI\\X.EFI");
  // The call moves dp forward inside the buffer of want, so want must stay alive and unchanged
  // while dp is in use.
  auto *dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(want.data());
  EFI_HANDLE found = nullptr;
  ASSERT_EQ(bs->LocateDevicePath(&kP1, &dp, &found), EFI_SUCCESS);
  EXPECT_EQ(found, hd);
  // What remains starts after the Sata node. The signature went in as 0x1234 and is printed in
  // decimal as 4660.
  EXPECT_EQ(DevicePathToText(dp), "HD(1,MBR,4660,0x3F,0x100)/\\EFI\\X.EFI");
  // A path that only shares a partial node does not match.
  Bytes other = DevicePathFromText("PciRoot(0x0)/Pci(0x1,0x2)");
  dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(other.data());
  // No handle carries kP2, so this fails whatever the path. The kP1 lookup after it fails on the
  // path itself, since Pci(0x1,0x2) differs from the installed Pci(0x1,0x1).
  EXPECT_EQ(bs->LocateDevicePath(&kP2, &dp, &found), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateDevicePath(&kP1, &dp, &found), EFI_NOT_FOUND);
  // A second handle with the same device path is refused.
  EFI_HANDLE dup = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&dup, &kDp, disk.data(), nullptr), EFI_ALREADY_STARTED);
}

TEST(HostEvents, GroupsSignalAllMembersAndNotifyByTpl) {
  Machine m;
  auto *bs = m.BootServices();
  gOrder.clear();
  int one = 1, two = 2, three = 3;
  EFI_EVENT e1, e2, e3;
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &one, &kEndOfDxe, &e1), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountNotify, &two, &kEndOfDxe, &e2), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &three, &e3), EFI_SUCCESS);
  // Signalling one member signals the whole group, yet it counts as a single group signal below.
  EXPECT_EQ(bs->SignalEvent(e1), EFI_SUCCESS);
  EXPECT_EQ(gOrder, (std::vector<int>{2, 1}));  // higher TPL first, e3 not in the group
  EXPECT_EQ(m.EventGroupSignals(kEndOfDxe), 1u);
  m.SignalEventGroup(kEndOfDxe);
  // Signalling the group directly runs both members again, 2 + 2 = 4 entries in gOrder.
  EXPECT_EQ(gOrder.size(), 4u);
  EXPECT_EQ(bs->CloseEvent(e2), EFI_SUCCESS);
  EXPECT_EQ(bs->SignalEvent(e2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CheckEvent(e3), EFI_INVALID_PARAMETER);  // notify-signal events cannot be checked
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, CountNotify, nullptr, &e3),
            EFI_INVALID_PARAMETER);
}

TEST(HostEvents, TplMisuseIsAFault) {
  Machine m;
  auto *bs = m.BootServices();
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(old, TPL_APPLICATION);
  // The level does move up to TPL_NOTIFY although the call is a fault. That is why the RaiseTPL to
  // TPL_CALLBACK after it is a lowering and makes the second fault.
  bs->RestoreTPL(TPL_NOTIFY);  // restoring upwards
  bs->RaiseTPL(TPL_CALLBACK);  // lowering through RaiseTPL
  bs->RestoreTPL(TPL_APPLICATION);
  // TakeFaults also clears the faults. Left in place, they would fail this test.
  EXPECT_EQ(m.TakeFaults().size(), 2u);
  EXPECT_EQ(m.CurrentTpl(), TPL_APPLICATION);
}

// A fault nobody takes fails the running test through the hook the test main installed, with
// the model's context traced beside it; without that the checks above would prove nothing.
void LeaveAFaultUntaken() {
  // Declared before the Machine, so it is destroyed after it and its text stays in force for the
  // whole life of the model.
  kzhost::FaultContext context(__FILE__, __LINE__, "cut before write 1 of 1 (BootOrder)");
  Machine m;
  m.BootServices()->RestoreTPL(TPL_NOTIFY);
}
TEST(HostEvents, AnUntakenFaultFailsTheTest) {
  // The macro demands exactly one non-fatal failure containing the text. The function runs twice
  // because each use checks one substring, first the fault and then the traced context.
  EXPECT_NONFATAL_FAILURE(LeaveAFaultUntaken(), "firmware model fault");
  EXPECT_NONFATAL_FAILURE(LeaveAFaultUntaken(), "cut before write 1 of 1");
  EXPECT_NONFATAL_FAILURE(kzhost::ParseGuid("not a GUID"), "bad GUID text");
}

TEST(HostEvents, TimersStallAndWatchdogOnTheVirtualClock) {
  Machine m;
  auto *bs = m.BootServices();
  gNotified = 0;
  EFI_EVENT t;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &t), EFI_SUCCESS);
  // Timer periods are in units of 100 ns while Stall takes microseconds. The 350 ms stall passes
  // the expiries at 100, 200 and 300 ms, which makes three callbacks.
  ASSERT_EQ(bs->SetTimer(t, TimerPeriodic, 1000000), EFI_SUCCESS);  // 100 ms
  bs->Stall(350000);                                                // 350 ms
  EXPECT_EQ(gNotified, 3);
  EXPECT_EQ(m.Now100ns(), 3500000u);
  // A module waiting on a relative timer advances the clock to it.
  EXPECT_EQ(m.Run("HostTestApp", Bytes{'T'}).Status, EFI_SUCCESS);
  // The wait must move the clock by at least 20000000 units of 100 ns, which is 2 s.
  EXPECT_GE(m.Now100ns(), 3500000u + 20000000u);

  // An application that arms the watchdog and then stalls past it ends the scenario.
  m.RegisterFakeImage("Sleeper", ParseGuid("99999999-0000-0000-0000-000000000002"), ImageKind::Application,
                      [](FakeImageContext &c) {
                        // The watchdog takes seconds and Stall microseconds, so 5 s run out inside
                        // the 6 s stall and the return below is not reached.
                        c.SystemTable->BootServices->SetWatchdogTimer(5, 0x10000, 0, nullptr);
                        c.SystemTable->BootServices->Stall(6000000);
                        return EFI_SUCCESS;
                      });
  auto r = m.Run("Sleeper");
  EXPECT_EQ(r.How, EndReason::Watchdog);
  EXPECT_EQ(m.Watchdog().Timeout, 5u);
  bool expired = false;
  for (auto &e : m.Events()) expired |= e.Kind == "watchdog-expired";
  EXPECT_TRUE(expired);
}

TEST(HostEvents, WaitingForAKeyThatNeverComesEndsAsHang) {
  Machine m;
  // With no key queued and nothing else to wait for, the run ends as a hang instead of blocking
  // the test process.
  EXPECT_EQ(m.Run("HostTestApp", Bytes{'K'}).How, EndReason::Hang);
  m.Console().PushKey(SCAN_NULL, u'y', 0, 30000000);  // 3 s later
  // Read after the key is queued, so the difference checked below covers the whole 3 s delay.
  uint64_t t0 = m.Now100ns();
  auto r = m.Run("HostTestApp", Bytes{'K'});
  EXPECT_EQ(r.Status, EFI_SUCCESS);
  EXPECT_GE(m.Now100ns() - t0, 30000000u);
  EXPECT_TRUE(m.Console().ScreenContains(u"got key"));
  auto key = m.Variables().Get(u"Key", ParseGuid("11111111-2222-3333-4444-555555555555"));
  ASSERT_TRUE(key);
  // In an EFI_INPUT_KEY the character follows the 16-bit scan code, so its low byte is at index 2.
  EXPECT_EQ((*key)[2], 'y');
}

}  // namespace
