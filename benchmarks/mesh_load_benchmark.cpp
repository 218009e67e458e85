// Mesh loading: the shipped models from file to centred, normal-carrying meshes.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "core/console.h"
#include "scene/mesh.h"

namespace {

void BM_MeshLoad(benchmark::State& state, const char* fileName, int normalSign) {
    std::ostringstream quiet;  // the load line would flood the benchmark output
    setConsole(&quiet);
    int triangles = 0;
    for (auto _ : state) {
        Mesh mesh(fileName, normalSign, TOLVANNE_DATA_DIR);
        triangles = mesh.triangleCount;
        benchmark::DoNotOptimize(mesh.normals);
        quiet.str("");
    }
    setConsole(nullptr);
    state.counters["triangles"] = triangles;
    state.counters["triangles/s"] =
        benchmark::Counter(static_cast<double>(triangles) * state.iterations(),
                           benchmark::Counter::kIsRate);
    if (triangles == 0) state.SkipWithError("the mesh did not load");
}

}  // namespace

BENCHMARK_CAPTURE(BM_MeshLoad, bunny, "bunny.txt", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MeshLoad, dragon, "dragon.txt", -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MeshLoad, plane, "plane.txt", 1)->Unit(benchmark::kMillisecond);
