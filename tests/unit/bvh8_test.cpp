// The eight-wide BVH, with each of its box tests (SSE; AVX2 and AVX-512 where the processor has
// them), which visit the nodes in one order, ray for ray: its
// shape (leaves smaller than the binary BVH's under nodes of two to eight children, boxes side by side that
// hold their children's), its answers and occlusion answers against the four-wide BVH's bit for
// bit, the rule among hits at one distance, its counters, its node boxes level by level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "accel/bvh.h"
#include "accel/bvh8.h"
#include "tree_scene.h"
#include "wide_bvh_checks.h"

using namespace wide_bvh_checks;

namespace {

// A tree of each box test this processor runs.
std::vector<BVH8::BoxLanes> boxLanes() {
    std::vector<BVH8::BoxLanes> lanes{BVH8::BoxLanes::Sse};
    if (BVH8::avx2Supported()) lanes.push_back(BVH8::BoxLanes::Avx2);
    if (BVH8::avx512Supported()) lanes.push_back(BVH8::BoxLanes::Avx512);
    return lanes;
}

const char* laneName(BVH8::BoxLanes lanes) {
    return lanes == BVH8::BoxLanes::Avx512 ? "AVX-512" : lanes == BVH8::BoxLanes::Avx2 ? "AVX2" : "SSE";
}

// The counters of one ray's query: the same for every box test, as they visit the same nodes in
// the same order (the occlusion query stops at its first hit within reach, so its counts show the
// order among children entered at one distance too).
struct Counts {
    int64_t tests, visits, boxes;
    bool operator==(const Counts& o) const { return tests == o.tests && visits == o.visits && boxes == o.boxes; }
};
Counts intersectCounts(const SPTree& tree, const Ray& ray) {
    const TreeAnswer answer = askTree(tree, ray);
    return {answer.tests, answer.nodeVisits, answer.boxTests};
}
Counts occludedCounts(const SPTree& tree, const Ray& ray, float reachSquared, bool& answer) {
    QueryContext context;
    answer = tree.occluded(ray, reachSquared, context);
    return {context.intersectionTestCount, context.nodeVisitCount, context.boxTestCount};
}

std::unique_ptr<SPTree> buildWide(Scene& scene, BVH8::BoxLanes lanes) {
    std::unique_ptr<SPTree> tree = buildKind(TreeKind::BVH8, scene);
    auto& wide = dynamic_cast<BVH8&>(*tree);
    wide.useBoxLanes(lanes);
    EXPECT_EQ(wide.boxLanes(), lanes);
    return tree;
}

}  // namespace

TEST(Bvh8, ChoosesTheWidestBoxTestTheProcessorHas) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    const std::unique_ptr<SPTree> tree = buildKind(TreeKind::BVH8, fixture.scene);
    auto& wide = dynamic_cast<BVH8&>(*tree);
    EXPECT_EQ(wide.boxLanes(), BVH8::avx512Supported() ? BVH8::BoxLanes::Avx512
                               : BVH8::avx2Supported() ? BVH8::BoxLanes::Avx2
                                                       : BVH8::BoxLanes::Sse);
    wide.useBoxLanes(BVH8::BoxLanes::Avx2);
    EXPECT_EQ(wide.boxLanes(), BVH8::avx2Supported() ? BVH8::BoxLanes::Avx2 : BVH8::BoxLanes::Sse);
    wide.useBoxLanes(BVH8::BoxLanes::Avx512);
    EXPECT_EQ(wide.boxLanes(), BVH8::avx512Supported() ? BVH8::BoxLanes::Avx512 : BVH8::BoxLanes::Sse);
    wide.useBoxLanes(BVH8::BoxLanes::Sse);
    EXPECT_EQ(wide.boxLanes(), BVH8::BoxLanes::Sse);
}

TEST(Bvh8, ShapeIsSmallLeavesUnderNodesOfUpToEightChildren) {
    for (const SceneCase& c : kScenes) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(3);
        TreeScene fixture;
        addScene(fixture, c, random);
        const std::unique_ptr<SPTree> built = buildKind(TreeKind::BVH8, fixture.scene);
        const auto& wide = dynamic_cast<const BVH8&>(*built);
        const std::unique_ptr<SPTree> binary = buildKind(TreeKind::BVH, fixture.scene);
        const std::unique_ptr<SPTree> four = buildKind(TreeKind::BVH4, fixture.scene);
        int64_t largestLeaf = 0;
        const Bvh8Node* nodes = wide.queryNodes();
        ASSERT_NE(nodes, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(nodes) % 64, 0u) << "a node starts a cache line";

        struct Item {
            uint32_t index;
            const TreeNode* node;
        };
        std::vector<Item> pending{{0, wide.root}};
        size_t reached = 0;
        int64_t leaves = 0;
        std::vector<int> listed(size_t(wide.triangleCount), 0);
        while (!pending.empty()) {
            const Item item = pending.back();
            pending.pop_back();
            ++reached;
            ASSERT_LT(item.index, wide.queryNodeCount());
            const Bvh8Node& node = nodes[item.index];
            ASSERT_GE(node.childCount, 2u);
            ASSERT_LE(node.childCount, 8u);
            ASSERT_EQ(item.node->childCount, int(node.childCount));
            for (uint32_t k = node.childCount; k < 8; ++k) {
                EXPECT_GT(childBox(node, int(k)).min.x, childBox(node, int(k)).max.x) << "an unused slot's box is empty";
            }
            for (int k = 0; k < int(node.childCount); ++k) {
                const TreeNode* child = item.node->children[k];
                ASSERT_NE(child, nullptr);
                EXPECT_TRUE(contains(childBox(node, k), child->box)) << "query box smaller than the child's";
                EXPECT_TRUE(contains(item.node->box, child->box)) << "child outside its parent";
                const uint32_t link = node.child[k];
                if ((link & kBvh8Leaf) == 0) {
                    EXPECT_GT(link, item.index) << "children come after their parent";
                    EXPECT_FALSE(child->isLeaf());
                    pending.push_back({link, child});
                    continue;
                }
                ++leaves;
                ASSERT_TRUE(child->isLeaf());
                EXPECT_EQ(int(((link >> kBvh8CountShift) & 15u) + 1), child->triangles->length);
                largestLeaf = std::max(largestLeaf, int64_t(child->triangles->length));
                for (int i = 0; i < child->triangles->length; ++i) {
                    ++listed[size_t(child->triangles->items[i] - wide.allTriangles[0])];
                }
            }
        }
        EXPECT_EQ(reached, wide.queryNodeCount()) << "every node is some node's child";
        for (size_t id = 0; id < listed.size(); ++id) ASSERT_EQ(listed[id], 1) << "triangle " << id;
        EXPECT_LE(largestLeaf, int64_t(BVH::kMaxLeafTriangles));

        const TreeStats stats = wide.stats(), fourStats = four->stats(), binaryStats = binary->stats();
        // Leaves of about two records rather than three
        EXPECT_LT(stats.averageTrianglesPerLeaf, 0.75 * binaryStats.averageTrianglesPerLeaf);
        EXPECT_GT(stats.averageTrianglesPerLeaf, 4.0);
        EXPECT_EQ(stats.leaves, leaves);
        EXPECT_EQ(stats.nodes, int64_t(wide.queryNodeCount()) + leaves);
        EXPECT_LT(stats.maxDepth, fourStats.maxDepth) << "collapsed further than four wide";
        EXPECT_GE(stats.bytes, int64_t(wide.queryNodeCount() * sizeof(Bvh8Node)));
        // The least-cost collapse fills the nodes (3.5 to 4.1 children a node on these scenes when
        // the largest box was opened first)
        EXPECT_GT(double(stats.nodes - 1) / double(wide.queryNodeCount()), 5.5) << "children per node";
    }
}

// Rays from around the scene, from inside its box, from the surfaces (off them and right on
// them), from the faces of the node boxes (in random directions and in the face's plane), and
// shadow-like segments between surface points: the same nearest hits as the four-wide BVH, bit
// for bit, and the same occlusion answers, with every box test; and every box test's counters
// those of the SSE one, ray for ray.
TEST(Bvh8, AnswersAsTheFourWideBvhBitForBitWithEveryBoxTest) {
    for (const SceneCase& c : kScenes) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(11);
        TreeScene fixture;
        addScene(fixture, c, random);
        const std::unique_ptr<SPTree> four = buildKind(TreeKind::BVH4, fixture.scene);

        const std::unique_ptr<SPTree> probe = buildKind(TreeKind::BVH8, fixture.scene);
        std::vector<Vec3> surfacePoints;
        const std::vector<Ray> rays = crossCheckRays(*four, *probe, fixture.scene.bounds, random, &surfacePoints);
        ASSERT_GT(surfacePoints.size(), 100u);
        const std::unique_ptr<SPTree> sse = buildWide(fixture.scene, BVH8::BoxLanes::Sse);

        for (BVH8::BoxLanes lanes : boxLanes()) {
            SCOPED_TRACE(laneName(lanes));
            const std::unique_ptr<SPTree> wide = buildWide(fixture.scene, lanes);
            int hits = 0, unlike = 0, unlikeCounts = 0;
            std::string first, firstCounts;
            for (const Ray& ray : rays) {
                if (!(intersectCounts(*wide, ray) == intersectCounts(*sse, ray)) && unlikeCounts++ == 0) {
                    firstCounts = describe(ray);
                }
                TreeAnswer answer = askTree(*wide, ray);
                const TreeAnswer expected = askTree(*four, ray);
                answer.tests = expected.tests;   // the leaves reached differ with the order of visits
                hits += answer.hit;
                if (!sameAnswer(answer, expected) && unlike++ == 0) first = describe(ray);
            }
            EXPECT_EQ(unlike, 0) << first;
            EXPECT_GT(hits, int(rays.size()) / 4);

            int blocked = 0, unlikeShadows = 0;
            for (size_t i = 0; i + 1 < surfacePoints.size(); ++i) {
                const Vec3 way = surfacePoints[i + 1] - surfacePoints[i];
                const Ray ray{surfacePoints[i], normalize(way)};
                const float reachSquared = dot(way, way) * 0.999f;
                QueryContext wideContext, fourContext;
                const bool answer = wide->occluded(ray, reachSquared, wideContext);
                blocked += answer;
                if (answer != four->occluded(ray, reachSquared, fourContext) && unlikeShadows++ == 0) first = describe(ray);
                bool wideAnswer = false, sseAnswer = false;
                if (!(occludedCounts(*wide, ray, reachSquared, wideAnswer) ==
                      occludedCounts(*sse, ray, reachSquared, sseAnswer)) &&
                    unlikeCounts++ == 0) {
                    firstCounts = describe(ray);
                }
            }
            EXPECT_EQ(unlikeShadows, 0) << first;
            EXPECT_EQ(unlikeCounts, 0) << "counters unlike the SSE box test's: " << firstCounts;
            EXPECT_GT(blocked, 0);
            EXPECT_LT(blocked, int(surfacePoints.size()) - 1);
        }
    }
}

TEST(Bvh8, EqualDistancesGoToTheLowestTriangleIndex) {
    TreeScene fixture;
    const TriangleCorners square{Vec3(-1, 0, -1), Vec3(1, 0, -1), Vec3(-1, 0, 1)};
    std::vector<Mesh*> meshes;
    for (int i = 0; i < 160; ++i) meshes.push_back(fixture.addMesh({square}));
    const Ray rays[] = {
        {Vec3(-0.5f, 3, -0.5f), Vec3(0, -1, 0)},
        {Vec3(-0.5f, -3, -0.5f), Vec3(0, 1, 0)},
        {Vec3(2, 2, 2), normalize(Vec3(-2.3f, -2, -2.4f))},
        {Vec3(-0.2f, 1, -0.7f), normalize(Vec3(0.1f, -1, 0.2f))},
    };
    // Every child of every node is entered at one distance: the occlusion query's counts show
    // the order taken among them.
    const std::unique_ptr<SPTree> sse = buildWide(fixture.scene, BVH8::BoxLanes::Sse);
    for (BVH8::BoxLanes lanes : boxLanes()) {
        SCOPED_TRACE(laneName(lanes));
        const std::unique_ptr<SPTree> wide = buildWide(fixture.scene, lanes);
        ASSERT_GT(wide->stats().leaves, 8);
        for (const Ray& ray : rays) {
            const TreeAnswer answer = askTree(*wide, ray);
            ASSERT_TRUE(answer.hit);
            EXPECT_EQ(answer.material, meshes[0]->material.get());
            EXPECT_TRUE(intersectCounts(*wide, ray) == intersectCounts(*sse, ray));
            bool wideAnswer = false, sseAnswer = false;
            EXPECT_TRUE(occludedCounts(*wide, ray, 100, wideAnswer) == occludedCounts(*sse, ray, 100, sseAnswer));
            EXPECT_TRUE(wideAnswer && sseAnswer);
        }
    }
}

// Right triangles in the lower-left half of each cell of a flat grid, and rays straight down
// through the empty upper-right halves: nothing is hit, and the traversal enters exactly the
// nodes whose boxes hold the ray's (x, z). The counters add a node visit per node entered (leaves
// too), a box test per child box of every inner node entered, and the triangles of every leaf.
TEST(Bvh8, CountsTheNodesEnteredTheirChildBoxesAndTheLeavesTriangles) {
    TreeScene fixture;
    std::vector<TriangleCorners> grid;
    for (int i = 0; i < 32; ++i) {
        for (int j = 0; j < 32; ++j) {
            const float x = float(i), z = float(j);
            grid.push_back({Vec3(x, 0, z), Vec3(x + 1, 0, z), Vec3(x, 0, z + 1)});
        }
    }
    fixture.addMesh(grid);
    for (BVH8::BoxLanes lanes : boxLanes()) {
        SCOPED_TRACE(laneName(lanes));
        const std::unique_ptr<SPTree> wide = buildWide(fixture.scene, lanes);
        ASSERT_GT(wide->stats().maxDepth, 1);
        QueryContext context;
        int64_t allVisits = 0;
        for (int i = 0; i < 32; ++i) {
            for (int j = 0; j < 32; ++j) {
                const float x = float(i) + 0.8f, z = float(j) + 0.8f;
                const ShapeWalk walk = walkShapeAt(*wide, x, z);
                context.intersectionTestCount = 5;
                context.nodeVisitCount = 7;
                context.boxTestCount = 9;
                const int64_t id = context.currentRayId;
                Vec3 point, normal;
                Material* material = nullptr;
                EXPECT_FALSE(wide->intersect(Ray{Vec3(x, 3, z), Vec3(0, -1, 0)}, point, normal, material, context));
                SCOPED_TRACE("cell " + std::to_string(i) + ", " + std::to_string(j));
                EXPECT_EQ(context.currentRayId, id + 1);
                EXPECT_EQ(context.intersectionTestCount, 5 + walk.tests);
                EXPECT_EQ(context.nodeVisitCount, 7 + walk.visits);
                EXPECT_EQ(context.boxTestCount, 9 + walk.boxes);
                allVisits += walk.visits;
            }
        }
        EXPECT_GE(allVisits, 3 * 1024) << "the root, an inner node and a leaf at least";
        context.intersectionTestCount = context.nodeVisitCount = context.boxTestCount = 0;
        Vec3 point, normal;
        Material* material = nullptr;
        EXPECT_FALSE(wide->intersect(Ray{Vec3(-5, 3, -5), Vec3(0, 1, 0)}, point, normal, material, context));
        EXPECT_EQ(context.intersectionTestCount, 0);
        EXPECT_EQ(context.nodeVisitCount, 1);
        EXPECT_EQ(context.boxTestCount, wide->root->childCount);
    }
}

TEST(Bvh8, NodeBoxesComeLevelByLevel) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    expectNodeBoxesLevelByLevel(*buildKind(TreeKind::BVH8, fixture.scene));
}

TEST(Bvh8, EmptyAndOneTriangleScenes) {
    TreeScene fixture;
    {
        const std::unique_ptr<SPTree> wide = buildKind(TreeKind::BVH8, fixture.scene);
        QueryContext context;
        Vec3 point, normal;
        Material* material = nullptr;
        EXPECT_FALSE(wide->intersect(Ray{Vec3(0, 0, -1), Vec3(0, 0, 1)}, point, normal, material, context));
        EXPECT_FALSE(wide->occluded(Ray{Vec3(0, 0, -1), Vec3(0, 0, 1)}, 4, context));
        EXPECT_EQ(context.currentRayId, 2);
        EXPECT_EQ(context.intersectionTestCount, 0);
        EXPECT_EQ(wide->stats().nodes, 1);
        EXPECT_NE(fixture.consoleText().find("BVH8 is built in"), std::string::npos);
    }
    fixture.addMesh({{Vec3(-1, 0, -1), Vec3(1, 0, -1), Vec3(-1, 0, 1)}});
    for (BVH8::BoxLanes lanes : boxLanes()) {
        SCOPED_TRACE(laneName(lanes));
        const std::unique_ptr<SPTree> wide = buildWide(fixture.scene, lanes);
        EXPECT_EQ(wide->stats().nodes, 1);
        EXPECT_EQ(wide->stats().leaves, 1);
        const TreeAnswer hit = askTree(*wide, Ray{Vec3(-0.5f, 2, -0.5f), Vec3(0, -1, 0)});
        ASSERT_TRUE(hit.hit);
        EXPECT_EQ(hit.tests, 1);
        EXPECT_FALSE(askTree(*wide, Ray{Vec3(0.5f, 2, 0.5f), Vec3(0, -1, 0)}).hit);
    }
}
