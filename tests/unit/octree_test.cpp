// The octree: octant boxes, subdivision rules, the child-hit ordering and its four-record limit.
#include <gtest/gtest.h>

#include <memory>

#include "tree_scene.h"

namespace {

const Box kCube{Vec3(0, 0, 0), Vec3(2, 2, 2)};

bool hits(const SPTree& tree, Vec3 origin, Vec3 direction, Vec3& point, QueryContext& context) {
    Vec3 normal;
    Material* material = nullptr;
    return tree.intersect(Ray{origin, direction}, point, normal, material, context);
}

bool hits(const SPTree& tree, Vec3 origin, Vec3 direction, Vec3& point) {
    QueryContext context;
    return hits(tree, origin, direction, point, context);
}

}  // namespace

TEST(OcTreeBuild, OctantsInTheirFixedOrder) {
    TreeScene fixture;
    fixture.addMesh({{Vec3(0, 0, 0), Vec3(2, 4, 0), Vec3(0, 0, 6)}});
    OcTree tree(fixture.scene.objects, Box{Vec3(1, 2, 3), Vec3(3, 6, 9)}, treeOptions(1, 0));
    ASSERT_FALSE(tree.root->isLeaf());
    const Vec3 minima[8] = {Vec3(1, 2, 3), Vec3(2, 2, 3), Vec3(1, 4, 3), Vec3(1, 2, 6),
                            Vec3(2, 4, 3), Vec3(2, 2, 6), Vec3(1, 4, 6), Vec3(2, 4, 6)};
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE("child " + std::to_string(k));
        EXPECT_EQ(tree.root->children[k]->box.min, minima[k]);
        EXPECT_EQ(tree.root->children[k]->box.max, minima[k] + Vec3(1, 2, 3));
        EXPECT_EQ(tree.root->children[k]->childCount, 8);
        EXPECT_TRUE(tree.root->children[k]->isLeaf());
    }
}

TEST(OcTreeBuild, DepthLimitAndThreshold) {
    TreeScene fixture;
    std::vector<TriangleCorners> five;
    for (int i = 0; i < 5; ++i) {
        const float z = 0.3f * float(i);
        five.push_back({Vec3(0.1f, 0.1f, z), Vec3(1.9f, 0.2f, z + 0.1f), Vec3(0.2f, 1.9f, z + 0.2f)});
    }
    fixture.addMesh(five);
    struct Case {
        int maxDepth;
        int leafSize;
        int64_t nodes;
    } cases[] = {
        {0, 1, 1}, {-2, 0, 1}, {1, 5, 9}, {1, 6, 1}, {2, 0, 73}, {2, -4, 73},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("maxDepth " + std::to_string(c.maxDepth) + " leafSize " + std::to_string(c.leafSize));
        OcTree tree(fixture.scene.objects, fixture.scene.bounds, treeOptions(c.maxDepth, c.leafSize));
        EXPECT_EQ(tree.stats().nodes, c.nodes);
        if (c.nodes == 1) {
            // A root leaf: every query that meets the box tests every triangle.
            QueryContext context;
            Vec3 point;
            hits(tree, Vec3(-1, 1, 0.5f), Vec3(1, 0, 0), point, context);
            EXPECT_EQ(context.intersectionTestCount, 5);
            hits(tree, Vec3(-1, 9, 0.5f), Vec3(1, 0, 0), point, context);
            EXPECT_EQ(context.intersectionTestCount, 5);
        }
    }
}

TEST(OcTreeBuild, TriangleTouchingTheCentreGoesToAllEight) {
    TreeScene fixture;
    fixture.addMesh({{Vec3(1, 1, 1), Vec3(1.5f, 1.2f, 1.1f), Vec3(1.2f, 1.5f, 1.3f)},   // one corner at the centre
                     {Vec3(0.1f, 0.1f, 0.1f), Vec3(0.5f, 0.1f, 0.1f), Vec3(0.1f, 0.5f, 0.1f)}});
    OcTree tree(fixture.scene.objects, kCube, treeOptions(1, 1));
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE("child " + std::to_string(k));
        const PtrList<Triangle>& list = *tree.root->children[k]->triangles;
        ASSERT_GE(list.length, 1);
        EXPECT_EQ(list.items[0], tree.allTriangles[0]);
        EXPECT_EQ(list.length, k == 0 ? 2 : 1);
    }
    EXPECT_EQ(tree.root->children[0]->triangles->items[1], tree.allTriangles[1]);
}

TEST(SortHitsByDistance, AscendingAndStableForEqualDistances) {
    struct Case {
        const char* name;
        std::vector<ChildHit> input;
        std::vector<int> order;
    } cases[] = {
        {"already sorted", {{1, 0}, {2, 3}, {3, 5}}, {0, 3, 5}},
        {"reversed", {{3, 1}, {2, 2}, {1, 4}, {0.5f, 7}}, {7, 4, 2, 1}},
        {"ties keep child order", {{2, 0}, {1, 3}, {2, 4}, {1, 6}}, {3, 6, 0, 4}},
        {"all equal", {{1, 2}, {1, 5}, {1, 6}, {1, 7}}, {2, 5, 6, 7}},
        {"one", {{4, 1}}, {1}},
        {"none", {}, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        sortHitsByDistance(c.input.data(), int(c.input.size()));
        std::vector<int> order;
        for (const ChildHit& h : c.input) order.push_back(h.childIndex);
        EXPECT_EQ(order, c.order);
    }
}

// A ray started inside one child leaves it at the very distance where it enters the neighbour
// behind that face, so the two record equal distances; a lower-numbered neighbour would then be
// searched first and its hit returned, beyond a nearer one in the child around the origin. Each
// row puts a nearer triangle in the origin's child and a farther one in the neighbour; the octree
// must find the nearer one, as the two-child trees do, testing one child's triangles only.
TEST(OcTreeIntersect, ChildAroundTheOriginIsSearchedBeforeItsNeighbours) {
    // A square across the ray's path at `along` on `axis`, inside the octant whose other two
    // coordinates are in (0, 1).
    auto square = [](int axis, float along) {
        Vec3 c[4];
        const float corners[4][2] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.1f, 0.9f}, {0.9f, 0.9f}};
        for (int i = 0; i < 4; ++i) {
            c[i][axis] = along;
            c[i][(axis + 1) % 3] = corners[i][0];
            c[i][(axis + 2) % 3] = corners[i][1];
        }
        return std::vector<TriangleCorners>{{c[0], c[1], c[2]}, {c[1], c[3], c[2]}};
    };
    struct Case {
        const char* name;
        int axis;          // the ray runs down this axis, from child `from` into child 0
        int from;
        float nearer;      // the triangle in child `from`, on the ray's axis
        bool nearerInWay;  // false: the nearer square lies beside the ray
    } cases[] = {
        {"child 1 into child 0, along x", 0, 1, 1.4f, true},
        {"child 2 into child 0, along y", 1, 2, 1.4f, true},
        {"child 3 into child 0, along z", 2, 3, 1.4f, true},
        {"nothing in the way in child 1", 0, 1, 1.4f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeScene fixture;
        std::vector<TriangleCorners> triangles = square(c.axis, c.nearer);   // the origin's child
        const std::vector<TriangleCorners> farther = square(c.axis, 0.5f);   // child 0
        triangles.insert(triangles.end(), farther.begin(), farther.end());
        if (!c.nearerInWay) {
            for (int i = 0; i < 2; ++i) {
                for (Vec3& corner : triangles[size_t(i)]) corner[(c.axis + 1) % 3] += 2;  // out of the box
            }
        }
        fixture.addMesh(triangles);
        OcTree octree(fixture.scene.objects, kCube, treeOptions(1, 1));
        ASSERT_EQ(octree.root->children[c.from]->triangles->length, c.nearerInWay ? 2 : 0);
        ASSERT_EQ(octree.root->children[0]->triangles->length, 2);
        Vec3 origin(0.3f, 0.3f, 0.3f), direction;
        origin[c.axis] = 1.8f;
        direction[c.axis] = -1;
        Vec3 point;
        QueryContext context;
        ASSERT_TRUE(hits(octree, origin, direction, point, context));
        EXPECT_FLOAT_EQ(point[c.axis], c.nearerInWay ? c.nearer : 0.5f);
        EXPECT_EQ(context.intersectionTestCount, 2);  // one child's two triangles
        MedianSplitTree bsp(fixture.scene.objects, kCube, treeOptions(1, 1));
        ASSERT_TRUE(hits(bsp, origin, direction, point));
        EXPECT_FLOAT_EQ(point[c.axis], c.nearerInWay ? c.nearer : 0.5f);
    }
}

// A ray from inside child 7 through the centre of the box touches all eight children there, more
// than the four records a visit keeps: the child around the origin is recorded before the others,
// so the nearer hit in it is still found before the one beyond the centre in child 0.
TEST(OcTreeIntersect, ChildAroundTheOriginIsRecordedFirst) {
    TreeScene fixture;
    fixture.addMesh({
        {Vec3(1.7f, 1.2f, 1.2f), Vec3(1.2f, 1.7f, 1.2f), Vec3(1.2f, 1.2f, 1.7f)},   // child 7, nearer
        {Vec3(0.7f, 0.2f, 0.2f), Vec3(0.2f, 0.7f, 0.2f), Vec3(0.2f, 0.2f, 0.7f)},   // child 0, farther
    });
    OcTree octree(fixture.scene.objects, kCube, treeOptions(1, 1));
    ASSERT_EQ(octree.root->children[7]->triangles->length, 1);
    ASSERT_EQ(octree.root->children[0]->triangles->length, 1);
    Vec3 point;
    ASSERT_TRUE(hits(octree, Vec3(1.9f, 1.9f, 1.9f), Vec3(-1, -1, -1), point));
    EXPECT_NEAR(point.x, 4.1f / 3, 1e-5f);  // the nearer triangle's plane x + y + z = 4.1
}

// A ray along the diagonal through the centre touches children 0 to 6 at the centre as well:
// after children 0, 1, 2 and 3 are recorded nothing more is tested, so a triangle that only
// child 7 lists is not found.
TEST(OcTreeIntersect, AtMostFourChildrenAreRecorded) {
    TreeScene fixture;
    fixture.addMesh({{Vec3(1.2f, 1.2f, 1.5f), Vec3(1.9f, 1.2f, 1.5f), Vec3(1.2f, 1.9f, 1.5f)}});
    OcTree octree(fixture.scene.objects, kCube, treeOptions(1, 1));
    ASSERT_EQ(octree.root->children[7]->triangles->length, 1);
    Vec3 point;
    QueryContext context;
    EXPECT_FALSE(hits(octree, Vec3(-1, -1, -1), Vec3(1, 1, 1), point, context));
    EXPECT_EQ(context.intersectionTestCount, 0);  // children 0 to 3 list nothing
    // Up through children 4 and 7 it is found.
    EXPECT_TRUE(hits(octree, Vec3(1.5f, 1.5f, -1), Vec3(0, 0, 1), point));
    MedianSplitTree bsp(fixture.scene.objects, kCube, treeOptions(3, 1));
    EXPECT_TRUE(hits(bsp, Vec3(-1, -1, -1), Vec3(1, 1, 1), point));
}
