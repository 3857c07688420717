// Instruction counts of one measured call: under callgrind (make bench) each region becomes
// its own dump, named by its label; outside valgrind these are no-ops.
#pragma once

#include <cstdio>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define KZ_BENCH_BEGIN() CALLGRIND_ZERO_STATS
#define KZ_BENCH_END(label) CALLGRIND_DUMP_STATS_AT(label)
#else
#define KZ_BENCH_BEGIN() ((void)0)
#define KZ_BENCH_END(label) ((void)(label))
#endif

namespace kzbench {

inline constexpr int kSizes[] = {5, 25, 100, 1000};

// One line per measured call; Tools/bench.py joins it with the dump of the same label.
inline void Report(const char *label, size_t reads, size_t writes) {
  std::printf("bench %s reads=%zu writes=%zu\n", label, reads, writes);
  std::fflush(stdout);
}

}  // namespace kzbench
