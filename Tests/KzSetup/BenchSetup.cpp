// Not a test: variable reads and writes (and, under callgrind, instructions) of the Setup
// application opened and left without a change over the real KzSetup, with N = 5, 25, 100 and
// 1,000 boot options in the store (`make bench`).
#include <cstdio>

#include "Kz/MenuServices.h"
#include "Kz/StartupMenu.h"
#include "Platform/Menu/MenuPlatform.h"
#include "SetupPlatformFake.h"
#include "Tests/Bench/BenchRegion.h"
#include "Tests/BootOptionLib/LoadOptionBytes.h"

namespace {

using kzhost::Bytes;
using kzhost::Machine;

// Counts the forms sent to the browser, as evidence that the application really opened a page.
size_t gPages;

// Returns at once with no action requested, like a user who leaves the page without changing
// anything.
EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL *, EFI_HII_HANDLE *, UINTN, EFI_GUID *, EFI_FORM_ID,
                           const EFI_SCREEN_DESCRIPTOR *, EFI_BROWSER_ACTION_REQUEST *Request) {
  ++gPages;
  if (Request) *Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  return EFI_SUCCESS;
}
BOOLEAN EFIAPI NoPassword() { return FALSE; }
EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Allowed() { return EFI_SUCCESS; }

TEST(Bench, SetupOpenedAndLeft) {
  for (int n : kzbench::kSizes) {
    // Each size gets a fresh machine, so variables from a smaller run do not add to the next.
    Machine m;
    m.ProvideService(EFI_FORM_BROWSER2_PROTOCOL{SendForm, nullptr});
    KzAdminPasswordStoreProtocol store{};
    store.IsAdminPasswordSet = NoPassword;
    m.ProvideService(store);
    KzAdminAuthorizationProtocol auth{};
    auth.AuthorizeSetupAccess = Unsupported;
    auth.PromptAdminPassword = Allowed;
    m.ProvideService(auth);
    m.KeepsPublished("KzSetup");
    Bytes order;
    for (int i = 0; i < n; ++i) {
      wchar_t name[9];
      // Boot plus four hex digits is eight characters, and the ninth place holds the terminator,
      // which the variable name below leaves out.
      swprintf(name, 9, L"Boot%04X", i);
      // The path's last byte is the low eight bits of i, so among 1,000 options paths repeat after
      // 256, while the names stay distinct.
      m.Variables().Set(
          std::u16string(name, name + 8), gEfiGlobalVariableGuid, KZ_VAR_NV_BS_RT,
          loadoptionbytes::StoredOption(LOAD_OPTION_ACTIVE, u"Disk",
                                        loadoptionbytes::PathOf({loadoptionbytes::Node(1, 1, {0, uint8_t(i)})})));
      loadoptionbytes::Put16(order, uint16_t(i));
    }
    m.Variables().Set(u"BootOrder", gEfiGlobalVariableGuid, KZ_VAR_NV_BS_RT, order);
    // KzSetup runs before the counters are read, so its own variable traffic stays out of the
    // result.
    ASSERT_EQ(m.Run("KzSetup").Status, EFI_SUCCESS);
    char label[64];
    std::snprintf(label, sizeof label, "setup-open-leave N=%d", n);
    gPages = 0;
    // The totals also include the setup work above; only the difference from here on belongs to
    // the application.
    const size_t r0 = m.Variables().TotalReads(), w0 = m.Variables().TotalWrites();
    KZ_BENCH_BEGIN();
    const auto r = m.Run("SetupApp", Bytes{'2'});
    KZ_BENCH_END(label);
    EXPECT_EQ(r.Status, EFI_SUCCESS);
    // Without a page shown, the figures would describe an application that gave up early.
    EXPECT_GT(gPages, 0u);
    kzbench::Report(label, m.Variables().TotalReads() - r0, m.Variables().TotalWrites() - w0);
  }
}

}  // namespace
