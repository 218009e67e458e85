// The wide BVHs' batch queries, which follow several rays at once: each answer is the one-ray
// query's bit for bit (intersect's hit, point, normal, material, distance, triangle; nearestHit's
// hit, distance and triangle) with its own counts (tests, node visits, box tests), and the
// context's counters, query ids and last hit move as the same one-ray queries in order move them;
// for BVH4 and for BVH8 with each box test, over batches of one ray, of fewer rays than it
// follows at once, of more, and of all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "accel/bvh8.h"
#include "accel/traversal_record.h"
#include "tree_scene.h"
#include "wide_bvh_checks.h"

using namespace wide_bvh_checks;

namespace {

// Batches interleaved whatever the tree's size.
std::unique_ptr<SPTree> buildCase(const WideCase& c, Scene& scene) {
    TreeOptions options;
    options.bvh.interleavedBatchFromBytes = 0;
    return buildWideCase(c, scene, options);
}

// Batch sizes: one ray, fewer and more than the rays in flight (odd, so the last batch is short),
// the render's batch, and all the rays at once.
std::vector<size_t> batchSizes(size_t rays) { return {1, 3, 13, 101, 4096, rays}; }

// The rays through intersectBatch in batches of `size`, against the one-ray query of each.
void expectBatchesAsOneRayQueries(const SPTree& tree, const std::vector<Ray>& rays, size_t size) {
    QueryContext one;
    std::vector<TreeAnswer> expected;
    float lastDistance = -1;
    int32_t lastTriangle = -2;
    int64_t tests = 0, visits = 0, boxes = 0;
    for (const Ray& ray : rays) {
        expected.push_back(askTree(tree, ray, one));
        tests += expected.back().tests;
        visits += expected.back().nodeVisits;
        boxes += expected.back().boxTests;
        if (expected.back().hit) lastDistance = expected.back().distance, lastTriangle = int32_t(expected.back().triangle);
    }

    QueryContext context;
    context.hitDistance = -1;
    context.hitTriangle = -2;
    std::vector<RayAnswer> answers(rays.size());
    for (size_t first = 0; first < rays.size(); first += size) {
        tree.intersectBatch(rays.data() + first, std::min(size, rays.size() - first), answers.data() + first, context);
    }
    EXPECT_EQ(context.currentRayId, int64_t(rays.size())) << "one query id per ray";
    EXPECT_EQ(int64_t(context.intersectionTestCount), tests);
    EXPECT_EQ(int64_t(context.nodeVisitCount), visits);
    EXPECT_EQ(int64_t(context.boxTestCount), boxes);
    EXPECT_EQ(context.hitTriangle, lastTriangle) << "the last hit's triangle, as the one-ray queries leave it";
    EXPECT_EQ(std::memcmp(&context.hitDistance, &lastDistance, sizeof lastDistance), 0) << context.hitDistance;

    int differences = 0, hits = 0;
    std::string first;
    for (size_t i = 0; i < rays.size(); ++i) {
        const TreeAnswer got = treeAnswerOf(answers[i]);
        hits += got.hit;
        const bool same = sameAnswer(expected[i], got) && expected[i].nodeVisits == answers[i].nodeVisits &&
                          expected[i].boxTests == answers[i].boxTests;
        if (!same && differences++ == 0) {
            first = describe(rays[i]) + ": hit " + std::to_string(expected[i].hit) + " vs " + std::to_string(got.hit) +
                    ", triangle " + std::to_string(expected[i].triangle) + " vs " + std::to_string(got.triangle) +
                    ", tests " + std::to_string(expected[i].tests) + " vs " + std::to_string(got.tests) +
                    ", visits " + std::to_string(expected[i].nodeVisits) + " vs " +
                    std::to_string(answers[i].nodeVisits) + ", box tests " + std::to_string(expected[i].boxTests) +
                    " vs " + std::to_string(answers[i].boxTests);
        }
    }
    EXPECT_EQ(differences, 0) << first;
}

// The same for nearestHitBatch against nearestHit, ray i searched up to tMax[i].
void expectDistanceBatchesAsOneRayQueries(const SPTree& tree, const std::vector<Ray>& rays,
                                          const std::vector<float>& tMax, size_t size) {
    struct Expected {
        bool hit;
        float distance;
        int32_t triangle, tests, visits, boxes;
    };
    QueryContext one;
    one.hitDistance = -1;
    one.hitTriangle = -2;
    std::vector<Expected> expected;
    int64_t tests = 0, visits = 0, boxes = 0;
    for (size_t i = 0; i < rays.size(); ++i) {
        one.intersectionTestCount = one.nodeVisitCount = one.boxTestCount = 0;
        const bool hit = tree.nearestHit(rays[i], tMax[i], one);
        expected.push_back({hit, one.hitDistance, one.hitTriangle, one.intersectionTestCount, one.nodeVisitCount,
                            one.boxTestCount});
        tests += one.intersectionTestCount;
        visits += one.nodeVisitCount;
        boxes += one.boxTestCount;
    }

    QueryContext context;
    context.hitDistance = -1;
    context.hitTriangle = -2;
    std::vector<RayAnswer> answers(rays.size());
    for (size_t first = 0; first < rays.size(); first += size) {
        tree.nearestHitBatch(rays.data() + first, tMax.data() + first, std::min(size, rays.size() - first),
                             answers.data() + first, context);
    }
    EXPECT_EQ(context.currentRayId, one.currentRayId) << "one query id per ray";
    EXPECT_EQ(int64_t(context.intersectionTestCount), tests);
    EXPECT_EQ(int64_t(context.nodeVisitCount), visits);
    EXPECT_EQ(int64_t(context.boxTestCount), boxes);
    EXPECT_EQ(context.hitTriangle, one.hitTriangle) << "the last hit's triangle, as the one-ray queries leave it";
    EXPECT_EQ(std::memcmp(&context.hitDistance, &one.hitDistance, sizeof one.hitDistance), 0) << context.hitDistance;

    int differences = 0, hits = 0;
    std::string first;
    for (size_t i = 0; i < rays.size(); ++i) {
        const Expected& e = expected[i];
        const RayAnswer& got = answers[i];
        hits += got.hit;
        const bool same = e.hit == got.hit && e.tests == got.tests && e.visits == got.nodeVisits &&
                          e.boxes == got.boxTests &&
                          (!e.hit || (std::memcmp(&e.distance, &got.distance, sizeof e.distance) == 0 &&
                                      uint32_t(e.triangle) == got.triangle));
        if (!same && differences++ == 0) {
            first = describe(rays[i]) + " to " + std::to_string(tMax[i]) + ": hit " + std::to_string(e.hit) + " vs " +
                    std::to_string(got.hit) + ", distance " + std::to_string(e.distance) + " vs " +
                    std::to_string(got.distance) + ", tests " + std::to_string(e.tests) + " vs " +
                    std::to_string(got.tests);
        }
    }
    EXPECT_EQ(differences, 0) << first;
    EXPECT_GT(hits, 0);
}

// Rays that stress the traversal's edge cases: zero, infinite, tiny and not-a-number directions
// and origins.
std::vector<Ray> oddRays(const Box& box, std::mt19937& random) {
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Ray> rays;
    for (int i = 0; i < 60; ++i) {
        Ray ray{randomPointIn(box, random), randomUnit(random)};
        switch (i % 6) {
        case 0: ray.direction = Vec3(); break;
        case 1: ray.direction[i % 3] = infinity; break;
        case 2: ray.direction[i % 3] = 1e-30f; break;
        case 3: ray.direction[i % 3] = nan; break;
        case 4: ray.origin[i % 3] = nan; break;
        default: ray.direction = Vec3(-0.0f, -0.0f, -0.0f), ray.direction[i % 3] = 1; break;
        }
        rays.push_back(ray);
    }
    return rays;
}

}  // namespace

// The default scene, with the dragon and with slivers: rays from around and inside the scene box,
// from the surfaces hit (off them and right on them), from node box faces, and odd ones.
TEST(WideBvhBatch, AnswersAsOneRayQueries) {
    for (const SceneCase& scene : kScenes) {
        std::mt19937 random(17);
        TreeScene fixture;
        addScene(fixture, scene, random);
        for (const WideCase& c : wideCases()) {
            const std::unique_ptr<SPTree> tree = buildCase(c, fixture.scene);
            std::vector<Ray> rays = crossCheckRays(*tree, *tree, tree->rootBox, random);
            const std::vector<Ray> odd = oddRays(tree->rootBox, random);
            rays.insert(rays.begin() + long(rays.size() / 2), odd.begin(), odd.end());
            for (size_t size : batchSizes(rays.size())) {
                SCOPED_TRACE(std::string(scene.name) + ", " + c.name + ", batches of " + std::to_string(size));
                expectBatchesAsOneRayQueries(*tree, rays, size);
            }
        }
    }
}

// nearestHit's query: each ray's reach from unbounded (infinite, at and past intersect's 1e10),
// through its one-ray hit's distance exactly and just below it, to short, zero and negative; and
// a batch with a reach that is not a number (nearestHit's path ray by ray).
TEST(WideBvhBatch, DistanceOnlyAnswersAsOneRayQueries) {
    for (const SceneCase& scene : kScenes) {
        std::mt19937 random(23);
        TreeScene fixture;
        addScene(fixture, scene, random);
        for (const WideCase& c : wideCases()) {
            const std::unique_ptr<SPTree> tree = buildCase(c, fixture.scene);
            std::vector<Ray> rays = crossCheckRays(*tree, *tree, tree->rootBox, random);
            const std::vector<Ray> odd = oddRays(tree->rootBox, random);
            rays.insert(rays.begin() + long(rays.size() / 3), odd.begin(), odd.end());
            std::vector<float> tMax;
            const float infinity = std::numeric_limits<float>::infinity();
            for (size_t i = 0; i < rays.size(); ++i) {
                const TreeAnswer hit = askTree(*tree, rays[i]);
                const float at = hit.hit ? hit.distance : 1.0f;
                const float reaches[] = {infinity, 1e10f, 2e10f, at, std::nextafter(at, 0.0f), at * 0.5f, 0.0f, -1.0f};
                tMax.push_back(reaches[i % 8]);
            }
            for (size_t size : batchSizes(rays.size())) {
                SCOPED_TRACE(std::string(scene.name) + ", " + c.name + ", batches of " + std::to_string(size));
                expectDistanceBatchesAsOneRayQueries(*tree, rays, tMax, size);
            }
            tMax[tMax.size() / 2] = std::numeric_limits<float>::quiet_NaN();
            SCOPED_TRACE(std::string(scene.name) + ", " + c.name + ", a reach not a number");
            expectDistanceBatchesAsOneRayQueries(*tree, rays, tMax, rays.size());
        }
    }
}

// Trees of no triangle (no nodes), one (a root over one leaf) and a few, and leaves of every
// size: clusters of 1 to 16 triangles.
TEST(WideBvhBatch, AnswersAsOneRayQueriesInSmallTrees) {
    std::mt19937 random(5);
    for (int n : {0, 1, 2, 5}) {
        TreeScene fixture;
        std::vector<TriangleCorners> triangles;
        for (int i = 0; i < n; ++i) triangles.push_back({Vec3(0, 0, float(i)), Vec3(1, 0, float(i)), Vec3(0, 1, float(i))});
        if (n > 0) fixture.addMesh(triangles);
        for (const WideCase& c : wideCases()) {
            SCOPED_TRACE(std::to_string(n) + " triangles, " + c.name);
            const std::unique_ptr<SPTree> tree = buildCase(c, fixture.scene);
            std::vector<Ray> rays;
            for (int k = 0; k < 300; ++k) rays.push_back(Ray{randomUnit(random) * 3.0f, randomUnit(random)});
            for (int k = 0; k < 100; ++k) {
                rays.push_back(Ray{Vec3(0.2f, 0.2f, -2), normalize(Vec3(0.05f * float(k % 7), 0.03f * float(k % 5), 1))});
            }
            for (size_t size : {size_t(1), size_t(7), size_t(64)}) expectBatchesAsOneRayQueries(*tree, rays, size);
        }
    }
    for (int perCluster : {1, 4, 9, 16}) {
        TreeScene fixture;
        fixture.addMesh(clusterTriangles(perCluster, random));
        for (const WideCase& c : wideCases()) {
            SCOPED_TRACE(std::to_string(perCluster) + " per cluster, " + c.name);
            const std::unique_ptr<SPTree> tree = buildCase(c, fixture.scene);
            const std::vector<Ray> rays = probeRays(*tree, random);
            for (size_t size : {size_t(5), size_t(33), rays.size()}) expectBatchesAsOneRayQueries(*tree, rays, size);
        }
    }
}

// A recording context takes the one-ray path, which records each ray's steps.
TEST(WideBvhBatch, RecordsAsOneRayQueries) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    for (const WideCase& c : wideCases()) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<SPTree> tree = buildCase(c, fixture.scene);
        const Box& box = tree->rootBox;
        const Vec3 eye(0, (box.min.y + box.max.y) * 0.5f, box.max.z + 3);
        std::vector<Ray> rays;
        for (int i = 0; i < 5; ++i) rays.push_back(Ray{eye, normalize(Vec3(0.05f * float(i), -0.1f, -1))});
        TraversalRecording oneByOne, batched;
        QueryContext context;
        for (const Ray& ray : rays) {
            context.recording = &oneByOne;
            askTree(*tree, ray, context);
        }
        std::vector<RayAnswer> answers(rays.size());
        context.recording = &batched;
        tree->intersectBatch(rays.data(), rays.size(), answers.data(), context);
        ASSERT_EQ(batched.steps.size(), oneByOne.steps.size());
        EXPECT_GT(batched.steps.size(), rays.size());
        for (size_t i = 0; i < batched.steps.size(); ++i) {
            EXPECT_EQ(batched.steps[i].node, oneByOne.steps[i].node) << i;
            EXPECT_EQ(batched.steps[i].tests, oneByOne.steps[i].tests) << i;
        }
    }
}
