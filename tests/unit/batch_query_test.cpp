// A batch query answers each ray as the one-ray query does, bit for bit (hit, point, normal,
// material and test count), whether the tree follows many rays at once or one at a time, for
// every batch size, and moves the query counters as the same number of one-ray queries would.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tree_scene.h"

namespace {

struct WideBatchRestore {
    ~WideBatchRestore() { BSPTree::wideBatchQuery = true; }
};

SPTree* build(const TreeCase& c, Scene& scene) {
    switch (c.kind) {
    case 0: return new BSPTree(c.maxDepth, scene, scene.bounds, c.leafSize, false, 0.001f);
    case 1: return new BSPTree(c.maxDepth, scene, scene.bounds, c.leafSize, true, 0.05f);
    default: return new OcTree(c.maxDepth, scene, scene.bounds, c.leafSize);
    }
}

// Runs the rays through intersectBatch in batches of `size` and compares every answer with the
// one-ray query's; returns the number of hits.
int expectBatchesAnswerAsSingleQueries(SPTree& tree, const std::vector<Ray>& rays, size_t size) {
    std::vector<TreeAnswer> expected;
    for (const Ray& ray : rays) expected.push_back(askTree(tree, ray));

    std::vector<RayAnswer> answers(rays.size());
    intersectionTestCount = 0;
    const int64_t idBefore = currentRayId;
    for (size_t first = 0; first < rays.size(); first += size) {
        tree.intersectBatch(rays.data() + first, std::min(size, rays.size() - first), answers.data() + first);
    }
    EXPECT_EQ(currentRayId - idBefore, int64_t(rays.size())) << "one query id per ray";

    int differences = 0, hits = 0;
    int64_t total = 0;
    std::string first;
    for (size_t i = 0; i < rays.size(); ++i) {
        TreeAnswer got;
        got.hit = answers[i].hit;
        got.point = answers[i].point;
        got.normal = answers[i].normal;
        got.material = answers[i].material;
        got.tests = answers[i].tests;
        total += got.tests;
        hits += got.hit;
        if (!sameAnswer(expected[i], got) && differences++ == 0) {
            first = "ray " + std::to_string(i) + ": hit " + std::to_string(expected[i].hit) + " vs " +
                    std::to_string(got.hit) + ", tests " + std::to_string(expected[i].tests) + " vs " +
                    std::to_string(got.tests);
        }
    }
    EXPECT_EQ(differences, 0) << first;
    EXPECT_EQ(int64_t(intersectionTestCount), total) << "the counter gains each query's tests";
    intersectionTestCount = 0;
    return hits;
}

}  // namespace

TEST(BatchQuery, AnswersAsOneRayQueriesInEveryBatchSize) {
    WideBatchRestore restore;
    const TreeCase kinds[] = {
        {"BSP(20,4)", 0, 20, 4}, {"kD", 1, 20, 50}, {"Oc(8,4)", 2, 8, 4},
    };
    std::mt19937 random(7);
    TreeScene fixture;
    fixture.addMesh(clusterTriangles(3, random));
    for (const TreeCase& kind : kinds) {
        std::unique_ptr<SPTree> tree(build(kind, fixture.scene));
        const std::vector<Ray> rays = probeRays(*tree, random);
        for (bool wide : {true, false}) {
            BSPTree::wideBatchQuery = wide;
            // Empty and single batches, one just below and at the size that fills lanes, sizes
            // that leave lanes idle at the end, and one batch of everything.
            for (size_t size : {size_t(1), size_t(7), size_t(8), size_t(33), size_t(100), rays.size()}) {
                SCOPED_TRACE(std::string(kind.name) + (wide ? " wide" : " one at a time") + ", batches of " +
                             std::to_string(size));
                const int hits = expectBatchesAnswerAsSingleQueries(*tree, rays, size);
                EXPECT_GT(hits, int(rays.size()) / 4);
            }
        }
        RayAnswer untouched;
        tree->intersectBatch(rays.data(), 0, &untouched);
        EXPECT_FALSE(untouched.hit);
    }
}

// The bunny on its floor, with rays as a render casts them: from an eye outside the scene, and
// from points on the surfaces (mirror and shadow rays), many of them grazing the flat floor,
// which lies on the root box's bottom face. The kD-tree's pending stacks grow deep here.
TEST(BatchQuery, AnswersAsOneRayQueriesOverTheBunnyOnItsFloor) {
    WideBatchRestore restore;
    TreeScene fixture;
    fixture.addDefaultMeshes();
    const TreeCase kinds[] = {{"BSP(20,50)", 0, 20, 50}, {"kD", 1, 20, 50}};
    std::mt19937 random(11);
    std::normal_distribution<float> gauss;
    for (const TreeCase& kind : kinds) {
        std::unique_ptr<SPTree> tree(build(kind, fixture.scene));
        const Box& box = tree->rootBox;
        const Vec3 eye(0, (box.min.y + box.max.y) * 0.5f, box.max.z + 3);
        std::vector<Ray> rays;
        for (int i = 0; i < 3000; ++i) {
            const Triangle& t = *tree->allTriangles[size_t(random()) % size_t(tree->triangleCount)];
            const Vec3 target = (t.vertex[0] + t.vertex[1] * 2.0f + t.vertex[2]) * 0.25f;
            rays.push_back(Ray{eye, normalize(target - eye)});
            const Vec3 start = target + t.normal * 0.01f;
            rays.push_back(Ray{start, normalize(Vec3(gauss(random), std::fabs(gauss(random)), gauss(random)))});
            rays.push_back(Ray{start, normalize(Vec3(gauss(random), 0.001f * gauss(random), gauss(random)))});
        }
        for (bool wide : {true, false}) {
            BSPTree::wideBatchQuery = wide;
            SCOPED_TRACE(std::string(kind.name) + (wide ? " wide" : " one at a time"));
            EXPECT_GT(expectBatchesAnswerAsSingleQueries(*tree, rays, 640), 3000);
        }
    }
}
