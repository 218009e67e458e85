// Entry of the tolvanne_benchmark program; the benchmarks live in the other benchmarks/*.cpp files.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
