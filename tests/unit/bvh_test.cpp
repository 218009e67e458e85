// The BVH: its shape (every triangle in one leaf, depth-first nodes, nested boxes, the leaf cap
// and the depth bound), its answers against the kD-tree's and the median-split tree's bit for
// bit, the rule among hits at one distance, and its counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "accel/bvh.h"
#include "accel/scene_tree.h"
#include "tree_scene.h"

namespace {

std::unique_ptr<BVH> buildBvh(Scene& scene, const TreeOptions& options = TreeOptions()) {
    return std::make_unique<BVH>(scene.objects, scene.bounds, options);
}

std::unique_ptr<SPTree> buildKd(Scene& scene) {
    return makeTree(TreeKind::KD, TreeOptions(), scene.objects, scene.bounds);
}

Vec3 randomUnit(std::mt19937& random) {
    std::normal_distribution<float> gauss;
    return normalize(Vec3(gauss(random), gauss(random), gauss(random)));
}

Vec3 randomPointIn(const Box& box, std::mt19937& random) {
    std::uniform_real_distribution<float> unit(0, 1);
    return Vec3(box.min.x + unit(random) * (box.max.x - box.min.x), box.min.y + unit(random) * (box.max.y - box.min.y),
                box.min.z + unit(random) * (box.max.z - box.min.z));
}

bool contains(const Box& outer, const Box& inner) {
    for (int a = 0; a < 3; ++a) {
        if (!(outer.min[a] <= inner.min[a] && inner.max[a] <= outer.max[a])) return false;
    }
    return true;
}

Box nodeBox(const BvhNode& node) {
    return Box{Vec3(node.lower[0], node.lower[1], node.lower[2]), Vec3(node.upper[0], node.upper[1], node.upper[2])};
}

Box triangleBox(const Triangle& t) {
    Box box{t.vertex[0], t.vertex[0]};
    for (int k = 1; k < 3; ++k) {
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], t.vertex[k][a]);
            box.max[a] = std::max(box.max[a], t.vertex[k][a]);
        }
    }
    return box;
}

// Walks the query nodes and the node tree (the shape the statistics and the animation read)
// side by side and checks everything the shape promises; returns the deepest leaf's depth.
int expectWellFormed(const BVH& bvh) {
    const BvhNode* nodes = bvh.queryNodes();
    const size_t nodeCount = bvh.queryNodeCount();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(nodes) % 64, 0u) << "sibling pairs share a cache line";
    std::vector<int> listed(size_t(bvh.triangleCount), 0);
    int deepest = 0;
    int64_t leaves = 0;
    struct Item {
        uint32_t index;
        const TreeNode* node;
        int depth;
    };
    std::vector<Item> pending{{0, bvh.root, 0}};
    // Depth first, left before right, by sibling pairs: the pairs come in the order the walk
    // takes their parents.
    uint32_t nextPair = 2;
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        const BvhNode& node = nodes[item.index];
        EXPECT_TRUE(contains(nodeBox(node), item.node->box)) << "query box smaller than the node's";
        if (node.count == kBvhInner) {
            EXPECT_FALSE(item.node->isLeaf());
            EXPECT_EQ(node.link, nextPair) << "nodes are not in depth-first order by sibling pairs";
            nextPair += 2;
            if (item.node->isLeaf() || node.link + 1 >= nodeCount) return -1;
            for (int k = 0; k < 2; ++k) {
                EXPECT_TRUE(contains(item.node->box, item.node->children[k]->box)) << "child box outside its parent";
            }
            EXPECT_TRUE(contains(nodeBox(node), nodeBox(nodes[node.link])));
            EXPECT_TRUE(contains(nodeBox(node), nodeBox(nodes[node.link + 1])));
            pending.push_back({node.link + 1, item.node->children[1], item.depth + 1});
            pending.push_back({node.link, item.node->children[0], item.depth + 1});
            continue;
        }
        ++leaves;
        deepest = std::max(deepest, item.depth);
        EXPECT_TRUE(item.node->isLeaf());
        const PtrList<Triangle>& list = *item.node->triangles;
        EXPECT_EQ(uint32_t(list.length), node.count);
        EXPECT_GE(list.length, 1);
        EXPECT_LE(list.length, BVH::kMaxLeafTriangles);
        for (int i = 0; i < list.length; ++i) {
            const int id = int(list.items[i] - bvh.allTriangles[0]);
            EXPECT_TRUE(id >= 0 && id < bvh.triangleCount) << id;
            if (id < 0 || id >= bvh.triangleCount) return -1;
            ++listed[size_t(id)];
            if (i > 0) {
                EXPECT_LT(list.items[i - 1], list.items[i]) << "a leaf lists its triangles in index order";
            }
            EXPECT_TRUE(contains(item.node->box, triangleBox(*list.items[i])));
        }
    }
    EXPECT_EQ(nextPair, nodeCount) << "every pair is some node's children";
    for (size_t id = 0; id < listed.size(); ++id) EXPECT_EQ(listed[id], 1) << "triangle " << id;
    EXPECT_LE(deepest, BVH::kMaxSahDepth + 32);

    const TreeStats stats = bvh.stats();
    EXPECT_EQ(stats.nodes, int64_t(nodeCount) - 1) << "all but the unused slot beside the root";
    EXPECT_EQ(stats.leaves, leaves);
    EXPECT_EQ(stats.maxDepth, deepest);
    EXPECT_DOUBLE_EQ(stats.averageTrianglesPerLeaf, double(bvh.triangleCount) / double(leaves));
    EXPECT_GE(stats.bytes, int64_t(nodeCount * sizeof(BvhNode)));
    return deepest;
}

}  // namespace

TEST(Bvh, ShapeHoldsEveryTriangleOnceInDepthFirstNestedNodes) {
    struct Case {
        const char* name;
        std::vector<TriangleCorners> triangles;
        bool defaultScene;
    };
    std::mt19937 random(3);
    std::vector<TriangleCorners> soup;
    std::uniform_real_distribution<float> coordinate(-5, 5);
    for (int i = 0; i < 500; ++i) {
        const Vec3 centre(coordinate(random), coordinate(random), coordinate(random));
        soup.push_back({centre + randomUnit(random), centre + randomUnit(random) * 0.3f, centre + randomUnit(random) * 2.0f});
    }
    // Alike triangles: no bin boundary separates them, so the leaf cap splits them at the median.
    const std::vector<TriangleCorners> alike(100, TriangleCorners{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)});
    const Case cases[] = {
        {"default scene", {}, true},
        {"random soup", soup, false},
        {"clusters with twins, a zero-area triangle and a sliver", clusterTriangles(5, random), false},
        {"100 alike triangles", alike, false},
        {"one triangle", {{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeScene fixture;
        if (c.defaultScene) fixture.addDefaultMeshes();
        else fixture.addMesh(c.triangles);
        const std::unique_ptr<BVH> bvh = buildBvh(fixture.scene);
        expectWellFormed(*bvh);
        if (c.triangles.size() == 100) {
            EXPECT_EQ(bvh->stats().leaves, 8) << "100 alike: halved down to leaves of 12 or 13";
        }
    }
}

// Every ray gets the median-split tree's answer and the kD-tree's, to the bit: the images of all
// three are the same pixels. Rays from outside, from the surfaces they hit (as shadow and mirror
// rays), from inside the scene box, from the faces of the BVH's boxes, and aimed at the corners
// and edges of slivers, where a rounded hit point can land just outside a triangle's box.
TEST(Bvh, AnswersAsTheKdAndMedianSplitTreesBitForBit) {
    struct Case {
        const char* name;
        bool dragon;
        bool slivers;
    } cases[] = {{"default scene", false, false}, {"dragon added", true, false}, {"slivers", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeScene fixture;
        fixture.addDefaultMeshes();
        if (c.dragon) fixture.addDataMesh("dragon.txt", -1);
        std::mt19937 random(11);
        std::vector<TriangleCorners> slivers;
        if (c.slivers) {
            std::uniform_real_distribution<float> coordinate(-3, 3);
            for (int i = 0; i < 300; ++i) {
                const Vec3 a(coordinate(random), coordinate(random) * 0.2f + 1, coordinate(random));
                const Vec3 along = randomUnit(random) * 2.0f;
                const Vec3 across = randomUnit(random) * (i % 3 == 0 ? 1e-4f : 2e-3f);
                slivers.push_back({a, a + along, a + along * 0.5f + across});
            }
            fixture.addMesh(slivers);
        }
        const std::unique_ptr<BVH> bvhTree = buildBvh(fixture.scene);
        const BVH& bvh = *bvhTree;
        const std::unique_ptr<SPTree> kdTree = buildKd(fixture.scene);
        const SPTree& kd = *kdTree;
        const std::unique_ptr<SPTree> medianTree =
            makeTree(TreeKind::BSP, treeOptions(20, 50), fixture.scene.objects, fixture.scene.bounds);
        const SPTree& median = *medianTree;

        const Box& box = fixture.scene.bounds;
        const Vec3 centre = (box.min + box.max) * 0.5f;
        const float radius = length(box.max - box.min);
        std::vector<Ray> rays;
        for (int i = 0; i < 2000; ++i) {
            const Vec3 origin = centre + randomUnit(random) * radius;
            rays.push_back(Ray{origin, normalize(randomPointIn(box, random) - origin)});
        }
        for (int i = 0; i < 2000; ++i) rays.push_back(Ray{randomPointIn(box, random), randomUnit(random)});
        // From the surfaces the rays above hit, as shading leaves them.
        const size_t fromOutsideAndInside = rays.size();
        for (size_t i = 0; i < fromOutsideAndInside; ++i) {
            const TreeAnswer hit = askTree(kd, rays[i]);
            if (hit.hit) rays.push_back(Ray{hit.point + hit.normal * 0.01f, randomUnit(random)});
            if (hit.hit) rays.push_back(Ray{hit.point, randomUnit(random)});  // right on the surface
        }
        // From the faces of the BVH's boxes.
        std::vector<const TreeNode*> nodes{bvh.root};
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (!nodes[i]->isLeaf()) nodes.insert(nodes.end(), nodes[i]->children, nodes[i]->children + 2);
        }
        for (int i = 0; i < 2000; ++i) {
            const TreeNode* node = nodes[random() % nodes.size()];
            Vec3 origin = randomPointIn(node->box, random);
            const int axis = int(random() % 3);
            origin[axis] = random() % 2 ? node->box.max[axis] : node->box.min[axis];
            Vec3 direction = randomUnit(random);
            if (i % 4 == 3) {
                direction = Vec3();
                direction[(axis + 1 + int(random() % 2)) % 3] = random() % 2 ? 1.0f : -1.0f;
            }
            rays.push_back(Ray{origin, direction});
        }
        for (const TriangleCorners& t : slivers) {
            for (const Vec3& target : {t[0], t[1], t[2], (t[0] + t[1]) * 0.5f}) {
                const Vec3 origin = target + randomUnit(random) * 3.0f;
                rays.push_back(Ray{origin, normalize(target - origin)});
            }
        }

        // The kD-tree itself differs from the median-split tree on a few of these rays: an exact
        // tie on a shared edge, met first in the leaf of the higher index, and a hit exactly on a
        // sliver's corner whose rounded point lies in a cell that does not list the sliver. There
        // the BVH gives the median-split tree's answer, as everywhere.
        int hits = 0, unlikeMedian = 0, unlikeKd = 0, kdUnlikeMedian = 0;
        std::string first;
        for (const Ray& ray : rays) {
            const TreeAnswer answer = askTree(bvh, ray);
            TreeAnswer fromMedian = askTree(median, ray), fromKd = askTree(kd, ray);
            fromMedian.tests = fromKd.tests = answer.tests;   // the counts differ by kind
            hits += answer.hit;
            const bool kdAgrees = sameAnswer(fromKd, fromMedian);
            kdUnlikeMedian += !kdAgrees;
            unlikeKd += kdAgrees && !sameAnswer(answer, fromKd);
            if (!sameAnswer(answer, fromMedian) && unlikeMedian++ == 0) {
                first = "ray (" + std::to_string(ray.origin.x) + ", " + std::to_string(ray.origin.y) + ", " +
                        std::to_string(ray.origin.z) + ") dir (" + std::to_string(ray.direction.x) + ", " +
                        std::to_string(ray.direction.y) + ", " + std::to_string(ray.direction.z) + "): BVH hit " +
                        std::to_string(answer.hit) + ", median-split tree hit " + std::to_string(fromMedian.hit);
            }
        }
        EXPECT_EQ(unlikeMedian, 0) << first;
        EXPECT_EQ(unlikeKd, 0) << "where the kD-tree and the median-split tree agree";
        EXPECT_LE(kdUnlikeMedian, 4);
        EXPECT_GT(hits, int(rays.size()) / 4);
    }
}

// The box test without the choice of faces by the direction's signs (taken where no direction
// component is zero) passes over exactly the boxes the choosing test passes over: the same
// answers and the same test counts, ray by ray, with and without it. Rays from outside, from
// inside, from the surfaces they hit and from the faces of the BVH's boxes, over the default
// scene, the dragon and a scene of slivers and alike triangles.
TEST(Bvh, SignFreeBoxTestPassesOverTheSameBoxes) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    fixture.addDataMesh("dragon.txt", -1);
    std::mt19937 random(31);
    fixture.addMesh(clusterTriangles(6, random));
    TreeOptions choosing;
    choosing.bvh.signFreeBoxTest = false;
    const std::unique_ptr<BVH> plain = buildBvh(fixture.scene), chosen = buildBvh(fixture.scene, choosing);
    const Box& box = fixture.scene.bounds;
    const Vec3 centre = (box.min + box.max) * 0.5f;
    const float radius = length(box.max - box.min);
    std::vector<Ray> rays;
    for (int i = 0; i < 3000; ++i) {
        const Vec3 origin = centre + randomUnit(random) * radius;
        rays.push_back(Ray{origin, normalize(randomPointIn(box, random) - origin)});
        rays.push_back(Ray{randomPointIn(box, random), randomUnit(random)});
    }
    for (size_t i = 0, n = rays.size(); i < n; ++i) {
        const TreeAnswer hit = askTree(*chosen, rays[i]);
        if (hit.hit) rays.push_back(Ray{hit.point, randomUnit(random)});
    }
    std::vector<const TreeNode*> nodes{plain->root};
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i]->isLeaf()) nodes.insert(nodes.end(), nodes[i]->children, nodes[i]->children + 2);
    }
    for (int i = 0; i < 3000; ++i) {
        const TreeNode* node = nodes[random() % nodes.size()];
        Vec3 origin = randomPointIn(node->box, random);
        const int axis = int(random() % 3);
        origin[axis] = random() % 2 ? node->box.max[axis] : node->box.min[axis];
        rays.push_back(Ray{origin, randomUnit(random)});
    }
    int hits = 0;
    for (size_t i = 0; i < rays.size(); ++i) {
        const TreeAnswer a = askTree(*plain, rays[i]), b = askTree(*chosen, rays[i]);
        hits += a.hit;
        ASSERT_TRUE(sameAnswer(a, b)) << "ray " << i;
    }
    EXPECT_GT(hits, int(rays.size()) / 4);
}

// Hits at one distance: the triangle of the lowest index wins, as in the other trees (their
// leaves list triangles in gathering order, and the first of equal distances stays). Forty alike
// triangles, each a mesh of its own (its own material); the leaf cap splits them at the median,
// so the tie is decided between leaves, whichever the traversal reaches first.
TEST(Bvh, EqualDistancesGoToTheLowestTriangleIndex) {
    TreeScene fixture;
    const TriangleCorners square{Vec3(-1, 0, -1), Vec3(1, 0, -1), Vec3(-1, 0, 1)};
    std::vector<Mesh*> meshes;
    for (int i = 0; i < 40; ++i) meshes.push_back(fixture.addMesh({square}));
    const std::unique_ptr<BVH> bvh = buildBvh(fixture.scene);
    ASSERT_GT(bvh->stats().leaves, 2);
    const std::unique_ptr<SPTree> kd = buildKd(fixture.scene);
    const Ray rays[] = {
        {Vec3(-0.5f, 3, -0.5f), Vec3(0, -1, 0)},          // from above
        {Vec3(-0.5f, -3, -0.5f), Vec3(0, 1, 0)},          // from below
        {Vec3(2, 2, 2), normalize(Vec3(-2.3f, -2, -2.4f))},
        {Vec3(-0.2f, 1, -0.7f), normalize(Vec3(0.1f, -1, 0.2f))},
    };
    for (const Ray& ray : rays) {
        SCOPED_TRACE("ray towards (" + std::to_string(ray.direction.x) + ", " + std::to_string(ray.direction.y) + ", " +
                     std::to_string(ray.direction.z) + ")");
        const TreeAnswer answer = askTree(*bvh, ray);
        ASSERT_TRUE(answer.hit);
        EXPECT_EQ(answer.material, meshes[0]->material.get());
        EXPECT_EQ(askTree(*kd, ray).material, meshes[0]->material.get());
    }
}

// One query id per query; intersectionTestCount grows by the triangles of every leaf whose box
// the ray enters. Right triangles in the lower-left half of each cell of a flat grid, and rays
// straight down through the empty upper-right halves: they hit nothing, so no box is passed over
// for a nearer hit, and the leaves reached are exactly those whose boxes hold the ray's (x, z).
TEST(Bvh, CountsOneQueryAndTheTrianglesOfEveryLeafReached) {
    TreeScene fixture;
    std::vector<TriangleCorners> grid;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 12; ++j) {
            const float x = float(i), z = float(j);
            grid.push_back({Vec3(x, 0, z), Vec3(x + 1, 0, z), Vec3(x, 0, z + 1)});
        }
    }
    fixture.addMesh(grid);
    const std::unique_ptr<BVH> bvh = buildBvh(fixture.scene);
    std::vector<const TreeNode*> leaves, pending{bvh->root};
    QueryContext context;
    while (!pending.empty()) {
        const TreeNode* node = pending.back();
        pending.pop_back();
        if (node->isLeaf()) leaves.push_back(node);
        else pending.insert(pending.end(), node->children, node->children + 2);
    }
    ASSERT_GT(leaves.size(), 4u);
    int32_t total = 0;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 12; ++j) {
            const float x = float(i) + 0.8f, z = float(j) + 0.8f;
            int32_t expected = 0;
            for (const TreeNode* leaf : leaves) {
                const Box& b = leaf->box;
                if (b.min.x <= x && x <= b.max.x && b.min.z <= z && z <= b.max.z) expected += leaf->triangles->length;
            }
            context.intersectionTestCount = 5;   // a query adds to what the counter holds
            const int64_t id = context.currentRayId;
            Vec3 point, normal;
            Material* material = nullptr;
            EXPECT_FALSE(bvh->intersect(Ray{Vec3(x, 3, z), Vec3(0, -1, 0)}, point, normal, material, context));
            EXPECT_EQ(context.currentRayId, id + 1);
            EXPECT_EQ(context.intersectionTestCount, 5 + expected) << "cell " << i << ", " << j;
            total += expected;
        }
    }
    EXPECT_GT(total, 144);
    // A ray that misses the scene box: one query, no tests.
    context.intersectionTestCount = 0;
    const int64_t id = context.currentRayId;
    Vec3 point, normal;
    Material* material = nullptr;
    EXPECT_FALSE(bvh->intersect(Ray{Vec3(-5, 3, -5), Vec3(0, 1, 0)}, point, normal, material, context));
    EXPECT_EQ(context.currentRayId, id + 1);
    EXPECT_EQ(context.intersectionTestCount, 0);
}

// Like the kD-tree, the BVH takes neither the panel's depth limit nor its threshold.
TEST(Bvh, PanelDepthAndThresholdChangeNothing) {
    TreeScene fixture;
    std::mt19937 random(5);
    fixture.addMesh(clusterTriangles(4, random));
    std::string shapes[3];
    const int settings[3][2] = {{20, 50}, {0, 1000}, {60, -5}};
    for (int i = 0; i < 3; ++i) {
        fixture.scene.treeDepth = settings[i][0];
        fixture.scene.leafSize = settings[i][1];
        rebuildTree(fixture.scene, TreeKind::BVH);
        describeShape(fixture.scene.tree->root, *fixture.scene.tree, shapes[i]);
    }
    EXPECT_EQ(shapes[0], shapes[1]);
    EXPECT_EQ(shapes[0], shapes[2]);
}

// Without triangles: one empty leaf, and every query misses (counting itself).
TEST(Bvh, SceneWithoutTrianglesAnswersNothing) {
    TreeScene fixture;
    const std::unique_ptr<BVH> bvh = buildBvh(fixture.scene);
    QueryContext context;
    Vec3 point, normal;
    Material* material = nullptr;
    EXPECT_FALSE(bvh->intersect(Ray{Vec3(0, 0, -1), Vec3(0, 0, 1)}, point, normal, material, context));
    EXPECT_EQ(context.currentRayId, 1);
    EXPECT_EQ(context.intersectionTestCount, 0);
    EXPECT_EQ(bvh->stats().nodes, 1);
    EXPECT_EQ(bvh->stats().leaves, 1);
    // Built through the table of kinds, it prints its build line as any tree does.
    EXPECT_EQ(makeTree(TreeKind::BVH, TreeOptions(), fixture.scene.objects, fixture.scene.bounds)->triangleCount, 0);
    EXPECT_NE(fixture.consoleText().find("BVH is built in"), std::string::npos);
}

// From the depth limit on, every split halves its node's triangles (the median split), so the
// tree ends within log2 of the leaf cap's levels below it, and still gives every nearest hit.
TEST(Bvh, BelowTheDepthLimitSplitsHalveTheTriangles) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    constexpr int kLimit = 3;
    TreeOptions shallowOptions;
    shallowOptions.bvh.sahDepth = kLimit;
    const std::unique_ptr<BVH> shallowTree = buildBvh(fixture.scene, shallowOptions);
    const std::unique_ptr<BVH> fullTree = buildBvh(fixture.scene);
    const BVH& bvh = *shallowTree;
    const BVH& full = *fullTree;
    expectWellFormed(bvh);
    // Triangles under every node, children before parents.
    std::vector<const TreeNode*> order{bvh.root};
    std::vector<int> depth{0};
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i]->isLeaf()) continue;
        for (int k = 0; k < 2; ++k) {
            order.push_back(order[i]->children[k]);
            depth.push_back(depth[i] + 1);
        }
    }
    std::map<const TreeNode*, int> below;
    for (size_t i = order.size(); i-- > 0;) {
        const TreeNode* node = order[i];
        below[node] = node->isLeaf() ? node->triangles->length : below[node->children[0]] + below[node->children[1]];
    }
    int medianSplits = 0, mostAtLimit = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const TreeNode* node = order[i];
        if (depth[i] == kLimit) mostAtLimit = std::max(mostAtLimit, below[node]);
        if (node->isLeaf() || depth[i] < kLimit) continue;
        ++medianSplits;
        EXPECT_EQ(below[node->children[0]], below[node] / 2) << "at depth " << depth[i];
    }
    EXPECT_GT(medianSplits, 100);
    // Halving the largest node at the limit down to the leaf cap.
    const int levels = int(std::ceil(std::log2(double(mostAtLimit) / BVH::kMaxLeafTriangles)));
    EXPECT_LE(bvh.stats().maxDepth, kLimit + levels);
    EXPECT_GT(full.stats().maxDepth, kLimit + levels) << "the heuristic alone splits less evenly";

    std::mt19937 random(21);
    const Box& box = fixture.scene.bounds;
    for (int i = 0; i < 3000; ++i) {
        const Ray ray{randomPointIn(box, random), randomUnit(random)};
        TreeAnswer shallow = askTree(bvh, ray), deep = askTree(full, ray);
        deep.tests = shallow.tests;
        ASSERT_TRUE(sameAnswer(shallow, deep)) << "ray " << i;
    }
}
