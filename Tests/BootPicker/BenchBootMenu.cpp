// Not a test: variable reads and writes (and, under callgrind, instructions) of one Boot Menu
// shown and cancelled, for N = 5, 25, 100 and 1,000 options (`make bench`).
#include <cstdio>

#include "BootPickerFixture.h"
#include "Tests/Bench/BenchRegion.h"

using namespace bptest;

namespace {

class Bench : public BootPickerTest {};

TEST_F(Bench, BootMenuCancelled) {
  for (int n : kzbench::kSizes) {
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
    S().Answer = [](const MenuCall &) { return std::nullopt; };
    char label[64];
    std::snprintf(label, sizeof label, "boot-menu-cancel N=%d", n);
    const size_t r0 = v.TotalReads(), w0 = v.TotalWrites();
    KZ_BENCH_BEGIN();
    RunPicker();
    KZ_BENCH_END(label);
    kzbench::Report(label, v.TotalReads() - r0, v.TotalWrites() - w0);
  }
}

}  // namespace
