// Rendering on a pool of workers: whatever the number of threads (none started, 1, 2, 5), the
// rows come back in order with the pixels, test counts, ray counts and false-colour average of
// one context tracing them in turn. The ThreadSanitizer build (unit_thread_sanitized) runs
// these too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "accel/scene_tree.h"
#include "accel/sp_tree.h"
#include "app/scene.h"
#include "core/console.h"
#include "core/worker_threads.h"
#include "one_leaf_tree.h"
#include "render/image_rows.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "trace_scene.h"

namespace {

// Starts threads until `allowed` have been started, then refuses as a system out of threads.
ThreadStarter refusingAfter(int allowed) {
    auto started = std::make_shared<int>(0);
    return [started, allowed](std::function<void()> body) {
        if (*started >= allowed) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        ++*started;
        return std::thread(std::move(body));
    };
}

// What a render gives: every pixel's sample, the colours the window paints in false-colour
// mode, the order the rows arrived in and the summed counts.
struct Image {
    std::vector<PixelSample> samples;
    std::vector<Vec3> shown;
    std::vector<int> rowOrder;
    RayCounts rays;
    float testsPerPixel = 0;
    int64_t queries = 0;
};

// The reference: one context traces the rows in order.
Image traceInOrder(const Renderer& renderer) {
    TraceContext context;
    Image image;
    const size_t width = size_t(renderer.width);
    image.samples.resize(width * size_t(renderer.height));
    for (int row = 0; row < renderer.height; ++row) {
        PixelSample* samples = image.samples.data() + size_t(row) * width;
        traceRow(renderer, context, row, samples);
        for (size_t j = 0; j < width; ++j) image.shown.push_back(shownColor(renderer, context, samples[j]));
        image.rowOrder.push_back(row);
    }
    image.rays = context.rayCounts;
    image.testsPerPixel = context.testsPerPixel;
    image.queries = context.currentRayId;
    return image;
}

Image traceOnPool(const Renderer& renderer, WorkerThreads& workers) {
    TraceContext into;
    Image image;
    const size_t width = size_t(renderer.width);
    traceImageRows(renderer, workers, into, [&](int row, const PixelSample* samples) {
        image.rowOrder.push_back(row);
        image.samples.insert(image.samples.end(), samples, samples + width);
        for (size_t j = 0; j < width; ++j) image.shown.push_back(shownColor(renderer, into, samples[j]));
    });
    image.rays = into.rayCounts;
    image.testsPerPixel = into.testsPerPixel;
    image.queries = into.currentRayId;
    return image;
}

void expectSameImage(const Image& expected, const Image& got) {
    EXPECT_EQ(got.rowOrder, expected.rowOrder);
    ASSERT_EQ(got.samples.size(), expected.samples.size());
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < got.samples.size(); ++i) {
        const PixelSample& a = expected.samples[i];
        const PixelSample& b = got.samples[i];
        if (std::memcmp(&a.shaded, &b.shaded, sizeof(Vec3)) != 0 || a.tests != b.tests) {
            if (differing++ == 0) first = i;
        }
    }
    EXPECT_EQ(differing, 0u) << "first at pixel " << first;
    ASSERT_EQ(got.shown.size(), expected.shown.size());
    EXPECT_EQ(std::memcmp(got.shown.data(), expected.shown.data(), got.shown.size() * sizeof(Vec3)), 0);
    EXPECT_EQ(got.rays.primary, expected.rays.primary);
    EXPECT_EQ(got.rays.reflection, expected.rays.reflection);
    EXPECT_EQ(got.rays.shadow, expected.rays.shadow);
    EXPECT_EQ(got.queries, expected.queries);
    // The float average, summed pixel by pixel in row order: the same bits.
    EXPECT_EQ(std::memcmp(&got.testsPerPixel, &expected.testsPerPixel, sizeof(float)), 0)
        << got.testsPerPixel << " against " << expected.testsPerPixel;
}

// A render of the start-up scene (with the dragon added where asked): the lights' kind, the
// tree and the image size.
struct RenderCase {
    const char* name;
    bool areaLights;
    TreeKind tree;
    int width, height;
};

using ScenePtr = std::unique_ptr<Scene, void (*)(Scene*)>;

// The start-up scene with the panel's additions and the camera after its first tick.
ScenePtr startUpScene(bool dragon) {
    std::ostringstream quiet;
    setConsole(&quiet);
    ScenePtr scene(createScene(TOLVANNE_DATA_DIR), destroyScene);
    if (dragon) addMesh(*scene, "dragon.txt", -1);
    setConsole(nullptr);
    scene->camera->update();
    return scene;
}

// The scene's lights and tree as the case has them, and its renderer set up for a false-colour
// render of width x height.
void prepare(Scene& scene, const RenderCase& c) {
    std::ostringstream quiet;
    setConsole(&quiet);
    for (Light* light : *scene.lights) light->isArea = c.areaLights;
    // The tree does not depend on the lights: built again only for another kind.
    if (scene.tree == nullptr || std::string(scene.tree->label) != treeLabel(c.tree)) rebuildTree(scene, c.tree);
    setConsole(nullptr);
    Renderer& renderer = *scene.renderer;
    renderer.width = c.width;
    renderer.height = c.height;
    renderer.pseudoColor = true;
    setupImagePlane(renderer);
    buildLightSamples(renderer);
}

void expectEveryThreadCountGivesTheSame(const Renderer& renderer) {
    const Image expected = traceInOrder(renderer);
    EXPECT_GT(expected.rays.shadow, 0);
    EXPECT_GT(expected.testsPerPixel, 1.0f);
    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        WorkerThreads workers(threads);
        ASSERT_EQ(workers.running(), threads);
        expectSameImage(expected, traceOnPool(renderer, workers));
        // The pool is kept: a second render on it gives the same again.
        expectSameImage(expected, traceOnPool(renderer, workers));
    }
    SCOPED_TRACE("no worker started");
    WorkerThreads none(3, refusingAfter(0));
    ASSERT_EQ(none.running(), 0);
    expectSameImage(expected, traceOnPool(renderer, none));
}

}  // namespace

TEST(ParallelRender, AnyThreadCountGivesTheImageAndCountsOfOneThread) {
    // Taller than the row ring of five workers, so slots are reused; not square, so that a
    // width taken for a height shows.
    const RenderCase defaultScene[] = {
        {"BSP", false, TreeKind::BSP, 24, 48},
        {"kD", false, TreeKind::KD, 24, 48},
        {"area lights, kD", true, TreeKind::KD, 16, 12},
        {"area lights, octree", true, TreeKind::Oc, 12, 10},
    };
    const RenderCase dragonScene[] = {{"dragon, kD", false, TreeKind::KD, 24, 20}};
    for (bool dragon : {false, true}) {
        ScenePtr scene = startUpScene(dragon);
        for (const RenderCase& c : dragon ? std::vector<RenderCase>(std::begin(dragonScene), std::end(dragonScene))
                                          : std::vector<RenderCase>(std::begin(defaultScene), std::end(defaultScene))) {
            SCOPED_TRACE(c.name);
            WindowSize window(c.width, c.height);
            prepare(*scene, c);
            expectEveryThreadCountGivesTheSame(*scene->renderer);
        }
    }
}

TEST(WorkerThreads, RunsTheJobOnEveryWorkerBesideTheCaller) {
    for (int threads : {1, 2, 5}) {
        WorkerThreads workers(threads);
        ASSERT_EQ(workers.running(), threads);
        EXPECT_EQ(workers.shortfallLine(), "");
        for (int round = 0; round < 3; ++round) {
            std::vector<int> calls(size_t(threads), 0);
            std::vector<std::thread::id> ids(static_cast<size_t>(threads), std::thread::id());
            std::thread::id alongside;
            workers.run(
                [&](int worker) {
                    ++calls[size_t(worker)];
                    ids[size_t(worker)] = std::this_thread::get_id();
                },
                [&] { alongside = std::this_thread::get_id(); });
            EXPECT_EQ(alongside, std::this_thread::get_id());
            for (int w = 0; w < threads; ++w) {
                EXPECT_EQ(calls[size_t(w)], 1) << "worker " << w;
                EXPECT_NE(ids[size_t(w)], std::this_thread::get_id()) << "worker " << w;
                for (int v = 0; v < w; ++v) EXPECT_NE(ids[size_t(w)], ids[size_t(v)]);
            }
        }
    }
}

namespace {

// The answers of `answering`, but the query numbered `failAt` (counted over all threads) runs
// out of memory, as a render's buffers may on a full machine.
class FailingTree : public OneLeafTree {
public:
    FailingTree(Scene& scene, const SPTree& answering, int64_t failAt)
        : OneLeafTree(scene.objects, scene.bounds, sceneTreeOptions(scene, kOneLeafKind)),
          answering_(answering), failAt_(failAt) {}
    bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                   QueryContext& context) const override {
        if (queries_.fetch_add(1) == failAt_) throw std::bad_alloc();
        return answering_.intersect(ray, point, normal, material, context);
    }

private:
    const SPTree& answering_;
    const int64_t failAt_;
    mutable std::atomic<int64_t> queries_{0};
};

}  // namespace

// A row that throws ends the render with its error on any number of threads: neither the caller
// (waiting for that row) nor the workers ahead of it (waiting for room in the ring) wait for
// ever, and the pool renders the next image as before. The same when the caller's own part
// throws while the workers are a ring ahead.
TEST(ParallelRender, ARowThatThrowsEndsTheRenderWithItsError) {
    ScenePtr scene = startUpScene(false);
    prepare(*scene, {"BSP", false, TreeKind::BSP, 8, 64});
    const Renderer& renderer = *scene->renderer;
    SPTree* built = scene->tree;
    struct Case {
        const char* name;
        int threads;           // 0: no worker started, the caller traces
        int64_t failAt;        // the query that throws; -1: none
        int callerFailsAtRow;  // -1: the caller takes every row
    } cases[] = {
        {"first query, 2 threads", 2, 0, -1},
        {"a middle row, 2 threads", 2, 200, -1},
        {"a middle row, 5 threads", 5, 200, -1},
        {"no worker started", 0, 200, -1},
        {"the caller, at its second row, 2 threads", 2, -1, 1},
        {"the caller, at its second row, 5 threads", 5, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailingTree failing(*scene, *built, c.failAt);
        scene->tree = &failing;
        WorkerThreads workers(c.threads == 0 ? 2 : c.threads, c.threads == 0 ? refusingAfter(0) : ThreadStarter());
        bool caught = false;
        int rows = 0;
        try {
            TraceContext into;
            traceImageRows(renderer, workers, into, [&](int row, const PixelSample*) {
                if (row == c.callerFailsAtRow) throw std::bad_alloc();
                ++rows;
            });
        } catch (const std::bad_alloc&) {
            caught = true;
        }
        EXPECT_TRUE(caught);
        EXPECT_LT(rows, renderer.height);
        scene->tree = built;
        const Image after = traceOnPool(renderer, workers);   // the pool is as good as before
        EXPECT_EQ(after.rowOrder.size(), size_t(renderer.height));
    }
    scene->tree = built;
}

// A job that throws (a build running out of memory on a worker) ends the run, not the process:
// run() returns only after every worker has returned, then throws the exception, and the pool
// runs the next job as before.
TEST(WorkerThreads, AnExceptionOfTheJobIsThrownByRunOnceEveryWorkerReturned) {
    struct Case {
        const char* name;
        int threads;
        int throwingWorker;      // -1: none of the workers
        bool alongsideThrows;
    } cases[] = {
        {"one worker of three", 3, 1, false},
        {"the caller's part", 3, -1, true},
        {"a worker and the caller", 2, 0, true},
        {"no worker running: the caller runs the job", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerThreads workers(c.threads == 0 ? 2 : c.threads, c.threads == 0 ? refusingAfter(0) : ThreadStarter());
        std::atomic<int> finished{0};
        bool caught = false;
        try {
            workers.run(
                [&](int worker) {
                    if (worker == c.throwingWorker) throw std::bad_alloc();
                    finished.fetch_add(1);
                },
                [&] {
                    if (c.alongsideThrows) throw std::bad_alloc();
                });
        } catch (const std::bad_alloc&) {
            caught = true;
        }
        EXPECT_TRUE(caught);
        const int running = workers.running();
        EXPECT_EQ(finished.load(), running - (c.throwingWorker >= 0 && c.throwingWorker < running ? 1 : 0));
        std::atomic<int> calls{0};
        workers.run([&](int) { calls.fetch_add(1); });   // the pool is as good as before
        EXPECT_EQ(calls.load(), workers.width());
    }
}

TEST(WorkerThreads, ThreadsTheSystemRefusesLeaveFewerWorkersAndOneLine) {
    struct Case {
        int requested, allowed;
        const char* line;
    };
    const Case cases[] = {
        {4, 4, ""},
        {4, 2, "Only 2 of 4 worker threads could be started; working with 2."},
        {3, 0, "No worker thread could be started (of 3 asked for); working on one thread."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.requested) + " asked, " + std::to_string(c.allowed) + " allowed");
        WorkerThreads workers(c.requested, refusingAfter(c.allowed));
        EXPECT_EQ(workers.requested(), c.requested);
        EXPECT_EQ(workers.running(), c.allowed);
        EXPECT_EQ(workers.width(), c.allowed > 0 ? c.allowed : 1);
        EXPECT_EQ(workers.shortfallLine(), c.line);
        // The job still runs, on the workers there are or else on the caller.
        int calls = 0;
        std::thread::id where;
        workers.run([&](int worker) {
            if (c.allowed == 0) {
                ++calls;
                where = std::this_thread::get_id();
            }
        });
        if (c.allowed == 0) {
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(where, std::this_thread::get_id());
        }
    }
}
