// Image loading, per-load module state, Exit unwinding, pool leak and secret detection.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "HostModel.h"

using namespace kzhost;

namespace {

// Each test builds its own simulated UEFI machine, drives it through image services and pool or
// table calls, and judges it by statuses, end reasons and the machine's own records. Many
// scenarios run one module, HostTestApp, whose load options (text turned into bytes by Opt) choose
// its behaviour. Run goes straight through load and start, while LoadModule or LoadImage followed
// by Start leaves room to inspect or change the image in between. Faults and leaks collect in the
// machine, so a test that provokes them must take or free them itself.
Bytes Opt(const std::string &s) { return Bytes(s.begin(), s.end()); }
const EFI_GUID kVendor = ParseGuid("11111111-2222-3333-4444-555555555555");
// Must equal the GUID under which HostTestDriver installs its interface, or LocateProtocol below
// finds nothing.
const EFI_GUID kCounterGuid = ParseGuid("7E1A0C55-4B2D-4C3E-9F10-213243546576");

TEST(HostImages, EachLoadHasFreshModuleState) {
  Machine m;
  // The counter is a module global: two loads of one object must not share it.
  auto a = m.Run("HostTestApp", Opt("C"));
  // With shared globals this run would return 2, since the first one already counted to 1.
  auto b = m.Run("HostTestApp", Opt("C"));
  EXPECT_EQ(a.Status, 1u);
  EXPECT_EQ(b.Status, 1u);
  EXPECT_EQ(a.How, EndReason::Returned);
  // An image loading itself by file GUID from its own volume gets a separate copy too.
  EXPECT_EQ(m.Run("HostTestApp", Opt("N")).Status, EFI_SUCCESS);
  m.ExpectNoLeaks();
}

TEST(HostImages, ApplicationsUnloadDriversStay) {
  Machine m;
  EFI_HANDLE app = m.LoadModule("HostTestApp", Opt("C"));
  ASSERT_NE(app, nullptr);
  m.Start(app);
  // An application's handle dies when its entry point returns, so the second Start gets a stale
  // handle and must report NotStarted instead of running anything.
  EXPECT_FALSE(m.IsHandle(app));
  EXPECT_EQ(m.Start(app).How, EndReason::NotStarted);

  EFI_HANDLE drv = m.LoadModule("HostTestDriver");
  EXPECT_EQ(m.Start(drv).Status, EFI_SUCCESS);
  EXPECT_TRUE(m.IsHandle(drv));
  // Local view of the driver's interface. Its layout and calling convention must match what the
  // driver installs, because the call goes through this pointer.
  struct Counter {
    UINTN(EFIAPI *Bump)();
  } *c = nullptr;
  // ASSERT rather than EXPECT, as c stays null on failure and is dereferenced next.
  ASSERT_EQ(m.BootServices()->LocateProtocol(&kCounterGuid, nullptr, reinterpret_cast<void **>(&c)), EFI_SUCCESS);
  // The driver's entry point has already returned, so counting 1 then 2 shows that its code and
  // globals are still there.
  EXPECT_EQ(c->Bump(), 1u);
  EXPECT_EQ(c->Bump(), 2u);
}

TEST(HostImages, ExitUnwindsToStartImageWithExitData) {
  Machine m;
  auto r = m.Run("HostTestApp", Opt("E"));
  EXPECT_EQ(r.How, EndReason::Exited);
  EXPECT_EQ(r.Status, EFI_ABORTED);
  EXPECT_EQ(r.ExitData, u"bye");
  // Exit must not return into the image: a variable written after the call would show up here.
  EXPECT_FALSE(m.Variables().Exists(u"AfterExit", kVendor));
  m.ExpectNoLeaks();  // exit data changed hands and was freed by the caller
}

TEST(HostImages, LoadFailures) {
  Machine m;
  EFI_HANDLE h = nullptr;
  auto *bs = m.BootServices();
  // LoadImage needs a valid parent image, and the firmware's own handle serves as one.
  EFI_HANDLE fw = m.FindImage("firmware");
  Bytes unknown =
      DevicePathFromText("Fv(5B0C2A6E-3D1F-4B8A-9E2C-7A4D1F0E6B35)/FvFile(00000000-0000-0000-0000-000000000001)");
  EXPECT_EQ(bs->LoadImage(TRUE, fw, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(unknown.data()), nullptr, 0, &h),
            EFI_NOT_FOUND);
  Bytes nowhere = DevicePathFromText("PciRoot(0x0)/Pci(0x9,0x0)/\\EFI\\BOOT\\BOOTX64.EFI");
  EXPECT_EQ(bs->LoadImage(TRUE, fw, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(nowhere.data()), nullptr, 0, &h),
            EFI_NOT_FOUND);
  // The remaining 14 bytes are zero, so the buffer has the DOS signature but no usable headers
  // behind it.
  uint8_t junk[16] = {'M', 'Z'};
  EXPECT_EQ(bs->LoadImage(FALSE, fw, nullptr, junk, sizeof junk, &h), EFI_LOAD_ERROR);
  // Same junk, but the parent is no handle either. The expected status shows that the parent is
  // judged before the image bytes.
  EXPECT_EQ(bs->LoadImage(FALSE, reinterpret_cast<EFI_HANDLE>(junk), nullptr, junk, sizeof junk, &h),
            EFI_INVALID_PARAMETER);
  Bytes tok = m.ImageFileBytes("HostTestApp");
  EXPECT_EQ(bs->LoadImage(FALSE, fw, nullptr, tok.data(), tok.size(), &h), EFI_SUCCESS);
  EXPECT_EQ(bs->UnloadImage(h), EFI_SUCCESS);  // never started: unloads
}

TEST(HostImages, BootsFakeImagesFromFileSystemsAndLoadFile) {
  Machine m;
  Bytes seen;
  // The callback stands in for the image's entry point. Its unusual nonzero status lets the checks
  // below tell that this callback ran and that Start passed its result on.
  m.RegisterFakeImage("Loader", ParseGuid("99999999-0000-0000-0000-000000000001"), ImageKind::Application,
                      [&](FakeImageContext &c) {
                        seen = c.LoadOptions;
                        return EFI_WARN_DELETE_FAILURE;
                      });
  auto disk = m.AddFileSystem(
      "PciRoot(0x0)/Pci(0x1,0x1)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,0F3A1E2B-0000-4000-8000-000000000001,0x800,0x1000)",
      {{u"\\EFI\\BOOT\\BOOTX64.EFI", m.ImageFileBytes("Loader")}});
  auto *bs = m.BootServices();
  EFI_HANDLE fw = m.FindImage("firmware");
  // The file was added in upper case and is asked for in lower case, so the lookup has to ignore
  // case.
  Bytes path = AppendPath(disk->Path(), FilePathNode(u"\\efi\\boot\\bootx64.efi"));
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->LoadImage(TRUE, fw, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()), nullptr, 0, &h),
            EFI_SUCCESS);
  // Mirrors the leading fields of EFI_LOADED_IMAGE_PROTOCOL. Order and widths matter, since the
  // test reads and writes the machine's own structure through it.
  struct Li {
    UINT32 Revision;
    EFI_HANDLE Parent;
    EFI_SYSTEM_TABLE *St;
    EFI_HANDLE Device;
    EFI_DEVICE_PATH_PROTOCOL *FilePath;
    VOID *Reserved;
    UINT32 OptSize;
    VOID *Opt;
  } *li = nullptr;
  const EFI_GUID liGuid = ParseGuid("5B1B31A1-9562-11D2-8E3F-00A0C969723B");
  ASSERT_EQ(bs->HandleProtocol(h, &liGuid, reinterpret_cast<void **>(&li)), EFI_SUCCESS);
  EXPECT_EQ(li->Device, disk->Handle());
  // Only the part after the device path remains here, in the caller's spelling rather than the
  // volume's.
  EXPECT_EQ(DevicePathToText(li->FilePath), "\\efi\\boot\\bootx64.efi");
  uint8_t opts[] = {7, 8};
  // Options are set between load and start, as a boot manager does. The array has to stay alive
  // until Start returns.
  li->Opt = opts;
  li->OptSize = 2;
  EXPECT_EQ(m.Start(h).Status, EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(seen, Bytes({7, 8}));
  EXPECT_EQ(disk->Opened.size(), 1u);

  auto net = m.AddLoadFile("PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)",
                           [&](const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN boot, Bytes &out) {
                             out = m.ImageFileBytes("Loader");
                             // Succeeds only for a boot-policy request, so the load below works
                             // only if its TRUE reaches this callback.
                             return boot ? EFI_SUCCESS : EFI_NOT_FOUND;
                           });
  const EFI_DEVICE_PATH_PROTOCOL *np = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(net->Path().data());
  ASSERT_EQ(bs->LoadImage(TRUE, fw, const_cast<EFI_DEVICE_PATH_PROTOCOL *>(np), nullptr, 0, &h), EFI_SUCCESS);
  EXPECT_EQ(m.Start(h).Status, EFI_WARN_DELETE_FAILURE);
}

TEST(HostImages, SecurityPolicyRefusesToStart) {
  Machine m;
  m.LoadPolicy = [](const std::string &name, const Bytes &) {
    return name == "HostTestApp" ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
  };
  EFI_HANDLE h = m.LoadModule("HostTestApp", Opt("C"));
  // A refusal still yields a handle: the image is loaded but may not be started. That is why the
  // status is read separately from LoadModule's result.
  EXPECT_EQ(m.LoadImageStatus(), EFI_SECURITY_VIOLATION);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(m.Start(h).Status, EFI_SECURITY_VIOLATION);
  // The refused start did not release the image, so it has to be unloaded explicitly.
  EXPECT_EQ(m.BootServices()->UnloadImage(h), EFI_SUCCESS);
}

// ---------------------------------------------------------------- pool checks

TEST(HostPool, LeakedBufferIsReportedPerImage) {
  Machine m;
  m.Run("HostTestApp", Opt("L"));
  auto leaks = m.LeakedPool("HostTestApp");
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_EQ(leaks[0].Size, 48u);
  // Pool taken by test code is booked under the name "test", apart from any module's.
  EXPECT_TRUE(m.LeakedPool("test").empty());
  // The report itself is a test failure.
  EXPECT_NONFATAL_FAILURE(m.ExpectNoLeaks(), "HostTestApp leaked 48 bytes");
  // Has to come last: the report above needs the block live, and the machine's own check at its
  // end would fail this test if it stayed so.
  m.BootServices()->FreePool(leaks[0].Ptr);
}

TEST(HostPool, SecretsLeftInFreedPoolAreFound) {
  Machine m;
  m.Run("HostTestApp", Opt("Sw"));  // wipes before freeing
  // The wiping run goes first, because the second run leaves the text in freed pool and this check
  // could no longer pass.
  EXPECT_FALSE(m.FreedPoolContains(std::string_view("hunter2")));
  m.Run("HostTestApp", Opt("S"));  // does not
  EXPECT_TRUE(m.FreedPoolContains(std::string_view("hunter2")));
  m.ExpectNoLeaks();
}

TEST(HostPool, DoubleAndForeignFreeAreFaultsNotCrashes) {
  Machine m;
  EXPECT_EQ(m.Run("HostTestApp", Opt("F")).Status, EFI_INVALID_PARAMETER);
  int onStack = 0;
  EXPECT_EQ(m.BootServices()->FreePool(&onStack), EFI_INVALID_PARAMETER);
  // Both bad frees are recorded in call order, so index 0 is the module's and index 1 the test's
  // own.
  auto faults = m.TakeFaults();
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_NE(faults[0].find("HostTestApp: FreePool of a buffer already freed"), std::string::npos);
  EXPECT_NE(faults[1].find("not pool"), std::string::npos);
}

TEST(HostPool, PagesAndPoolParameterChecks) {
  Machine m;
  auto *bs = m.BootServices();
  void *p = nullptr;
  // Conventional memory is the type of free memory and cannot be asked for in an allocation.
  EXPECT_EQ(bs->AllocatePool(EfiConventionalMemory, 8, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EFI_PHYSICAL_ADDRESS a = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &a), EFI_SUCCESS);
  EXPECT_EQ(a % 4096, 0u);
  EXPECT_EQ(bs->FreePages(a, 1), EFI_NOT_FOUND);  // wrong count
  // The mismatch counts as one fault and frees nothing, which is why the correct call below still
  // succeeds.
  EXPECT_EQ(m.TakeFaults().size(), 1u);
  EXPECT_EQ(bs->FreePages(a, 2), EFI_SUCCESS);
  m.ExpectNoLeaks();
}

// ---------------------------------------------------------------- tables

TEST(HostTables, EverySlotFilledAndUnmodelledOnesCounted) {
  Machine m;
  auto *st = m.SystemTable();
  EXPECT_EQ(st->BootServices, m.BootServices());
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_NE(st->ConOut, nullptr);
  EXPECT_NE(st->ConIn, nullptr);
  EXPECT_EQ(m.BootServices()->ExitBootServices(nullptr, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(m.RuntimeServices()->SetWakeupTime(TRUE, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(m.RuntimeServices()->SetWakeupTime(TRUE, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(m.UnsupportedCalls("ExitBootServices"), 1u);
  // Calls are counted by service name, so two calls give 2 here while ExitBootServices stays at 1.
  EXPECT_EQ(m.UnsupportedCalls("SetWakeupTime"), 2u);
  EXPECT_TRUE(m.TakeFaults().empty());  // Boot() checks for empty slots
}

}  // namespace
