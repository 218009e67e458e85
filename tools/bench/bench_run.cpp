// The headless counterpart of the workbench's start-up, tree buttons and "Render" button.
#include "bench/bench_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "accel/bvh.h"
#include "accel/sp_tree.h"
#include "accel/scene_tree.h"
#include "bench/progress_line.h"
#include "core/memory_available.h"
#include "core/window_size.h"
#include "core/worker_threads.h"
#include "render/heat_map.h"
#include "render/image_rows.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "ui/heat_legend.h"

namespace {

// Processor time in seconds: the clock the workbench's own timing lines read, and one that
// other processes on the machine do not inflate. It adds up the time of every thread of the
// process, so with several workers it exceeds the time the user waits: that is wall time.
double processorSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Scene* buildBenchScene(const BenchOptions& options, std::string& error) {
    // Mesh file names are appended to the folder as given, so it must end with a slash.
    std::string folder = options.meshDirectory;
    if (!folder.empty()) {
        struct stat info;
        if (stat(folder.c_str(), &info) != 0) {
            error = "mesh folder '" + folder + "': " + std::strerror(errno);
            return nullptr;
        }
        if (!S_ISDIR(info.st_mode)) {
            error = "mesh folder '" + folder + "' is not a folder";
            return nullptr;
        }
        if (folder.back() != '/') folder += '/';
    }

    // The renderer and the image plane read the window size.
    windowWidth = options.width;
    windowHeight = options.height;

    // The workbench's start-up tree (the median-split one) only where the run asks for that tree.
    bool startupTree = false;
    for (TreeKind kind : options.trees) startupTree = startupTree || kind == TreeKind::BSP;
    Scene* scene = createScene(folder, options.meshes, startupTree);
    currentScene = scene;
    if (options.dragon) addMesh(*scene, "dragon.txt", -1);

    // Every mesh must have loaded: a broken file would silently give a different scene. The
    // loader's message names the file and what was wrong with it.
    for (int i = 0; i < scene->objects->length; ++i) {
        const Mesh* mesh = (*scene->objects)[i];
        if (!mesh->loadError.empty()) {
            error = mesh->loadError;
            destroyScene(scene);
            return nullptr;
        }
    }

    for (int i = 0; i < scene->lights->length; ++i) (*scene->lights)[i]->isArea = options.areaLights;

    // The workbench's first frame tick places the camera before anything can be rendered; with
    // no input every later tick leaves it where it is.
    scene->camera->update();

    scene->treeDepth = options.treeDepth;
    scene->leafSize = options.leafSize;
    scene->renderer->occlusionShadows = options.occlusionShadows;
    return scene;
}

bool buildTree(Scene& scene, TreeKind kind, TreeResult& result, std::string& error) {
    // Tear the previous tree down outside the measured span.
    delete scene.tree;
    scene.tree = nullptr;

    const double start = processorSeconds();
    const double wallStart = wallSeconds();
    if (!rebuildTree(scene, kind, &error)) return false;
    result.buildWallSeconds = wallSeconds() - wallStart;
    result.buildSeconds = processorSeconds() - start;
    result.threads = sharedWorkers().width();
    result.kind = treeKindName(kind);
    result.stats = scene.tree->stats();
    result.sahCost = scene.tree->sah.cost();
    // Outside the measured build: a pass over the triangles and the boxes they reach into.
    if (const BVH* bvh = dynamic_cast<const BVH*>(scene.tree)) result.endPointOverlap = bvh->endPointOverlap();
    return true;
}

void renderImages(Scene& scene, RenderedImages& images, TreeResult& result, ProgressLine& progress,
                  const char* progressLabel) {
    Renderer& renderer = *scene.renderer;
    // What the window's render does before its first pixel.
    renderer.width = windowWidth;
    renderer.height = windowHeight;
    setupImagePlane(renderer);
    buildLightSamples(renderer);

    const int width = renderer.width;
    const int height = renderer.height;
    // The six images (3 + 3 + 3 + 2 + 2 + 3 bytes a pixel) besides those of the previous row, refused
    // before they are made when they do not fit.
    requireMemory("render the " + std::to_string(width) + "x" + std::to_string(height) + " images",
                  renderBytes(width, height));
    images.width = width;
    images.height = height;
    images.shaded.assign(static_cast<size_t>(width) * height * 3, 0);
    images.tests.assign(static_cast<size_t>(width) * height * 3, 0);
    images.heat.assign(static_cast<size_t>(width) * height * 3, 0);
    images.counts.assign(static_cast<size_t>(width) * height, 0);
    images.nodeCounts.assign(static_cast<size_t>(width) * height, 0);
    images.nodesHeat.assign(static_cast<size_t>(width) * height * 3, 0);

    TraceContext context;   // this render's counts
    int64_t totalTests = 0, totalVisits = 0, totalBoxes = 0;

    // The rows are traced on the shared workers and come back here in row order: one traced
    // sample per pixel gives the shaded colour and the test count, so both images come from the
    // same rays.
    progress.rows(progressLabel, 0, height);
    const double start = processorSeconds();
    const double wallStart = wallSeconds();
    traceImageRows(renderer, sharedWorkers(), context, [&](int row, const PixelSample* samples) {
        uint8_t* shadedRow = images.shaded.data() + static_cast<size_t>(row) * width * 3;
        uint8_t* testsRow = images.tests.data() + static_cast<size_t>(row) * width * 3;
        uint16_t* countsRow = images.counts.data() + static_cast<size_t>(row) * width;
        uint16_t* nodesRow = images.nodeCounts.data() + static_cast<size_t>(row) * width;
        for (int column = 0; column < width; ++column) {
            const PixelSample& sample = samples[column];
            toRgb8(sample.shaded, shadedRow + column * 3);
            toRgb8(falseColor(sample.tests), testsRow + column * 3);
            countsRow[column] = static_cast<uint16_t>(sample.tests < 65535 ? sample.tests : 65535);
            totalTests += sample.tests;
            nodesRow[column] = static_cast<uint16_t>(sample.nodeVisits < 65535 ? sample.nodeVisits : 65535);
            totalVisits += sample.nodeVisits;
            totalBoxes += sample.boxTests;
        }
        progress.rows(progressLabel, row + 1, height);
    });
    result.renderWallSeconds = wallSeconds() - wallStart;
    result.renderSeconds = processorSeconds() - start;
    progress.clear();

    // The heat map, outside the timed loop: from the kept counts (the map's top colour starts
    // far below where they are clamped).
    for (size_t i = 0; i < images.counts.size(); ++i) toRgb8(heatColor(images.counts[i]), &images.heat[i * 3]);
    RgbCanvas heatCanvas{images.heat.data(), width, height, 0, 0};
    // The legend's mean is the exact one, as the window's legend shows it.
    paintHeatLegend(heatCanvas, width, height, double(totalTests) / double(int64_t(width) * height));
    for (size_t i = 0; i < images.nodeCounts.size(); ++i) {
        toRgb8(heatColor(images.nodeCounts[i]), &images.nodesHeat[i * 3]);
    }
    RgbCanvas nodesCanvas{images.nodesHeat.data(), width, height, 0, 0};
    paintHeatLegend(nodesCanvas, width, height, double(totalVisits) / double(int64_t(width) * height),
                    HeatQuantity::NodeVisits);

    result.rays = context.rayCounts;
    result.pixels = static_cast<int64_t>(width) * height;
    result.totalTests = totalTests;
    result.totalNodeVisits = totalVisits;
    result.totalBoxTests = totalBoxes;
}

int64_t renderBytes(int width, int height) { return int64_t(width) * int64_t(height) * (3 + 3 + 3 + 2 + 2 + 3); }

RunParameters runParameters(const BenchOptions& options, const Scene& scene) {
    std::vector<std::string> files = options.meshes;
    if (files.empty()) files.push_back("bunny.txt");
    files.push_back("plane.txt");
    if (options.dragon) files.push_back("dragon.txt");
    RunParameters parameters;
    for (const std::string& file : files) {
        const size_t slash = file.rfind('/');
        parameters.meshes += (parameters.meshes.empty() ? "" : ";") +
                             (slash == std::string::npos ? file : file.substr(slash + 1));
    }
    for (int i = 0; i < scene.objects->length; ++i) parameters.triangles += (*scene.objects)[i]->triangleCount;
    parameters.depth = options.treeDepth;
    parameters.threshold = options.leafSize;
    parameters.width = options.width;
    parameters.height = options.height;
    parameters.areaLights = options.areaLights;
    return parameters;
}
