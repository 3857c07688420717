// Not a test: variable reads and writes of one Boot Menu (shown, then cancelled, and shown,
// then an option booted) for N = 5, 25 and 100 options. Prints one line per N.
#include <cstdio>

#include "BootPickerFixture.h"

using namespace bptest;

namespace {

class Bench : public BootPickerTest {};

TEST_F(Bench, BootMenuVariableTraffic) {
  for (int n : {5, 25, 100}) {
    kzhost::VariableStore &v = V();
    for (auto it = v.All().begin(); it != v.All().end();) {
      auto key = (it++)->first;
      v.Remove(key.Name, key.Guid);
    }
    AdmitAll();
    Bytes order;
    for (int i = 0; i < n; ++i) {
      wchar_t name[9];
      swprintf(name, 9, L"Boot%04X", i);
      Set(std::u16string(name, name + 8), StoredOption(1, u"Option", i % 2 ? LoaderPath() : PathOf({Pci(uint8_t(i))})));
      Put16(order, uint16_t(i));
    }
    Set(u"BootOrder", order);
    S().Menus.clear();
    S().Answer = [](const MenuCall &) { return std::nullopt; };
    S().VariableReads = 0;
    size_t w0 = v.TotalWrites();
    RunPicker();
    size_t cancelReads = S().VariableReads, cancelWrites = v.TotalWrites() - w0;
    S().Answer = [](const MenuCall &) { return std::optional<UINT64>(1); };
    S().VariableReads = 0;
    w0 = v.TotalWrites();
    RunPicker();
    std::printf("N=%d items=%zu cancel: GetVariable calls=%zu (probe+read of BootOrder, 2N Boot####, 3 maker variables = %d) writes=%zu; boot: GetVariable calls=%zu writes=%zu\n",
                n, S().Menus[0].Texts.size(), cancelReads, 2 * (1 + 2 * n + 3), cancelWrites,
                S().VariableReads, v.TotalWrites() - w0);
  }
}

}  // namespace
