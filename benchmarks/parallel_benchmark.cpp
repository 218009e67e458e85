// Renders and tree builds on pools of 1, 2 and 4 worker threads, in wall time: what the user
// waits. The last argument is the thread count.
// KIND is the tree kind's number in the table of kinds (accel/tree_kinds.h: 0 octree,
// 1 median-split tree, 2 kD-tree, 3 BVH).
//   BM_ParallelRender/KIND/AREA/THREADS   a whole 640 x 640 image (the median-split tree and the
//                                         kD-tree; AREA 1: both lights area lights)
//   BM_ParallelBuild/KIND/THREADS         one tree build over the default scene, for each kind
//                                         whose build is shared out among workers
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>

#include "accel/scene_tree.h"
#include "accel/tree_kinds.h"
#include "app/scene.h"
#include "core/console.h"
#include "core/window_size.h"
#include "core/worker_threads.h"
#include "render/image_rows.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"

namespace {

constexpr int kImageSize = 640;
// Each kind whose build is shared out among workers (the table's parallelBuild), by its number
// in the table, on pools of 1, 2 and 4 threads.
void parallelBuildKinds(benchmark::internal::Benchmark* b) {
    for (const TreeKindRow& row : treeKinds()) {
        if (!row.parallelBuild) continue;
        for (int64_t threads : {1, 2, 4}) b->Args({static_cast<int64_t>(row.kind), threads});
    }
}

Scene* defaultScene(TreeKind kind, bool areaLights) {
    std::ostringstream quiet;
    setConsole(&quiet);
    windowWidth = kImageSize;
    windowHeight = kImageSize;
    Scene* scene = createScene(TOLVANNE_DATA_DIR);
    if (kind != TreeKind::BSP) rebuildTree(*scene, kind);
    for (Light* light : *scene->lights) light->isArea = areaLights;
    scene->camera->update();
    setConsole(nullptr);
    return scene;
}

void BM_ParallelRender(benchmark::State& state) {
    const TreeKind kind = TreeKind(state.range(0));
    Scene* scene = defaultScene(kind, state.range(1) != 0);
    WorkerThreads workers(int(state.range(2)));
    Renderer& renderer = *scene->renderer;
    renderer.width = kImageSize;
    renderer.height = kImageSize;
    int64_t rays = 0;
    double checksum = 0;
    for (auto _ : state) {
        setupImagePlane(renderer);
        buildLightSamples(renderer);
        TraceContext into;
        traceImageRows(renderer, workers, into, [&](int, const PixelSample* samples) {
            for (int j = 0; j < kImageSize; ++j) checksum += samples[j].shaded.x;
        });
        rays += into.rayCounts.primary + into.rayCounts.reflection + into.rayCounts.shadow;
        benchmark::DoNotOptimize(checksum);
    }
    state.counters["threads"] = double(workers.width());
    state.counters["Mrays/s"] = benchmark::Counter(double(rays) / 1e6, benchmark::Counter::kIsRate);
    destroyScene(scene);
}

void BM_ParallelBuild(benchmark::State& state) {
    const TreeKind kind = TreeKind(state.range(0));
    std::ostringstream quiet;
    setConsole(&quiet);
    Scene* scene = createScene(TOLVANNE_DATA_DIR);
    updateSceneBounds(*scene);
    WorkerThreads workers(int(state.range(1)));
    TreeOptions options = sceneTreeOptions(*scene, kind);
    options.workers = &workers;
    int64_t nodes = 0;
    for (auto _ : state) {
        std::unique_ptr<SPTree> tree = makeTree(kind, options, scene->objects, scene->bounds);
        state.PauseTiming();
        nodes = tree->stats().nodes;
        tree.reset();   // the teardown is not the build's
        state.ResumeTiming();
    }
    setConsole(nullptr);
    state.counters["threads"] = double(workers.width());
    state.counters["nodes"] = double(nodes);
    destroyScene(scene);
}

}  // namespace

BENCHMARK(BM_ParallelRender)
    ->ArgsProduct({{int64_t(TreeKind::BSP), int64_t(TreeKind::KD)}, {0}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_ParallelRender)
    ->ArgsProduct({{int64_t(TreeKind::BSP), int64_t(TreeKind::KD)}, {1}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_ParallelBuild)
    ->Apply(parallelBuildKinds)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
