// Not a test: the cost of one boot-option synchronisation with N devices and N stored options
// (N = 10, 100, 500, or KZ_BENCH_N alone): GetVariable calls, variable writes and host
// instructions (from the processor's counter where the machine offers one; Tools/bench_sync.sh
// counts them under valgrind otherwise). A quarter of the options carry an old description and
// are renamed, the rest match their device. Prints one line per N.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BootOptionLib/BootSync.h"
#include "TestLoadOptionFixture.h"

using namespace boltest;

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

namespace {

size_t gReads;
EFI_STATUS(EFIAPI *gGetVariable)(const CHAR16 *, const EFI_GUID *, UINT32 *, UINTN *, VOID *);
EFI_STATUS EFIAPI CountingGetVariable(const CHAR16 *n, const EFI_GUID *g, UINT32 *a, UINTN *s, VOID *d) {
  ++gReads;
  return gGetVariable(n, g, a, s, d);
}

// Instructions retired in user space by this process; -1 where the counter is not offered.
struct InstructionCounter {
  int Fd = -1;
  InstructionCounter() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    Fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~InstructionCounter() {
    if (Fd >= 0) close(Fd);
  }
  void Start() {
    if (Fd < 0) return;
    ioctl(Fd, PERF_EVENT_IOC_RESET, 0);
    ioctl(Fd, PERF_EVENT_IOC_ENABLE, 0);
  }
  long long Stop() {
    if (Fd < 0) return -1;
    ioctl(Fd, PERF_EVENT_IOC_DISABLE, 0);
    long long n = 0;
    return read(Fd, &n, sizeof n) == sizeof n ? n : -1;
  }
};

class Bench : public BolTest {};

TEST_F(Bench, SynchronisationCost) {
  std::vector<int> sizes = {10, 100, 500};
  if (const char *only = std::getenv("KZ_BENCH_N")) sizes = {std::atoi(only)};
  for (int n : sizes) {
    kzhost::Machine &m = M;
    if (n != sizes[0]) {
      for (auto it = V().All().begin(); it != V().All().end();) {
        auto key = (it++)->first;
        V().Remove(key.Name, key.Guid);
      }
    }
    V().MaxStorage = 4u << 20;
    Bytes tag(16);
    std::memcpy(tag.data(), &gAutoOptionTagGuid, 16);
    Bytes order;
    for (int i = 0; i < n; ++i) {
      char dev[96];
      std::snprintf(dev, sizeof dev, "PciRoot(0x0)/Pci(0x%X,0x%X)/Sata(0x%X,0xFFFF,0x0)", 2 + i / 64, (i / 8) % 8,
                    i % 8);
      m.AddBlockDevice(dev, Bytes(512 * 4, 0));
      const bool renamed = i % 4 == 0;
      char16_t name[9];
      for (int k = 0; k < 4; ++k) name[4 + k] = u"0123456789ABCDEF"[(i >> (12 - 4 * k)) & 0xF];
      name[0] = u'B', name[1] = u'o', name[2] = u'o', name[3] = u't', name[8] = 0;
      Set(name, StoredOption(LOAD_OPTION_ACTIVE, renamed ? u"Old name" : u"Hard Drive", kzhost::DevicePathFromText(dev),
                             tag, renamed ? (KZ_OPTION_FLAG_SYNC | KZ_OPTION_FLAG_FIXED) : KZ_OPTION_FLAG_FIXED));
      Put16(order, uint16_t(i));
    }
    Set(u"BootOrder", order);
    M.InstallMarker(gFullBootMarkerGuid);
    gGetVariable = gRT->GetVariable;
    gRT->GetVariable = CountingGetVariable;
    gReads = 0;
    const size_t w0 = V().TotalWrites();
    InstructionCounter counter;
    counter.Start();
    EXPECT_EQ(SyncBootOptions(), EFI_SUCCESS);
    const long long instructions = counter.Stop();
    gRT->GetVariable = gGetVariable;
    const size_t writes = V().TotalWrites() - w0;
    char cost[96] = "host instructions: no counter here";
    if (instructions >= 0)
      std::snprintf(cost, sizeof cost, "host instructions=%lld (%.0f per option x device)", instructions,
                    double(instructions) / (double(n) * n));
    std::printf("N=%d devices and options: GetVariable calls=%zu (%.1f per option) writes=%zu (renamed %d) %s\n", n,
                gReads, double(gReads) / n, writes, (n + 3) / 4, cost);
    EXPECT_EQ(writes, size_t((n + 3) / 4)) << "only the renamed options are written";
    M.PowerCycle();
    BindKit();
  }
}

}  // namespace
