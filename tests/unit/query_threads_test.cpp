// Queries with contexts of their own run at the same time on one tree, and rows with trace
// contexts of their own on one renderer: each thread gets exactly the answers it gets alone. The
// ThreadSanitizer build of this file (unit_thread_sanitized) also reports any shared state
// they touch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accel/scene_tree.h"
#include "app/scene.h"
#include "core/console.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "trace_scene.h"
#include "tree_scene.h"

namespace {

// What one thread asks a tree: one ray at a time, then the same rays in batches.
struct Questions {
    std::vector<Ray> rays;
};

struct Answers {
    std::vector<TreeAnswer> single;
    std::vector<RayAnswer> batched;
    int64_t queries = 0;                    // the context's currentRayId at the end
};

constexpr size_t kBatch = 256;

Answers ask(const SPTree& tree, const Questions& questions) {
    QueryContext context;
    Answers answers;
    for (const Ray& ray : questions.rays) answers.single.push_back(askTree(tree, ray, context));
    answers.batched.resize(questions.rays.size());
    for (size_t first = 0; first < questions.rays.size(); first += kBatch) {
        const size_t n = std::min(kBatch, questions.rays.size() - first);
        tree.intersectBatch(questions.rays.data() + first, n, answers.batched.data() + first, context);
    }
    answers.queries = context.currentRayId;
    return answers;
}

TreeAnswer fromBatch(const RayAnswer& answer) {
    TreeAnswer a;
    a.hit = answer.hit;
    a.point = answer.point;
    a.normal = answer.normal;
    a.material = answer.material;
    a.tests = answer.tests;
    return a;
}

// The number of answers that differ, and the first one.
int differences(const Answers& alone, const Answers& together, std::string& first) {
    int count = 0;
    for (size_t i = 0; i < alone.single.size(); ++i) {
        const bool same = sameAnswer(alone.single[i], together.single[i]) &&
                          sameAnswer(fromBatch(alone.batched[i]), fromBatch(together.batched[i]));
        if (!same && count++ == 0) first = "ray " + std::to_string(i);
    }
    return count;
}

// Rays from around the scene towards points inside it, and rays leaving the surfaces they hit
// in random directions (as shadow and mirror rays do), seeded per thread.
Questions questionsFor(const SPTree& tree, unsigned seed, int count) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    std::normal_distribution<float> gauss;
    const Box& box = tree.rootBox;
    const Vec3 centre = (box.min + box.max) * 0.5f;
    const float radius = length(box.max - box.min);
    Questions questions;
    QueryContext context;
    while (int(questions.rays.size()) < count) {
        const Vec3 away = normalize(Vec3(gauss(random), gauss(random), gauss(random)));
        const Vec3 target(box.min.x + unit(random) * (box.max.x - box.min.x),
                          box.min.y + unit(random) * (box.max.y - box.min.y),
                          box.min.z + unit(random) * (box.max.z - box.min.z));
        const Ray outside{centre + away * radius, normalize(target - (centre + away * radius))};
        questions.rays.push_back(outside);
        const TreeAnswer met = askTree(tree, outside, context);
        if (met.hit) {
            const Vec3 leaving = normalize(Vec3(gauss(random), gauss(random), gauss(random)));
            questions.rays.push_back(Ray{met.point + met.normal * 0.01f, leaving});
        }
    }
    return questions;
}

}  // namespace

TEST(QueryContext, TwoThreadsOnOneTreeGetTheAnswersEachGetsAlone) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    const TreeCase kinds[] = {
        {"BSP(20,50)", TreeKind::BSP, 20, 50}, {"kD", TreeKind::KD, 20, 50}, {"Oc(20,50)", TreeKind::Oc, 20, 50},
        {"BVH", TreeKind::BVH, 0, 0}, {"BVH4", TreeKind::BVH4, 0, 0}, {"BVH8", TreeKind::BVH8, 0, 0}};
    for (const TreeCase& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::unique_ptr<SPTree> tree = buildTree(kind, fixture.scene);
        const Questions first = questionsFor(*tree, 17, 3000);
        const Questions second = questionsFor(*tree, 29, 3000);
        const Answers firstAlone = ask(*tree, first);
        const Answers secondAlone = ask(*tree, second);

        Answers firstTogether, secondTogether;
        std::thread other([&] { secondTogether = ask(*tree, second); });
        firstTogether = ask(*tree, first);
        other.join();

        std::string where;
        EXPECT_EQ(differences(firstAlone, firstTogether, where), 0) << "first thread, " << where;
        EXPECT_EQ(differences(secondAlone, secondTogether, where), 0) << "second thread, " << where;
        EXPECT_EQ(firstTogether.queries, 2 * int64_t(first.rays.size()));
        EXPECT_EQ(secondTogether.queries, 2 * int64_t(second.rays.size()));
        int hits = 0;
        for (const TreeAnswer& answer : firstAlone.single) hits += answer.hit;
        EXPECT_GT(hits, int(first.rays.size()) / 4) << "the rays must reach the tree's leaves";
    }
}

// Two threads trace the rows of the start-up scene through one renderer, each with a context
// of its own, in opposite orders: the same pixels, test counts, ray counts and false-colour sums
// as one context alone.
TEST(TraceContext, TwoThreadsTracingRowsGetWhatEachGetsAlone) {
    constexpr int kSize = 40;
    WindowSize window(kSize, kSize);
    std::ostringstream quiet;
    setConsole(&quiet);
    Scene* scene = createScene(TOLVANNE_DATA_DIR);
    rebuildTree(*scene, TreeKind::KD);
    setConsole(nullptr);
    scene->camera->update();
    Renderer& renderer = *scene->renderer;
    renderer.width = kSize;
    renderer.height = kSize;
    renderer.pseudoColor = true;
    setupImagePlane(renderer);
    buildLightSamples(renderer);

    struct Image {
        std::vector<Vec3> colors;
        RayCounts rays;
        float testsPerPixel = 0;
    };
    auto traceImage = [&](bool upwards) {
        TraceContext context;
        Image image;
        image.colors.resize(size_t(kSize) * kSize);
        for (int i = 0; i < kSize; ++i) {
            const int row = upwards ? kSize - 1 - i : i;
            pixelColorsOfRow(renderer, context, row, image.colors.data() + size_t(row) * kSize);
        }
        image.rays = context.rayCounts;
        image.testsPerPixel = context.testsPerPixel;
        return image;
    };
    const Image down = traceImage(false), up = traceImage(true);
    Image downTogether, upTogether;
    std::thread other([&] { upTogether = traceImage(true); });
    downTogether = traceImage(false);
    other.join();

    const std::pair<const Image*, const Image*> pairs[] = {{&down, &downTogether}, {&up, &upTogether}};
    for (const auto& [alone, together] : pairs) {
        EXPECT_EQ(std::memcmp(alone->colors.data(), together->colors.data(), alone->colors.size() * sizeof(Vec3)), 0);
        EXPECT_EQ(together->rays.primary, alone->rays.primary);
        EXPECT_EQ(together->rays.reflection, alone->rays.reflection);
        EXPECT_EQ(together->rays.shadow, alone->rays.shadow);
        EXPECT_EQ(std::memcmp(&together->testsPerPixel, &alone->testsPerPixel, sizeof(float)), 0);
    }
    EXPECT_GT(down.rays.shadow, int64_t(kSize) * kSize / 2);
    EXPECT_GT(down.testsPerPixel, 1.0f);
    destroyScene(scene);
}
