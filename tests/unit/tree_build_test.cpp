// Gathering scene triangles into a tree, the overlap test, the median-split build, the build
// messages, the size limit and the tear-down.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "accel/node_memory.h"
#include "accel/scene_tree.h"
#include "app/scene.h"
#include "core/console.h"

#include "tree_scene.h"

namespace {

const std::vector<TriangleCorners> kThree = {
    {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)},
    {Vec3(0, 0, 1), Vec3(1, 0, 1), Vec3(0, 1, 1)},
    {Vec3(0, 0, 2), Vec3(1, 0, 2), Vec3(0, 1, 2)},
};

std::vector<TriangleCorners> shifted(const std::vector<TriangleCorners>& triangles, Vec3 by) {
    std::vector<TriangleCorners> result;
    for (const TriangleCorners& t : triangles) result.push_back({t[0] + by, t[1] + by, t[2] + by});
    return result;
}

// Leaves in depth-first order with their depth.
void collectLeaves(const TreeNode* node, int depth, std::vector<std::pair<const TreeNode*, int>>& out) {
    if (node->isLeaf()) {
        out.push_back({node, depth});
        return;
    }
    for (int i = 0; i < node->childCount; ++i) collectLeaves(node->children[i], depth + 1, out);
}

// Resident memory of this process in bytes.
int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t totalPages = 0, residentPages = 0;
    statm >> totalPages >> residentPages;
    return residentPages * int64_t(sysconf(_SC_PAGESIZE));
}

}  // namespace

TEST(TreeGathering, MeshesInListOrderIntoTheRoot) {
    TreeScene fixture;
    Mesh* first = fixture.addMesh(kThree);
    std::vector<TriangleCorners> five = shifted(kThree, Vec3(5, 0, 0));
    five.push_back({Vec3(5, 0, 3), Vec3(6, 0, 3), Vec3(5, 1, 3)});
    five.push_back({Vec3(5, 0, 4), Vec3(6, 0, 4), Vec3(5, 1, 4)});
    Mesh* second = fixture.addMesh(five);
    MedianSplitTree tree(fixture.scene.objects, fixture.scene.bounds, treeOptions(0, 50));

    ASSERT_EQ(tree.triangleCount, 8);
    ASSERT_EQ(tree.root->triangles->length, 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("triangle " + std::to_string(i));
        const Mesh* mesh = i < 3 ? first : second;
        const int f = i < 3 ? i : i - 3;
        EXPECT_EQ(tree.root->triangles->items[i], tree.allTriangles[i]);
        EXPECT_EQ(tree.allTriangles[i]->vertex[0], transformPoint(mesh->transform.matrix, mesh->vertices[3 * f]));
        EXPECT_EQ(tree.allTriangles[i]->material, mesh->material.get());
    }
    EXPECT_EQ(tree.materials.size(), 2u);
    EXPECT_TRUE(tree.rootBox.min == fixture.scene.bounds.min && tree.root->box.max == fixture.scene.bounds.max);
}

TEST(TreeGathering, VerticesCarryPlacementNormalsOnlyTheRotation) {
    TreeScene fixture;
    // Corner normals of length 2: they are rotated, never renormalised.
    const std::vector<TriangleCorners> normals = {{Vec3(0, 2, 0), Vec3(2, 0, 0), Vec3(0, 0, 2)}};
    Mesh* mesh = fixture.addMesh({{Vec3(-1, 0, 0), Vec3(2, 0.5f, 0), Vec3(0, 1, 3)}}, Vec3(1, 2, 3),
                                 Vec3(30, 45, 60), normals);
    MedianSplitTree tree(fixture.scene.objects, fixture.scene.bounds, treeOptions(0, 50));
    const Triangle& t = *tree.allTriangles[0];
    const Mat4 rotation = mesh->rotationMatrix();
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("corner " + std::to_string(k));
        const Vec3 world = transformPoint(mesh->transform.matrix, mesh->vertices[k]);
        EXPECT_EQ(t.vertex[k], world);
        const Vec3 turned = transformPoint(rotation, normals[0][k]);
        EXPECT_NEAR(t.vertexNormal[k].x, turned.x, 1e-6f);
        EXPECT_NEAR(t.vertexNormal[k].y, turned.y, 1e-6f);
        EXPECT_NEAR(t.vertexNormal[k].z, turned.z, 1e-6f);
        EXPECT_NEAR(length(t.vertexNormal[k]), 2.0f, 1e-5f);
    }
    // Placed, not just rotated: the first corner moved by the position.
    EXPECT_NEAR(t.vertex[0].x - (rotation[0] * -1 + 1), 0, 1e-5f);
    const Vec3 face = normalize(cross(t.vertex[1] - t.vertex[0], t.vertex[2] - t.vertex[1]));
    EXPECT_EQ(t.normal, face);
}

TEST(TreeGathering, EmptySceneGivesTreesThatNeverHit) {
    TreeScene fixture;
    const Box bounds{Vec3(0, 0, 0), Vec3(0, 0, 0)};
    std::vector<std::unique_ptr<SPTree>> trees;
    for (TreeKind kind : {TreeKind::BSP, TreeKind::KD, TreeKind::Oc}) {
        trees.push_back(makeTree(kind, TreeOptions(), fixture.scene.objects, bounds));
    }
    for (auto& tree : trees) {
        SCOPED_TRACE(tree->label);
        EXPECT_EQ(tree->triangleCount, 0);
        EXPECT_EQ(tree->stats().nodes, 1);
        EXPECT_EQ(tree->stats().leaves, 1);
        Vec3 point, normal;
        Material* material = nullptr;
        QueryContext context;
        EXPECT_FALSE(tree->intersect(Ray{Vec3(-1, 0, 0), Vec3(1, 0, 0)}, point, normal, material, context));
    }
}

TEST(TreeOverlap, TouchingCountsStrictlyOutsideDoesNot) {
    const float below1 = std::nextafter(1.0f, 0.0f);
    const float above3 = std::nextafter(3.0f, 4.0f);
    Triangle alongX;  // x = 1, 2, 3; y and z well inside the boxes below
    alongX.vertex[0] = Vec3(1, 0.5f, 0.5f);
    alongX.vertex[1] = Vec3(2, 0.6f, 0.5f);
    alongX.vertex[2] = Vec3(3, 0.5f, 0.6f);
    Triangle alongZ;  // z = 1, 2, 3
    alongZ.vertex[0] = Vec3(0.5f, 0.5f, 1);
    alongZ.vertex[1] = Vec3(0.6f, 0.5f, 2);
    alongZ.vertex[2] = Vec3(0.5f, 0.6f, 3);
    // Passes beside the box's (1, 1) corner in x and y, although its bounding box covers it.
    Triangle besideCorner;
    besideCorner.vertex[0] = Vec3(1.5f, 0, 0.5f);
    besideCorner.vertex[1] = Vec3(3, 0, 0.5f);
    besideCorner.vertex[2] = Vec3(0, 1.5f, 0.5f);
    struct Case {
        const char* name;
        const Triangle* triangle;
        Box box;
        bool overlaps;
    } cases[] = {
        {"max.x touches the lowest x", &alongX, {Vec3(0, 0, 0), Vec3(1, 1, 1)}, true},
        {"max.x just below it", &alongX, {Vec3(0, 0, 0), Vec3(below1, 1, 1)}, false},
        {"min.x touches the highest x", &alongX, {Vec3(3, 0, 0), Vec3(4, 1, 1)}, true},
        {"min.x just above it", &alongX, {Vec3(above3, 0, 0), Vec3(4, 1, 1)}, false},
        {"inside on every axis", &alongX, {Vec3(1.5f, 0, 0), Vec3(2.5f, 1, 1)}, true},
        {"max.z touches", &alongZ, {Vec3(0, 0, 0), Vec3(1, 1, 1)}, true},
        {"max.z just below", &alongZ, {Vec3(0, 0, 0), Vec3(1, 1, below1)}, false},
        {"all above in y", &alongZ, {Vec3(0, -2, 0), Vec3(1, 0.4f, 5)}, false},
        {"bounding box over the corner", &besideCorner, {Vec3(0, 0, 0), Vec3(1, 1, 1)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(overlapsBox(c.box, *c.triangle), c.overlaps);
    }
}

TEST(MedianSplitBuild, DepthLimitAndThreshold) {
    TreeScene fixture;
    std::vector<TriangleCorners> six = kThree;
    for (const TriangleCorners& t : shifted(kThree, Vec3(3, 3, 0))) six.push_back(t);
    fixture.addMesh(six);
    struct Case {
        int maxDepth;
        int leafSize;
        bool split;
    } cases[] = {
        {0, 1, false}, {-3, 1, false}, {1, 6, true}, {1, 7, false}, {1, 5, true}, {20, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("maxDepth " + std::to_string(c.maxDepth) + " leafSize " + std::to_string(c.leafSize));
        MedianSplitTree tree(fixture.scene.objects, fixture.scene.bounds, treeOptions(c.maxDepth, c.leafSize));
        EXPECT_EQ(!tree.root->isLeaf(), c.split);
        if (!c.split) {
            EXPECT_EQ(tree.root->triangles->length, 6);
            EXPECT_EQ(tree.stats().nodes, 1);
        } else {
            EXPECT_EQ(tree.root->triangles, nullptr);
        }
    }
}

TEST(MedianSplitBuild, NonPositiveThresholdSplitsEveryNodeToTheDepthLimit) {
    TreeScene fixture;
    fixture.addMesh(kThree);
    for (int leafSize : {0, -1}) {
        for (int maxDepth : {1, 3, 5}) {
            SCOPED_TRACE("leafSize " + std::to_string(leafSize) + " maxDepth " + std::to_string(maxDepth));
            MedianSplitTree tree(fixture.scene.objects, fixture.scene.bounds, treeOptions(maxDepth, leafSize));
            const TreeStats stats = tree.stats();
            EXPECT_EQ(stats.leaves, int64_t(1) << maxDepth);
            EXPECT_EQ(stats.nodes, (int64_t(2) << maxDepth) - 1);
            std::vector<std::pair<const TreeNode*, int>> leaves;
            collectLeaves(tree.root, 0, leaves);
            for (const auto& leaf : leaves) EXPECT_EQ(leaf.second, maxDepth);
        }
    }
}

TEST(MedianSplitBuild, AxesTakeTurnsAndSplitAtTheBoxMiddle) {
    TreeScene fixture;
    // Two triangles spanning the box (0, 0, 0) - (8, 4, 2).
    fixture.addMesh({{Vec3(0, 0, 0), Vec3(8, 0, 0), Vec3(0, 4, 2)}, {Vec3(8, 4, 2), Vec3(8, 0, 2), Vec3(0, 4, 0)}});
    MedianSplitTree tree(fixture.scene.objects, fixture.scene.bounds, treeOptions(4, 0));
    const TreeNode* root = tree.root;
    EXPECT_EQ(root->split, 4.0f);
    const TreeNode* lower = root->children[0];
    const TreeNode* upper = root->children[1];
    EXPECT_EQ(lower->box.max, Vec3(4, 4, 2));
    EXPECT_EQ(upper->box.min, Vec3(4, 0, 0));
    EXPECT_EQ(lower->split, 2.0f);                   // depth 1 splits y
    EXPECT_EQ(lower->children[1]->box.min, Vec3(0, 2, 0));
    EXPECT_EQ(lower->children[1]->split, 1.0f);      // depth 2 splits z
    EXPECT_EQ(lower->children[1]->children[0]->box.max, Vec3(4, 4, 1));
    EXPECT_EQ(lower->children[1]->children[0]->split, 2.0f);  // depth 3 splits x again
}

TEST(MedianSplitBuild, TrianglesOnTheSplitPlaneGoToBothChildren) {
    TreeScene fixture;
    fixture.addMesh({
        {Vec3(0, 0, 0), Vec3(0.5f, 1, 0), Vec3(0, 0, 1)},     // lower half only
        {Vec3(2, 0, 0), Vec3(2, 1, 0), Vec3(2, 0, 1)},         // lies in the plane x = 2
        {Vec3(2, 0.5f, 0), Vec3(3, 1, 0), Vec3(3, 0, 1)},     // touches it with one corner
        {Vec3(3.5f, 0, 0), Vec3(4, 1, 0), Vec3(4, 0, 1)},     // upper half only
    });
    MedianSplitTree tree(fixture.scene.objects, fixture.scene.bounds, treeOptions(1, 1));
    ASSERT_EQ(tree.root->split, 2.0f);
    const PtrList<Triangle>& lower = *tree.root->children[0]->triangles;
    const PtrList<Triangle>& upper = *tree.root->children[1]->triangles;
    ASSERT_EQ(lower.length, 3);
    ASSERT_EQ(upper.length, 3);
    EXPECT_EQ(lower.items[0], tree.allTriangles[0]);
    EXPECT_EQ(lower.items[1], tree.allTriangles[1]);
    EXPECT_EQ(lower.items[2], tree.allTriangles[2]);
    EXPECT_EQ(upper.items[0], tree.allTriangles[1]);
    EXPECT_EQ(upper.items[1], tree.allTriangles[2]);
    EXPECT_EQ(upper.items[2], tree.allTriangles[3]);
}

TEST(MedianSplitBuild, TrianglesOutsideTheRootBoxAreDropped) {
    TreeScene fixture;
    fixture.addMesh({{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)}, {Vec3(5, 0, 0), Vec3(6, 0, 0), Vec3(5, 1, 0)}});
    const Box bounds{Vec3(-1, -1, -1), Vec3(2, 2, 1)};  // misses the second triangle
    MedianSplitTree tree(fixture.scene.objects, bounds, treeOptions(2, 1));
    std::vector<std::pair<const TreeNode*, int>> leaves;
    collectLeaves(tree.root, 0, leaves);
    for (const auto& leaf : leaves) {
        for (Triangle* listed : *leaf.first->triangles) EXPECT_NE(listed, tree.allTriangles[1]);
    }
    Vec3 point, normal;
    Material* material = nullptr;
    QueryContext context;
    EXPECT_FALSE(tree.intersect(Ray{Vec3(5.2f, 0.2f, 5), Vec3(0, 0, -1)}, point, normal, material, context));
    EXPECT_TRUE(tree.intersect(Ray{Vec3(0.2f, 0.2f, 5), Vec3(0, 0, -1)}, point, normal, material, context));
}

TEST(MedianSplitBuild, StartUpValuesLeaveSmallLeavesAboveTheDepthLimit) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    MedianSplitTree tree(fixture.scene.objects, fixture.scene.bounds, treeOptions(20, 50));
    std::vector<std::pair<const TreeNode*, int>> leaves;
    collectLeaves(tree.root, 0, leaves);
    for (const auto& leaf : leaves) {
        EXPECT_LE(leaf.second, 20);
        if (leaf.second < 20) {
            EXPECT_LT(leaf.first->triangles->length, 50);
        }
    }
    EXPECT_GT(leaves.size(), 1000u);
}

TEST(TreeBuild, PrintsStartAndBuildTimeLines) {
    // The built-in kinds' labels, as the console, the status panel and the GUI tests read them.
    const std::pair<TreeKind, const char*> labels[] = {
        {TreeKind::BSP, "BSP tree"}, {TreeKind::KD, "kD-Tree"}, {TreeKind::Oc, "OcTree"}, {TreeKind::BVH, "BVH"},
        {TreeKind::BVH4, "BVH4"}, {TreeKind::BVH8, "BVH8"}};
    for (const auto& kindLabel : labels) EXPECT_STREQ(treeLabel(kindLabel.first), kindLabel.second);

    TreeScene fixture;
    fixture.addMesh(kThree);
    for (const TreeKindRow& row : treeKinds()) {
        SCOPED_TRACE(row.label);
        fixture.clearConsole();
        std::unique_ptr<SPTree> tree = makeTree(row.kind, TreeOptions(), fixture.scene.objects, fixture.scene.bounds);
        EXPECT_STREQ(tree->label, row.label);
        // "Tree construction has started." then "<label> is built in <seconds> seconds".
        std::ostringstream expected;
        expected << "Tree construction has started.\n" << row.label << " is built in " << tree->buildSeconds
                 << " seconds\n";
        EXPECT_EQ(fixture.consoleText(), expected.str());
        const std::string text = fixture.consoleText();
        const size_t number = text.find(" is built in ") + 13;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[number]))) << text;
        EXPECT_GE(tree->buildSeconds, 0.0f);
    }
}

// leafSize <= 0 with a deep limit would double (or octuple) the nodes per level until memory
// runs out; the builds stop splitting at their size limit, say so once, and still answer.
TEST(TreeBuild, SizeLimitStopsSplittingOnceAndTheTreeStillAnswers) {
    TreeScene defaultScene;
    defaultScene.addDefaultMeshes();
    // Large triangles that every cell lists: the references double with every level.
    TreeScene overlapping;
    std::vector<TriangleCorners> large;
    for (int i = 0; i < 200; ++i) {
        const float z = 0.01f * float(i);
        large.push_back({Vec3(-4, -4, z), Vec3(4, -4, z + 0.5f), Vec3(0, 4, 4 - z)});
    }
    overlapping.addMesh(large);
    std::ostringstream console;
    setConsole(&console);
    struct Case {
        const char* name;
        TreeScene* fixture;
        TreeKind kind;
        int maxDepth;
        int leafSize;
        int64_t nodeLimit;
        int64_t referenceLimit;
    } cases[] = {
        {"BSP, node limit", &defaultScene, TreeKind::BSP, 60, 0, 5000, TreeOptions::kMaxTriangleReferences},
        {"OcTree, node limit", &defaultScene, TreeKind::Oc, 30, 0, 5000, TreeOptions::kMaxTriangleReferences},
        {"BSP, reference limit", &overlapping, TreeKind::BSP, 40, 1, TreeOptions::kMaxNodes, 20000},
        {"OcTree, reference limit", &overlapping, TreeKind::Oc, 20, 1, TreeOptions::kMaxNodes, 20000},
        {"kD, node limit", &defaultScene, TreeKind::KD, 20, 50, 3001, TreeOptions::kMaxTriangleReferences},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeScene& fixture = *c.fixture;
        TreeOptions options = treeOptions(c.maxDepth, c.leafSize);
        options.nodeLimit = c.nodeLimit;
        options.referenceLimit = c.referenceLimit;
        options.nodesPerTriangle = options.referencesPerTriangle = 0;
        console.str("");
        std::unique_ptr<SPTree> tree = makeTree(c.kind, options, fixture.scene.objects, fixture.scene.bounds);
        const TreeStats stats = tree->stats();
        EXPECT_TRUE(tree->reachedSizeLimit());
        EXPECT_LE(stats.nodes, c.nodeLimit);
        EXPECT_LE(int64_t(stats.averageTrianglesPerLeaf * double(stats.leaves) + 0.5), c.referenceLimit);
        // The box-halving builds go level by level, so the tree is complete down to where the
        // limit struck (the cost-driven build, depth first, has no depth limit to compare with).
        if (c.kind != TreeKind::KD) {
            EXPECT_LT(stats.maxDepth, c.maxDepth);
        }
        const std::string text = console.str();
        size_t lines = 0;
        for (size_t at = text.find("size limit"); at != std::string::npos; at = text.find("size limit", at + 1)) ++lines;
        EXPECT_EQ(lines, 1u) << text;
        EXPECT_NE(text.find(" is built in "), std::string::npos);
        // Still every hit: against brute force along rays through the scene.
        const Vec3 centre = (fixture.scene.bounds.min + fixture.scene.bounds.max) * 0.5f;
        for (int i = 0; i < 40; ++i) {
            const float angle = 0.157f * float(i);
            Ray ray{centre + Vec3(8 * std::cos(angle), 3, 8 * std::sin(angle)), Vec3()};
            ray.direction = normalize(centre + Vec3(0.1f * float(i % 7), -0.5f, 0) - ray.origin);
            const BruteHit expected = bruteForceHit(*tree, ray);
            Vec3 point, normal;
            Material* material = nullptr;
            QueryContext context;
            ASSERT_EQ(tree->intersect(ray, point, normal, material, context), expected.hit) << "ray " << i;
            if (expected.hit) {
                EXPECT_LT(length(point - expected.point), 1e-3f) << "ray " << i;
            }
        }
    }
}

TEST(TreeBuild, IdenticalTrianglesTerminate) {
    TreeScene fixture;
    std::vector<TriangleCorners> same(400, {Vec3(1, 1, 1), Vec3(1.5f, 1, 1), Vec3(1, 1.5f, 1.2f)});
    same.push_back({Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 4, 4)});
    fixture.addMesh(same);
    const Ray ray{Vec3(1.1f, 1.1f, 9), Vec3(0, 0, -1)};
    TreeOptions deep = treeOptions(100000, 50);
    deep.nodeLimit = 20000;
    deep.nodesPerTriangle = 0;
    TreeOptions unlimited = treeOptions(0, 0);   // the cost-driven build ignores both
    unlimited.nodeLimit = 20000;
    unlimited.nodesPerTriangle = 0;
    std::vector<std::unique_ptr<SPTree>> trees;
    trees.push_back(makeTree(TreeKind::BSP, deep, fixture.scene.objects, fixture.scene.bounds));
    trees.push_back(makeTree(TreeKind::Oc, deep, fixture.scene.objects, fixture.scene.bounds));
    trees.push_back(makeTree(TreeKind::KD, unlimited, fixture.scene.objects, fixture.scene.bounds));
    for (auto& tree : trees) {
        SCOPED_TRACE(tree->label);
        Vec3 point, normal;
        Material* material = nullptr;
        QueryContext context;
        const BruteHit expected = bruteForceHit(*tree, ray);
        ASSERT_TRUE(expected.hit);
        ASSERT_TRUE(tree->intersect(ray, point, normal, material, context));
        EXPECT_LT(length(point - expected.point), 1e-4f);
    }
    // The box-halving builds chase the identical triangles to the node limit; the cost-driven
    // build stops by itself once their box is cut tight.
    EXPECT_TRUE(trees[0]->reachedSizeLimit());
    EXPECT_FALSE(trees[2]->reachedSizeLimit());
    EXPECT_LT(trees[2]->stats().nodes, 100);
}

TEST(TreeTearDown, NodeDestroyFreesListsAndChildrenButNotTriangles) {
    TreeScene fixture;
    fixture.addMesh(kThree);
    // A tree whose node memory the test reaches.
    struct OpenTree : MedianSplitTree {
        using MedianSplitTree::MedianSplitTree;
        using SPTree::nodeMemory;
    } tree(fixture.scene.objects, fixture.scene.bounds, treeOptions(3, 0));
    TreeNode* lower = tree.root->children[0];
    tree.nodeMemory().destroySubtree(*lower);
    EXPECT_EQ(lower->children, nullptr);
    EXPECT_EQ(lower->triangles, nullptr);
    EXPECT_EQ(tree.allTriangles[0]->vertex[1], Vec3(1, 0, 0));  // the records are untouched
    // The rest of the tree (and the destroyed node itself) goes with the tree: the sanitizer
    // build reports anything left behind.
}

TEST(TreeTearDown, ALargeTreeGivesItsMemoryBackWhenASmallerOneReplacesIt) {
#ifdef TOLVANNE_SANITIZED
    GTEST_SKIP() << "AddressSanitizer's allocator holds freed memory in its quarantine by design";
#endif
    // The workbench's sequence at a smaller scale: an octree that runs into its size limit,
    // then the start-up tree in its place. The limits are lowered together, so the large tree
    // is a hundred or so megabytes instead of a gigabyte, and still above what a tear-down may
    // keep.
    std::ostringstream console;
    setConsole(&console);
    Scene* scene = createScene(TOLVANNE_DATA_DIR);
    const int64_t before = residentBytes();

    TreeOptions large = treeOptions(60, 0);
    large.nodeLimit = 400000;
    large.nodesPerTriangle = 0;
    large.returnMemoryBytes = int64_t(16) << 20;
    delete scene->tree;
    scene->tree = makeTree(TreeKind::Oc, large, scene->objects, scene->bounds).release();
    EXPECT_TRUE(scene->tree->reachedSizeLimit());
    const int64_t withLarge = residentBytes();

    rebuildTree(*scene, TreeKind::BSP);  // the tree createScene built, again
    const int64_t after = residentBytes();
    destroyScene(scene);
    setConsole(nullptr);

    const int64_t grown = withLarge - before;
    ASSERT_GT(grown, int64_t(64) << 20) << "the large tree is too small to show anything";
    // Memory, not time: the smaller tree leaves the process about as large as it started.
    EXPECT_LT(after - before, grown / 4)
        << "resident: " << (before >> 20) << " MB before, " << (withLarge >> 20) << " MB with the large tree, "
        << (after >> 20) << " MB after it was replaced";
}

TEST(TreeMaterials, OutliveTheMeshesTheyCameFrom) {
    TreeScene fixture;
    Mesh* mesh = fixture.addMesh(kThree);
    mesh->material->color = Vec3(0.25f, 0.5f, 0.75f);
    KdTree tree(fixture.scene.objects, fixture.scene.bounds, treeOptions(20, 1));
    fixture.scene.objects->removeFirst(mesh);
    delete mesh;  // as the delete key does; the tree keeps the material alive
    Vec3 point, normal;
    Material* material = nullptr;
    QueryContext context;
    ASSERT_TRUE(tree.intersect(Ray{Vec3(0.2f, 0.2f, 5), Vec3(0, 0, -1)}, point, normal, material, context));
    EXPECT_EQ(material->color, Vec3(0.25f, 0.5f, 0.75f));
}

// The sanitizer builds keep assert() on, so that the trees' invariants (a cost sweep ends with
// every triangle started and ended, the traversal stacks stay within the tree's depth, an octree
// visit keeps at most four child records) are checked while every test runs.
#if defined(TOLVANNE_SANITIZED)
TEST(TreeInvariants, CheckedInTheSanitizedBuild) {
#if defined(NDEBUG)
    FAIL() << "the sanitizer build must compile without NDEBUG";
#endif
}
#endif

// The size budget is the larger of the floors and so many per triangle, capped whatever the
// input; a build that splits without end (depth 60, threshold 0) stops within it, further on a
// larger input.
TEST(SizeBudget, GrowsWithTheTriangles) {
    std::mt19937 random(5);
    TreeScene small, large;
    small.addMesh(clusterTriangles(2, random));
    large.addMesh(clusterTriangles(8, random));
    std::ostringstream console;
    setConsole(&console);
    int64_t smallNodes = 0;
    for (TreeScene* fixture : {&small, &large}) {
        TreeOptions options = treeOptions(60, 0);
        options.nodeLimit = 100;
        options.referenceLimit = 200;
        std::unique_ptr<SPTree> tree = makeTree(TreeKind::BSP, options, fixture->scene.objects, fixture->scene.bounds);
        const int64_t n = tree->triangleCount;
        SCOPED_TRACE(std::to_string(n) + " triangles");
        EXPECT_EQ(tree->nodeBudget(), std::max<int64_t>(100, TreeOptions::kMedianNodesPerTriangle * n));
        EXPECT_EQ(tree->referenceBudget(), std::max<int64_t>(200, TreeOptions::kReferencesPerTriangle * n));
        const TreeStats stats = tree->stats();
        EXPECT_TRUE(tree->reachedSizeLimit());
        EXPECT_LE(stats.nodes, tree->nodeBudget());
        EXPECT_LE(int64_t(stats.averageTrianglesPerLeaf * double(stats.leaves) + 0.5), tree->referenceBudget());
        if (fixture == &small) smallNodes = stats.nodes;
        else EXPECT_GT(stats.nodes, 2 * smallNodes);
    }
    // Each kind's own growth; the floors hold for a small input, and the cap for any growth.
    {
        TreeOptions options;
        options.nodeLimit = 1;
        const int64_t n = large.scene.objects->items[0]->triangleCount;
        EXPECT_EQ(treeKindRow(TreeKind::KD).nodesPerTriangle, TreeOptions::kCostNodesPerTriangle);
        EXPECT_EQ(treeKindRow(TreeKind::BSP).nodesPerTriangle, TreeOptions::kMedianNodesPerTriangle);
        EXPECT_EQ(treeKindRow(TreeKind::Oc).nodesPerTriangle, TreeOptions::kOctreeNodesPerTriangle);
        for (const TreeKindRow& row : treeKinds()) {
            EXPECT_EQ(makeTree(row.kind, options, large.scene.objects, large.scene.bounds)->nodeBudget(),
                      std::max<int64_t>(1, row.nodesPerTriangle * n))
                << row.label;
        }
    }
    TreeOptions floors;
    std::unique_ptr<SPTree> tree = makeTree(TreeKind::KD, floors, small.scene.objects, small.scene.bounds);
    EXPECT_EQ(tree->nodeBudget(), TreeOptions::kMaxNodes);
    EXPECT_EQ(tree->referenceBudget(), TreeOptions::kMaxTriangleReferences);
    TreeOptions capped;
    capped.nodesPerTriangle = capped.referencesPerTriangle = int64_t(1) << 40;
    tree = makeTree(TreeKind::KD, capped, small.scene.objects, small.scene.bounds);
    EXPECT_EQ(tree->nodeBudget(), TreeOptions::kMostBudgetNodes);
    EXPECT_EQ(tree->referenceBudget(), TreeOptions::kMostBudgetReferences);
    setConsole(nullptr);
}
