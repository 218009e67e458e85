// The ray tracer alone (no GL): a whole 640 x 640 image of the default scene from the default
// camera, row by row as the window's render loop computes it, per tree kind, with the two
// lights as point lights and as area lights.
#include <benchmark/benchmark.h>

#include <sstream>
#include <vector>

#include "accel/scene_tree.h"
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

void BM_TraceImage_KD(benchmark::State& s) { traceImage(s, TreeKind::KD, false, false); }
void BM_TraceImage_BSP(benchmark::State& s) { traceImage(s, TreeKind::BSP, false, false); }
void BM_TraceImage_Oc(benchmark::State& s) { traceImage(s, TreeKind::Oc, false, false); }
void BM_TraceImage_BVH(benchmark::State& s) { traceImage(s, TreeKind::BVH, false, false); }
void BM_TraceImage_KD_AreaLights(benchmark::State& s) { traceImage(s, TreeKind::KD, true, false); }
void BM_TraceImage_BSP_AreaLights(benchmark::State& s) { traceImage(s, TreeKind::BSP, true, false); }
void BM_TraceImage_Oc_AreaLights(benchmark::State& s) { traceImage(s, TreeKind::Oc, true, false); }
void BM_TraceImage_BVH_AreaLights(benchmark::State& s) { traceImage(s, TreeKind::BVH, true, false); }
void BM_TraceImage_KD_FalseColour(benchmark::State& s) { traceImage(s, TreeKind::KD, false, true); }

}  // namespace

BENCHMARK(BM_TraceImage_KD)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TraceImage_BSP)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TraceImage_Oc)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TraceImage_BVH)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TraceImage_KD_FalseColour)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TraceImage_KD_AreaLights)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TraceImage_BSP_AreaLights)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TraceImage_Oc_AreaLights)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TraceImage_BVH_AreaLights)->Unit(benchmark::kMillisecond)->Iterations(1);
