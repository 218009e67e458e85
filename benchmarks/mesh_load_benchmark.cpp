// Mesh loading: the shipped models from file to centred, normal-carrying meshes; large model
// files through our readers and through the import library.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/console.h"
#include "scene/imported_model.h"
#include "scene/mesh.h"
#include "scene/mesh_formats.h"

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

// A large OBJ or PLY read by our own reader (tinyobjloader for OBJ) and by the import library,
// from the same bytes in memory: what decides which reader serves these formats. The files
// come from the environment (TOLVANNE_BENCH_PLY, TOLVANNE_BENCH_OBJ; see docs/measurements.md
// for the 1.1 M-triangle bunny); without one the benchmark is skipped.
namespace {

std::string fileBytes(const char* variable, std::string& path) {
    const char* named = std::getenv(variable);
    if (!named) return "";
    path = named;
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void BM_ModelRead(benchmark::State& state, const char* variable, bool imported) {
    std::string path;
    const std::string bytes = fileBytes(variable, path);
    if (bytes.empty()) {
        state.SkipWithError((std::string(variable) + " names no readable file").c_str());
        return;
    }
    const bool obj = meshFormatFor(path) == MeshFormat::Obj;
    std::size_t triangles = 0;
    for (auto _ : state) {
        IndexedTriangles model;
        std::string reason;
        const bool read = imported ? readImported(bytes.data(), bytes.size(), obj ? ".obj" : ".ply", model, reason)
                          : obj    ? readObj(bytes.data(), bytes.size(), model, reason)
                                   : readPly(bytes.data(), bytes.size(), model, reason);
        if (!read) {
            state.SkipWithError(reason.c_str());
            return;
        }
        triangles = model.corners.size() / 3;
        benchmark::DoNotOptimize(model.corners.data());
    }
    state.counters["triangles"] = static_cast<double>(triangles);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ModelRead, ply_own, "TOLVANNE_BENCH_PLY", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelRead, ply_import_library, "TOLVANNE_BENCH_PLY", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelRead, obj_tinyobjloader, "TOLVANNE_BENCH_OBJ", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelRead, obj_import_library, "TOLVANNE_BENCH_OBJ", true)->Unit(benchmark::kMillisecond);
