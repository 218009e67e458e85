// The ray tracer alone (no GL): a whole 640 x 640 image of the default scene from the default
// camera, row by row as the window's render loop computes it, per tree kind, with the two
// lights as point lights and as area lights.
#include <benchmark/benchmark.h>

#include <sstream>
#include <vector>

#include "accel/scene_tree.h"
#include "accel/tree_kinds.h"
#include "app/scene.h"
#include "core/console.h"
#include "core/window_size.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"

namespace {

constexpr int kImageSize = 640;

// The default scene with the given tree, its camera placed by one tick without input.
Scene* benchScene(TreeKind kind, bool areaLights) {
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

// One whole image per iteration: image plane, light samples and every pixel's colour.
void traceImage(benchmark::State& state, TreeKind kind, bool areaLights, bool falseColour) {
    Scene* scene = benchScene(kind, areaLights);
    Renderer& renderer = *scene->renderer;
    renderer.width = kImageSize;
    renderer.height = kImageSize;
    renderer.pseudoColor = falseColour;
    TraceContext& context = renderer.context;
    RayCounts before = context.rayCounts;
    double checksum = 0;
    std::vector<Vec3> colors(kImageSize);
    for (auto _ : state) {
        setupImagePlane(renderer);
        buildLightSamples(renderer);
        context.testsPerPixel = 0;
        for (int row = 0; row < kImageSize; ++row) {
            pixelColorsOfRow(renderer, context, row, colors.data());
            for (const Vec3& color : colors) {
                checksum += color.x + color.y + color.z;
            }
        }
        benchmark::DoNotOptimize(checksum);
    }
    double images = double(state.iterations());
    const RayCounts& after = context.rayCounts;
    int64_t rays = (after.primary - before.primary) + (after.reflection - before.reflection) +
                   (after.shadow - before.shadow);
    state.counters["rays/image"] = double(rays) / images;
    state.counters["shadow/image"] = double(after.shadow - before.shadow) / images;
    state.counters["Mrays/s"] =
        benchmark::Counter(double(rays) / 1e6, benchmark::Counter::kIsRate);
    if (falseColour) state.counters["tests/pixel"] = context.testsPerPixel;
    destroyScene(scene);
}

// The first argument: a tree kind, by its number in the table of kinds (accel/tree_kinds.h).
void BM_TraceImage(benchmark::State& s) {
    s.SetLabel(treeKindRow(TreeKind(s.range(0))).caption);
    traceImage(s, TreeKind(s.range(0)), false, false);
}
void BM_TraceImage_AreaLights(benchmark::State& s) {
    s.SetLabel(treeKindRow(TreeKind(s.range(0))).caption);
    traceImage(s, TreeKind(s.range(0)), true, false);
}
void BM_TraceImage_KD_FalseColour(benchmark::State& s) { traceImage(s, TreeKind::KD, false, true); }

void everyKind(benchmark::internal::Benchmark* b) {
    for (const TreeKindRow& row : treeKinds()) b->Arg(static_cast<int64_t>(row.kind));
}

}  // namespace

BENCHMARK(BM_TraceImage)->Apply(everyKind)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TraceImage_KD_FalseColour)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TraceImage_AreaLights)->Apply(everyKind)->Unit(benchmark::kMillisecond)->Iterations(1);
