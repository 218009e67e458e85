// The four-wide BVH: its shape (the binary BVH's leaves under nodes of two to four children, boxes
// side by side that hold their children's), its answers against the binary BVH's bit for bit,
// the rule among hits at one distance, its counters, and its node boxes level by level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "accel/bvh.h"
#include "accel/bvh4.h"
#include "tree_scene.h"
#include "wide_bvh_checks.h"

using namespace wide_bvh_checks;

namespace {

// The leaves of a tree's shape, each as its list of triangle numbers.
std::set<std::vector<long>> leafLists(const SPTree& tree) {
    std::set<std::vector<long>> lists;
    std::vector<const TreeNode*> pending{tree.root};
    while (!pending.empty()) {
        const TreeNode* node = pending.back();
        pending.pop_back();
        if (!node->isLeaf()) {
            pending.insert(pending.end(), node->children, node->children + node->childCount);
            continue;
        }
        std::vector<long> ids;
        for (int i = 0; i < node->triangles->length; ++i) ids.push_back(long(node->triangles->items[i] - tree.allTriangles[0]));
        lists.insert(ids);
    }
    return lists;
}

}  // namespace

TEST(Bvh4, ShapeIsTheBinaryTreesLeavesUnderNodesOfUpToFourChildren) {
    for (const SceneCase& c : kScenes) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(3);
        TreeScene fixture;
        addScene(fixture, c, random);
        const std::unique_ptr<SPTree> built = buildKind(TreeKind::BVH4, fixture.scene);
        const auto& wide = dynamic_cast<const BVH4&>(*built);
        const std::unique_ptr<SPTree> binary = buildKind(TreeKind::BVH, fixture.scene);
        const Bvh4Node* nodes = wide.queryNodes();
        ASSERT_NE(nodes, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(nodes) % 64, 0u) << "a node starts a cache line";

        // Query nodes and shape side by side, from the root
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
            const Bvh4Node& node = nodes[item.index];
            ASSERT_GE(node.childCount, 2u);
            ASSERT_LE(node.childCount, 4u);
            ASSERT_EQ(item.node->childCount, int(node.childCount));
            for (uint32_t k = node.childCount; k < 4; ++k) {
                EXPECT_GT(childBox(node, int(k)).min.x, childBox(node, int(k)).max.x) << "an unused slot's box is empty";
            }
            for (int k = 0; k < int(node.childCount); ++k) {
                const TreeNode* child = item.node->children[k];
                ASSERT_NE(child, nullptr);
                EXPECT_TRUE(contains(childBox(node, k), child->box)) << "query box smaller than the child's";
                EXPECT_TRUE(contains(item.node->box, child->box)) << "child outside its parent";
                const uint32_t link = node.child[k];
                if ((link & kBvh4Leaf) == 0) {
                    EXPECT_GT(link, item.index) << "children come after their parent";
                    EXPECT_FALSE(child->isLeaf());
                    pending.push_back({link, child});
                    continue;
                }
                ++leaves;
                ASSERT_TRUE(child->isLeaf());
                EXPECT_EQ(int(((link >> kBvh4CountShift) & 15u) + 1), child->triangles->length);
                for (int i = 0; i < child->triangles->length; ++i) {
                    ++listed[size_t(child->triangles->items[i] - wide.allTriangles[0])];
                }
            }
        }
        EXPECT_EQ(reached, wide.queryNodeCount()) << "every node is some node's child";
        for (size_t id = 0; id < listed.size(); ++id) ASSERT_EQ(listed[id], 1) << "triangle " << id;
        EXPECT_EQ(leafLists(wide), leafLists(*binary)) << "the binary tree's leaves";

        const TreeStats stats = wide.stats(), binaryStats = binary->stats();
        EXPECT_EQ(stats.leaves, leaves);
        EXPECT_EQ(stats.nodes, int64_t(wide.queryNodeCount()) + leaves);
        EXPECT_LT(stats.maxDepth, binaryStats.maxDepth) << "collapsed levels";
        EXPECT_GE(2 * stats.maxDepth, binaryStats.maxDepth / 2);
        EXPECT_DOUBLE_EQ(stats.averageTrianglesPerLeaf, binaryStats.averageTrianglesPerLeaf);
        EXPECT_GE(stats.bytes, int64_t(wide.queryNodeCount() * sizeof(Bvh4Node)));
        // The least-cost collapse fills the nodes: well under half of the binary tree's inner
        // nodes, most holding four children (3.0 a node when the largest box was opened first).
        EXPECT_LT(2 * int64_t(wide.queryNodeCount()), binaryStats.nodes - binaryStats.leaves);
        EXPECT_GT(double(stats.nodes - 1) / double(wide.queryNodeCount()), 3.4) << "children per node";
    }
}

TEST(Bvh4, AnswersAsTheBinaryBvhBitForBit) {
    for (const SceneCase& c : kScenes) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(11);
        TreeScene fixture;
        addScene(fixture, c, random);
        const std::unique_ptr<SPTree> wide = buildKind(TreeKind::BVH4, fixture.scene);
        const std::unique_ptr<SPTree> binary = buildKind(TreeKind::BVH, fixture.scene);

        const std::vector<Ray> rays = crossCheckRays(*binary, *wide, fixture.scene.bounds, random);

        int hits = 0, unlike = 0;
        std::string first;
        for (const Ray& ray : rays) {
            TreeAnswer answer = askTree(*wide, ray);
            const TreeAnswer expected = askTree(*binary, ray);
            answer.tests = expected.tests;   // the leaves reached differ with the order of visits
            hits += answer.hit;
            if (!sameAnswer(answer, expected) && unlike++ == 0) first = describe(ray);
        }
        EXPECT_EQ(unlike, 0) << first;
        EXPECT_GT(hits, int(rays.size()) / 4);
    }
}

TEST(Bvh4, EqualDistancesGoToTheLowestTriangleIndex) {
    TreeScene fixture;
    const TriangleCorners square{Vec3(-1, 0, -1), Vec3(1, 0, -1), Vec3(-1, 0, 1)};
    std::vector<Mesh*> meshes;
    for (int i = 0; i < 80; ++i) meshes.push_back(fixture.addMesh({square}));
    const std::unique_ptr<SPTree> wide = buildKind(TreeKind::BVH4, fixture.scene);
    ASSERT_GT(wide->stats().leaves, 4);
    const Ray rays[] = {
        {Vec3(-0.5f, 3, -0.5f), Vec3(0, -1, 0)},
        {Vec3(-0.5f, -3, -0.5f), Vec3(0, 1, 0)},
        {Vec3(2, 2, 2), normalize(Vec3(-2.3f, -2, -2.4f))},
        {Vec3(-0.2f, 1, -0.7f), normalize(Vec3(0.1f, -1, 0.2f))},
    };
    for (const Ray& ray : rays) {
        const TreeAnswer answer = askTree(*wide, ray);
        ASSERT_TRUE(answer.hit);
        EXPECT_EQ(answer.material, meshes[0]->material.get());
    }
}

// Right triangles in the lower-left half of each cell of a flat grid, and rays straight down
// through the empty upper-right halves: nothing is hit, so nothing is passed over for a nearer
// hit, and the traversal enters exactly the nodes whose boxes hold the ray's (x, z). One query id
// per query; the counters add to what they hold: a node visit per node entered (leaves too), a
// box test per child box of every inner node entered, and the triangles of every leaf entered.
TEST(Bvh4, CountsTheNodesEnteredTheirChildBoxesAndTheLeavesTriangles) {
    TreeScene fixture;
    std::vector<TriangleCorners> grid;
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16; ++j) {
            const float x = float(i), z = float(j);
            grid.push_back({Vec3(x, 0, z), Vec3(x + 1, 0, z), Vec3(x, 0, z + 1)});
        }
    }
    fixture.addMesh(grid);
    const std::unique_ptr<SPTree> wide = buildKind(TreeKind::BVH4, fixture.scene);
    ASSERT_GT(wide->stats().maxDepth, 1);
    QueryContext context;
    int64_t allVisits = 0;
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16; ++j) {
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
    EXPECT_GE(allVisits, 3 * 256) << "the root, an inner node and a leaf at least";
    // A ray that misses every box: one query, the root entered and its children tested.
    context.intersectionTestCount = context.nodeVisitCount = context.boxTestCount = 0;
    Vec3 point, normal;
    Material* material = nullptr;
    EXPECT_FALSE(wide->intersect(Ray{Vec3(-5, 3, -5), Vec3(0, 1, 0)}, point, normal, material, context));
    EXPECT_EQ(context.intersectionTestCount, 0);
    EXPECT_EQ(context.nodeVisitCount, 1);
    EXPECT_EQ(context.boxTestCount, wide->root->childCount);
}

TEST(Bvh4, NodeBoxesComeLevelByLevel) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    expectNodeBoxesLevelByLevel(*buildKind(TreeKind::BVH4, fixture.scene));
}

// Without triangles every query misses; one triangle is a root holding one leaf.
TEST(Bvh4, EmptyAndOneTriangleScenes) {
    TreeScene fixture;
    {
        const std::unique_ptr<SPTree> wide = buildKind(TreeKind::BVH4, fixture.scene);
        QueryContext context;
        Vec3 point, normal;
        Material* material = nullptr;
        EXPECT_FALSE(wide->intersect(Ray{Vec3(0, 0, -1), Vec3(0, 0, 1)}, point, normal, material, context));
        EXPECT_EQ(context.currentRayId, 1);
        EXPECT_EQ(context.intersectionTestCount, 0);
        EXPECT_EQ(wide->stats().nodes, 1);
        EXPECT_NE(fixture.consoleText().find("BVH4 is built in"), std::string::npos);
    }
    fixture.addMesh({{Vec3(-1, 0, -1), Vec3(1, 0, -1), Vec3(-1, 0, 1)}});
    const std::unique_ptr<SPTree> wide = buildKind(TreeKind::BVH4, fixture.scene);
    EXPECT_EQ(wide->stats().nodes, 1);
    EXPECT_EQ(wide->stats().leaves, 1);
    const TreeAnswer hit = askTree(*wide, Ray{Vec3(-0.5f, 2, -0.5f), Vec3(0, -1, 0)});
    ASSERT_TRUE(hit.hit);
    EXPECT_EQ(hit.tests, 1);
    EXPECT_FALSE(askTree(*wide, Ray{Vec3(0.5f, 2, 0.5f), Vec3(0, -1, 0)}).hit);
}
