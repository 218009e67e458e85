// The query counters beside the test count: nodes entered and ray/box tests, pinned on tiny
// scenes whose trees and traversals can be followed by hand, one scene per kind; and each tree's
// surface-area cost against a sum worked out from its boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accel/bvh.h"
#include "tree_scene.h"

namespace {

struct Counts {
    bool hit;
    int32_t tests, visits, boxes;
};

// One query from a fresh context, its three counters; a batch of one and a batch of 32 of the
// same ray (which the trees split by planes follow in lanes, where the processor has them) must
// count the same per ray.
Counts countQuery(const SPTree& tree, Vec3 origin, Vec3 direction) {
    QueryContext context;
    const TreeAnswer answer = askTree(tree, Ray{origin, direction}, context);
    for (const size_t size : {size_t(1), size_t(32)}) {
        SCOPED_TRACE("batch of " + std::to_string(size));
        QueryContext batchContext;
        const std::vector<Ray> rays(size, Ray{origin, direction});
        std::vector<RayAnswer> batched(size);
        tree.intersectBatch(rays.data(), size, batched.data(), batchContext);
        for (const RayAnswer& got : batched) {
            EXPECT_EQ(got.tests, answer.tests);
            EXPECT_EQ(got.nodeVisits, answer.nodeVisits);
            EXPECT_EQ(got.boxTests, answer.boxTests);
        }
        EXPECT_EQ(batchContext.nodeVisitCount, int32_t(size) * answer.nodeVisits) << "the batch adds its visits";
        EXPECT_EQ(batchContext.boxTestCount, int32_t(size) * answer.boxTests) << "the batch adds its box tests";
        EXPECT_EQ(batchContext.intersectionTestCount, int32_t(size) * answer.tests);
    }
    return {answer.hit, answer.tests, answer.nodeVisits, answer.boxTests};
}

// Options under which a tree split by planes follows a batch's rays in lanes whatever its leaves.
TreeOptions inLanes() {
    TreeOptions options;
    options.planes.mostTrianglesPerLeafForLanes = 1e9;
    return options;
}

struct QueryCase {
    const char* name;
    Vec3 origin, direction;
    Counts expected;
};

void expectCounts(const SPTree& tree, const std::vector<QueryCase>& cases) {
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Counts got = countQuery(tree, c.origin, c.direction);
        EXPECT_EQ(got.hit, c.expected.hit);
        EXPECT_EQ(got.tests, c.expected.tests);
        EXPECT_EQ(got.visits, c.expected.visits);
        EXPECT_EQ(got.boxes, c.expected.boxes);
    }
}

// Four small triangles and a plane in a 4 x 4 x 4 box (the traversal test's scene):
//   A: x < 2, y < 2, facing x at x = 1;  B: x < 2, y > 2;  C: x > 2, y < 2;
//   D: the plane z = 3 across the whole box;  E: a sliver at the far corner, setting the box.
void addFourQuarters(TreeScene& fixture) {
    fixture.addMesh({
        {Vec3(1, 0.5f, 0.5f), Vec3(1, 1.5f, 0.5f), Vec3(1, 0.5f, 1.5f)},
        {Vec3(0.5f, 3, 0.5f), Vec3(1.5f, 3, 0.5f), Vec3(0.5f, 3.5f, 1.5f)},
        {Vec3(3, 0.5f, 0.5f), Vec3(3.5f, 0.5f, 0.5f), Vec3(3, 1.5f, 1.5f)},
        {Vec3(0, 0, 3), Vec3(4, 0, 3), Vec3(0, 4, 3)},
    });
    fixture.addMesh({{Vec3(4, 4, 0), Vec3(4, 4, 4), Vec3(4, 3.9f, 4)}});
}

}  // namespace

// Median split at x = 2 (the root), then y = 2 in both halves: seven nodes, four leaves
// LL {A, D}, LU {B, D}, UL {C, D}, UU {D, E}. Only the root's box is tested; the planes do the rest.
TEST(NodeVisits, MedianSplitTreeCountsEveryNodeEnteredAndOnlyTheRootBox) {
    TreeScene fixture;
    addFourQuarters(fixture);
    const std::unique_ptr<SPTree> tree = buildTree({"BSP(2,1)", TreeKind::BSP, 2, 1}, fixture.scene, inLanes());
    ASSERT_EQ(tree->stats().nodes, 7);
    ASSERT_EQ(tree->root->split, 2.0f);
    ASSERT_EQ(tree->root->children[0]->triangles, nullptr);
    expectCounts(*tree, {
        {"misses the box: the root's box only", Vec3(-1, 9, 1), Vec3(1, 0, 0), {false, 0, 0, 1}},
        // root, lower half (y = 1: near side only), LL, where A is hit
        {"hits A in LL", Vec3(-1, 1, 1), Vec3(1, 0, 0), {true, 2, 3, 1}},
        // root (both halves: the upper waits), lower half, LL; then the upper half and UL
        {"under D through LL and UL", Vec3(-1, 0.2f, 2.5f), Vec3(1, 0, 0), {false, 4, 5, 1}},
        // straight down at x = 1, y = 1: root, lower half, LL, where D is hit
        {"down onto D in LL", Vec3(1, 1, 10), Vec3(0, 0, -1), {true, 2, 3, 1}},
    });
}

// Octree of depth 1: the root and its eight octants. The root tests the ray against its eight
// children's boxes; a query enters only octants with triangles that the ray meets.
//   A in octant x < 2, y < 2, z < 2 (with nothing else), C in x > 2, y < 2, z < 2 (alone).
TEST(NodeVisits, OctreeCountsTheEightChildBoxesOfEveryInnerNodeEntered) {
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared child faces" : "child box by child box");
        TreeScene fixture;
        fixture.addMesh({
            {Vec3(1, 0.5f, 0.5f), Vec3(1, 1.5f, 0.5f), Vec3(1, 0.5f, 1.5f)},
            {Vec3(3, 0.5f, 0.5f), Vec3(3, 1.5f, 0.5f), Vec3(3, 0.5f, 1.5f)},
            {Vec3(4, 4, 3), Vec3(4, 4, 4), Vec3(4, 3.9f, 4)},
        });
        fixture.addMesh({{Vec3(0, 0, 0), Vec3(0.1f, 0, 0), Vec3(0, 0.1f, 0)}});   // the box from 0
        TreeOptions options;
        options.oc.shareChildFaces = shared;
        const std::unique_ptr<SPTree> tree = buildTree({"Oc(1,1)", TreeKind::Oc, 1, 1}, fixture.scene, options);
        ASSERT_EQ(tree->stats().nodes, 9);
        expectCounts(*tree, {
            {"misses the box: the root's box only", Vec3(-1, 9, 1), Vec3(1, 0, 0), {false, 0, 0, 1}},
            // root (1 + 8 boxes), its low-x octant, where A is hit
            {"hits A", Vec3(-1, 1, 1), Vec3(1, 0, 0), {true, 2, 2, 9}},
            // beside A and C: root, low-x octant (A and the corner sliver), high-x octant (C)
            {"passes A and C", Vec3(-1, 1.6f, 1.6f), Vec3(1, 0, 0), {false, 3, 3, 9}},
        });
    }
}

// Sixteen copies of one triangle at x = 0 and sixteen of another at x = 9, both across y and z
// from 0 to 1: two clusters with nothing between them.
void addTwoStacks(TreeScene& fixture) {
    std::vector<TriangleCorners> triangles;
    for (int i = 0; i < 16; ++i) triangles.push_back({Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)});
    for (int i = 0; i < 16; ++i) triangles.push_back({Vec3(9, 0, 0), Vec3(9, 1, 0), Vec3(9, 0, 1)});
    fixture.addMesh(triangles);
}

// The kD-tree over sixteen copies of a slanted triangle A in 0 <= x <= 1 and sixteen of B, the
// same moved 8 along x: the cost-driven build cuts once, at x = 1, into a leaf {A} over [0, 1]
// and a leaf {B} over [1, 9]. A's plane is -x + y + z = 0, B's -(x - 8) + y + z = 0.
TEST(NodeVisits, KdTreeCountsEveryNodeEnteredAndOnlyTheRootBox) {
    TreeScene fixture;
    std::vector<TriangleCorners> triangles;
    for (int i = 0; i < 16; ++i) triangles.push_back({Vec3(0, 0, 0), Vec3(1, 0, 1), Vec3(1, 1, 0)});
    for (int i = 0; i < 16; ++i) triangles.push_back({Vec3(8, 0, 0), Vec3(9, 0, 1), Vec3(9, 1, 0)});
    fixture.addMesh(triangles);
    for (const bool keepNodes : {false, true}) {
        SCOPED_TRACE(keepNodes ? "with its node objects" : "compact");
        TreeOptions options = inLanes();
        options.kd.keepBuildNodes = keepNodes;
        const std::unique_ptr<SPTree> tree = buildTree({"kD", TreeKind::KD, 20, 50}, fixture.scene, options);
        ASSERT_EQ(tree->stats().nodes, 3);
        if (keepNodes) {
            ASSERT_EQ(tree->root->split, 1.0f);
            ASSERT_EQ(tree->root->children[0]->triangles->length, 16);
        }
        expectCounts(*tree, {
            {"misses the box: the root's box only", Vec3(-1, 5, 5), Vec3(1, 0, 0), {false, 0, 0, 1}},
            // root (both sides: the upper waits), leaf {A}, hit at x = 0.6
            {"hits A", Vec3(-1, 0.3f, 0.3f), Vec3(1, 0, 0), {true, 16, 2, 1}},
            // root, leaf {A}, then the waiting leaf {B}; both missed (A's plane at x = 1.6)
            {"beside both", Vec3(-1, 0.8f, 0.8f), Vec3(1, 0, 0), {false, 32, 3, 1}},
            // from beyond: root, leaf {B}, hit at x = 8.6
            {"hits B from beyond", Vec3(10, 0.3f, 0.3f), Vec3(-1, 0, 0), {true, 16, 2, 1}},
            // down through the empty middle: root, leaf {B}, whose cell reaches over it
            {"down through the middle", Vec3(4.5f, 0.5f, 2), Vec3(0, 0, -1), {false, 16, 2, 1}},
        });
    }
}

// A BVH over the two stacks: the heuristic splits the root between them, and each stack of
// sixteen alike stays a leaf (no bin separates it, and sixteen is the leaf cap). The root's box is
// tested, then at the root both children's boxes.
TEST(NodeVisits, BvhCountsTheRootBoxAndBothChildBoxesOfEveryInnerNodeEntered) {
    TreeScene fixture;
    addTwoStacks(fixture);
    const std::unique_ptr<SPTree> built = buildTree({"BVH", TreeKind::BVH, 0, 0}, fixture.scene);
    const BVH& tree = static_cast<const BVH&>(*built);
    ASSERT_EQ(tree.stats().nodes, 3);
    expectCounts(tree, {
        {"misses the box: the root's box only", Vec3(-1, 5, 5), Vec3(1, 0, 0), {false, 0, 0, 1}},
        // root (both children's boxes), the near leaf, hit: the far one starts beyond the hit
        {"hits the first stack", Vec3(-1, 0.2f, 0.2f), Vec3(1, 0, 0), {true, 16, 2, 3}},
        // between the two leaves' boxes: the root only
        {"through the gap", Vec3(4.5f, 0.2f, -1), Vec3(0, 0, 1), {false, 0, 1, 3}},
        // beside both triangles, inside both leaves' boxes: the root and both leaves
        {"beside both", Vec3(-1, 0.8f, 0.8f), Vec3(1, 0, 0), {false, 32, 3, 3}},
        // from the far side: the nearer leaf is the right one
        {"hits the second stack from beyond", Vec3(10, 0.2f, 0.2f), Vec3(-1, 0, 0), {true, 16, 2, 3}},
    });
}

// The surface-area cost against the sum written out from the tree's boxes by hand.
TEST(SurfaceAreaCost, EqualsTheSumOverTheBoxesOfASmallTree) {
    TreeScene fixture;
    addFourQuarters(fixture);
    const std::unique_ptr<SPTree> tree = buildTree({"BSP(2,1)", TreeKind::BSP, 2, 1}, fixture.scene);
    ASSERT_EQ(tree->stats().nodes, 7);
    // The root box 4 x 4 x 4 (area 96); halves 2 x 4 x 4 (area 64); quarters 2 x 2 x 4 (40);
    // four leaves of two triangles each.
    const Box& box = tree->root->box;
    ASSERT_EQ(box.min.x, 0.0f);
    ASSERT_EQ(box.max.x, 4.0f);
    ASSERT_EQ(box.max.y, 4.0f);
    ASSERT_EQ(box.max.z, 4.0f);
    const double visits = 1 + 2 * 64.0 / 96 + 4 * 40.0 / 96;
    const double tests = 4 * 2 * 40.0 / 96;
    const SahCost sah = tree->surfaceAreaCost();
    EXPECT_NEAR(sah.expectedVisits, visits, 1e-12);
    EXPECT_NEAR(sah.expectedTests, tests, 1e-12);
    EXPECT_NEAR(sah.cost(), 1.0 * visits + 0.1 * tests, 1e-12);
    EXPECT_EQ(tree->sah.cost(), sah.cost()) << "makeTree keeps it";
    // A single leaf: one visit and every triangle tested.
    const std::unique_ptr<SPTree> leaf = buildTree({"BSP root leaf", TreeKind::BSP, 0, 50}, fixture.scene);
    EXPECT_DOUBLE_EQ(leaf->sah.expectedVisits, 1);
    EXPECT_DOUBLE_EQ(leaf->sah.expectedTests, 5);
}

// The kD-tree's compact query form and its kept node objects give one cost; every kind's cost
// lies between the single leaf's visit and its every-triangle price, on a real model.
TEST(SurfaceAreaCost, TheSameFromTheQueryFormAndTheNodesAndSensibleForEveryKind) {
    TreeScene fixture;
    fixture.addDataMesh("bunny.txt", 1);
    TreeOptions kept;
    kept.kd.keepBuildNodes = true;
    const std::unique_ptr<SPTree> compact = buildTree({"kD", TreeKind::KD, 20, 50}, fixture.scene);
    const std::unique_ptr<SPTree> nodes = buildTree({"kD", TreeKind::KD, 20, 50}, fixture.scene, kept);
    EXPECT_NEAR(compact->sah.cost(), nodes->sah.cost(), 1e-9 * nodes->sah.cost());
    EXPECT_NEAR(compact->sah.expectedVisits, nodes->sah.expectedVisits, 1e-9 * nodes->sah.expectedVisits);
    const TreeCase cases[] = {{"Oc", TreeKind::Oc, 20, 50}};
    for (const TreeCase& c : withEveryKind(cases)) {
        SCOPED_TRACE(std::string(c.name));
        const std::unique_ptr<SPTree> tree = buildTree(c, fixture.scene);
        EXPECT_GE(tree->sah.expectedVisits, 1);
        EXPECT_GT(tree->sah.expectedTests, 0);
        // No dearer than one leaf of every triangle (which a kind that makes just that costs).
        EXPECT_LE(tree->sah.cost(), SahCost::kNodeCost + SahCost::kTriangleCost * tree->triangleCount + 1e-9);
    }
}

// The BVH's end-point overlap, worked out by hand: sixteen copies of T1 = (0,0,0) (4,0,0) (0,4,0)
// and sixteen of T2 = (3,3,0) (7,3,0) (3,7,0), all in the plane z = 0. The root splits them into
// two leaves, boxes [0,4]^2 and [3,7]^2. T2 reaches into T1's leaf box over the unit square
// [3,4]^2 (x + y <= 8 there, inside T2); T1 does not reach into T2's (x + y >= 6 > 4). So each
// copy of T2 adds the leaf's price (0.1 x 16 triangles) times 1, over the area of all 32
// triangles (8 each): 16 x 1.6 / 256 = 0.1. Two stacks whose boxes do not meet have none.
TEST(EndPointOverlap, IsTheAreaInBoxesATriangleDoesNotBelongToPricedAsTheNodes) {
    {
        TreeScene fixture;
        std::vector<TriangleCorners> triangles;
        for (int i = 0; i < 16; ++i) triangles.push_back({Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 4, 0)});
        for (int i = 0; i < 16; ++i) triangles.push_back({Vec3(3, 3, 0), Vec3(7, 3, 0), Vec3(3, 7, 0)});
        fixture.addMesh(triangles);
        const std::unique_ptr<SPTree> built = buildTree({"BVH", TreeKind::BVH, 0, 0}, fixture.scene);
        const BVH& tree = static_cast<const BVH&>(*built);
        ASSERT_EQ(tree.stats().nodes, 3);
        EXPECT_NEAR(tree.endPointOverlap(), 0.1, 1e-9);
    }
    {
        TreeScene fixture;
        addTwoStacks(fixture);
        const std::unique_ptr<SPTree> built = buildTree({"BVH", TreeKind::BVH, 0, 0}, fixture.scene);
        EXPECT_EQ(static_cast<const BVH&>(*built).endPointOverlap(), 0.0);
    }
}
