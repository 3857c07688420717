// Not a test: variable reads and writes (and, under callgrind, instructions) of one Startup Menu
// left with "Continue Boot", network boot on and the only network option last of N = 5, 25, 100
// and 1,000 options (`make bench`).
#include "TestLoadOptionFixture.h"

#include <cstdio>

#include "Kz/Dialog.h"
#include "Kz/MenuServices.h"
#include "Platform/Menu/MenuPlatform.h"
#include "Tests/Bench/BenchRegion.h"

using namespace boltest;

// Puts fake dialog, language and administrator protocols on a simulated machine, then runs
// PowerOnMenu once for each size in kzbench::kSizes and reports how far the variable store's read
// and write totals moved. The protocols and fixed variables go in once; the boot options and their
// order are stored again for each size, before the counters are sampled. gMenus ties the fake
// dialog to the test and proves that the measured run showed the menu.
EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

size_t gMenus;

EFI_STATUS EFIAPI ContinueBoot(const CHAR16 *, VOID *, VOID *, DialogOptionList, const UINT16 *, BOOLEAN, BOOLEAN,
                               UINT16, UINT64 *Selection, BOOLEAN, BOOLEAN) {
  ++gMenus;
  *Selection = 0xFFFF;
  return EFI_SUCCESS;
}
UINTN EFIAPI GetLanguage() { return 0; }
EFI_STATUS EFIAPI SetLanguage(UINT8, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI Allowed() { return EFI_SUCCESS; }

class Bench : public BolTest {};

TEST_F(Bench, StartupMenuContinueBoot) {
  KzDialogProtocol dialog{};
  dialog.ShowHotkeyMenu = ContinueBoot;
  KzLanguageProtocol language{GetLanguage, SetLanguage};
  M.InstallProtocol(nullptr, gKzDialogProtocolGuid, &dialog);
  M.InstallProtocol(nullptr, gKzLanguageProtocolGuid, &language);
  KzAdminAuthorizationProtocol admin{};
  admin.AuthorizeSetupAccess = Allowed;
  admin.PromptAdminPassword = Allowed;
  M.InstallProtocol(nullptr, gKzAdminAuthorizationProtocolGuid, &admin);
  Set(u"PlatformLang", Bytes{'e', 'n', '-', 'U', 'S', 0});
  Set(u"KZ_BootOptions", Bytes{1, 0, 0, 0, 1, 1}, kKz);
  for (int n : kzbench::kSizes) {
    Bytes order;
    for (int i = 0; i < n; ++i) {
      // Eight characters and the terminator: i = 999 gives Boot03E7. Only the eight characters go
      // into the UTF-16 name below.
      wchar_t name[9];
      swprintf(name, 9, L"Boot%04X", i);
      // With n = 5, Boot0004 is the network option; the pass for 25 stores it again as a disk.
      Set(std::u16string(name, name + 8),
          StoredOption(LOAD_OPTION_ACTIVE, u"Disk", i + 1 == n ? NetPath() : DiskPath()));
      Put16(order, uint16_t(i));
    }
    Set(u"BootOrder", order);
    char label[64];
    std::snprintf(label, sizeof label, "startup-menu-continue N=%d", n);
    // Sampled after the Set calls, so the setup's own variable traffic stays out of the
    // difference.
    const size_t r0 = V().TotalReads(), w0 = V().TotalWrites();
    gMenus = 0;
    KZ_BENCH_BEGIN();
    const auto r = M.Run("PowerOnMenu");
    KZ_BENCH_END(label);
    EXPECT_EQ(r.Status, EFI_SUCCESS);
    EXPECT_EQ(gMenus, 1u);
    kzbench::Report(label, V().TotalReads() - r0, V().TotalWrites() - w0);
  }
}

}  // namespace
