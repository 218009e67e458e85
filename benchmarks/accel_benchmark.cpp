// Acceleration trees over the default scene (and with the dragon added): build time, shape and
// bytes per tree kind, and rays per second on the render's own mix of primary, reflection and
// shadow rays.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "accel/split_plane_tree.h"
#include "accel/tree_kinds.h"
#include "app/scene.h"
#include "core/console.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/mesh.h"

namespace {

// The benchmarks' first argument: a tree kind, by its number in the table of kinds (0 the
// octree, 1 the median-split tree, 2 the kD-tree, 3 the BVH, then any added kind), built with
// the panel's start values (20, 50).
std::vector<int64_t> allKinds() {
    std::vector<int64_t> kinds;
    for (const TreeKindRow& row : treeKinds()) kinds.push_back(static_cast<int64_t>(row.kind));
    return kinds;
}

// "BSP(20,50)", "kD": the button's caption, with the panel's values where the kind takes them.
std::string kindName(TreeKind kind) {
    const TreeKindRow& row = treeKindRow(kind);
    return std::string(row.caption) + (row.takesDepth || row.takesThreshold ? "(20,50)" : "");
}

std::unique_ptr<SPTree> buildTree(TreeKind kind, Scene& scene) {
    return makeTree(kind, TreeOptions(), scene.objects, scene.bounds);
}

// Passes every query on to a real tree and keeps a copy of the ray.
class RecordingTree : public SPTree {
public:
    SPTree* inner = nullptr;
    mutable std::vector<Ray> rays;
    bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                   QueryContext& context) const override {
        rays.push_back(ray);
        return inner->intersect(ray, point, normal, material, context);
    }
};

// A default scene (optionally with the dragon, placed as the side panel adds it) and the rays a
// 640 x 640 render of it casts from the default camera.
struct BenchScene {
    Scene* scene = nullptr;
    std::vector<Ray> rays;

    explicit BenchScene(bool withDragon) {
        scene = createScene(TOLVANNE_DATA_DIR);
        if (withDragon) addMesh(*scene, "dragon.txt", -1);
        updateSceneBounds(*scene);
        scene->camera->update();

        // Record the queries of a real render through a kD-tree, pixel by pixel through
        // tracePixel: the one-ray path asks intersect in each pixel's own order (primary ray,
        // then depth first), which the recorded mix keeps whatever batching the render uses.
        RecordingTree recorder;
        std::unique_ptr<SPTree> recorded = buildTree(TreeKind::KD, *scene);
        recorder.inner = recorded.get();
        SPTree* previous = scene->tree;
        scene->tree = &recorder;
        Renderer& renderer = *scene->renderer;
        renderer.width = 640;
        renderer.height = 640;
        setupImagePlane(renderer);
        buildLightSamples(renderer);
        TraceContext context;
        for (int row = 0; row < 640; ++row) {
            for (int column = 0; column < 640; ++column) tracePixel(renderer, context, row, column);
        }
        scene->tree = previous;
        rays = std::move(recorder.rays);
    }
    ~BenchScene() { destroyScene(scene); }
};

std::ostringstream quietConsole;

BenchScene& benchScene(bool withDragon) {
    setConsole(&quietConsole);
    static std::unique_ptr<BenchScene> scenes[2];
    if (!scenes[withDragon]) scenes[withDragon].reset(new BenchScene(withDragon));
    quietConsole.str("");
    return *scenes[withDragon];
}

void reportShape(benchmark::State& state, const SPTree& tree) {
    const TreeStats stats = tree.stats();
    state.counters["nodes"] = double(stats.nodes);
    state.counters["leaves"] = double(stats.leaves);
    state.counters["depth"] = stats.maxDepth;
    state.counters["tris/leaf"] = stats.averageTrianglesPerLeaf;
    state.counters["MB"] = double(stats.bytes) / 1e6;
}

void BM_TreeBuild(benchmark::State& state) {
    const TreeKind kind = TreeKind(state.range(0));
    BenchScene& bench = benchScene(state.range(1) != 0);
    state.SetLabel(kindName(kind) + (state.range(1) ? " +dragon" : ""));
    int64_t triangles = 0;
    double printedSeconds = 0;
    for (auto _ : state) {
        std::unique_ptr<SPTree> tree = buildTree(kind, *bench.scene);
        triangles = tree->triangleCount;
        state.PauseTiming();
        printedSeconds += tree->buildSeconds;
        reportShape(state, *tree);
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["triangles"] = double(triangles);
    // The time the build line prints (the build proper and its query form, not the gathering).
    state.counters["printed s"] = printedSeconds / double(state.iterations());
}

// The recorded rays through a tree, one query at a time (third argument 0) or in batches of
// 4096 through intersectBatch, as the render sends them (1).
void BM_TreeTrace(benchmark::State& state) {
    const TreeKind kind = TreeKind(state.range(0));
    BenchScene& bench = benchScene(state.range(1) != 0);
    const bool batches = state.range(2) != 0;
    std::unique_ptr<SPTree> tree = buildTree(kind, *bench.scene);
    const bool lanes = SplitPlaneTree::wideBatchQueryAvailable() && dynamic_cast<const SplitPlaneTree*>(tree.get()) != nullptr;
    state.SetLabel(kindName(kind) + (state.range(1) ? " +dragon" : "") +
                   (batches ? (lanes ? " batches, 32 lanes" : " batches") : ""));
    int64_t hits = 0;
    int64_t tests = 0;
    constexpr size_t kBatch = 4096;
    std::vector<RayAnswer> answers(kBatch);
    QueryContext context;
    for (auto _ : state) {
        context.intersectionTestCount = 0;
        int64_t found = 0;
        if (batches) {
            int64_t counted = 0;
            for (size_t first = 0; first < bench.rays.size(); first += kBatch) {
                const size_t n = std::min(kBatch, bench.rays.size() - first);
                tree->intersectBatch(bench.rays.data() + first, n, answers.data(), context);
                for (size_t i = 0; i < n; ++i) found += answers[i].hit;
                counted += context.intersectionTestCount;
                context.intersectionTestCount = 0;
            }
            tests = counted;
        } else {
            Vec3 point, normal;
            Material* material = nullptr;
            for (const Ray& ray : bench.rays) found += tree->intersect(ray, point, normal, material, context);
            tests = context.intersectionTestCount;
            benchmark::DoNotOptimize(point);
        }
        hits = found;
    }
    state.counters["tests/ray"] = double(tests) / double(bench.rays.size());
    state.counters["rays"] = double(bench.rays.size());
    state.counters["hits"] = double(hits);
    state.counters["rays/s"] = benchmark::Counter(double(bench.rays.size()) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    reportShape(state, *tree);
}

}  // namespace

BENCHMARK(BM_TreeBuild)
    ->ArgsProduct({allKinds(), {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeTrace)
    ->ArgsProduct({allKinds(), {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
