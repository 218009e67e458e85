// A batch query answers each ray as the one-ray query does, bit for bit (hit, point, normal,
// material, distance, triangle number and test count), whether the tree follows many rays at once or one at a time, for
// every batch size, and moves the query counters as the same number of one-ray queries would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tree_scene.h"

namespace {

// A tree whose batch query follows its rays in lanes (where the processor has them) whatever
// the size of its leaves, or one at a time.
std::unique_ptr<SPTree> build(const TreeCase& c, Scene& scene, bool wide, bool keepNodes = false) {
    TreeOptions options;
    options.planes.mostTrianglesPerLeafForLanes = 1e9;
    options.planes.wideBatchQuery = wide;
    options.kd.keepBuildNodes = keepNodes;
    return buildTree(c, scene, options);
}

// Runs the rays through intersectBatch in batches of `size` and compares every answer with the
// one-ray query's; returns the number of hits.
int expectBatchesAnswerAsSingleQueries(const SPTree& tree, const std::vector<Ray>& rays, size_t size) {
    QueryContext context;
    std::vector<TreeAnswer> expected;
    int strayHits = 0;
    for (const Ray& ray : rays) {
        expected.push_back(askTree(tree, ray, context));
        // The hit's distance and triangle number are the ones its point was made from: the
        // point is origin + direction * distance to the bit, and lies on that triangle.
        const TreeAnswer& hit = expected.back();
        if (!hit.hit) continue;
        const Vec3 point = ray.origin + ray.direction * hit.distance;
        const bool onTriangle = hit.triangle < uint32_t(tree.triangleCount) &&
                                std::fabs(dot(point - tree.allTriangles[hit.triangle]->vertex[0],
                                              tree.allTriangles[hit.triangle]->normal)) < 1e-3f;
        strayHits += !sameBits(point, hit.point) || !onTriangle;
    }
    EXPECT_EQ(strayHits, 0) << "hits whose distance or triangle number do not give their point";

    std::vector<RayAnswer> answers(rays.size());
    context.intersectionTestCount = 0;
    context.nodeVisitCount = 0;
    context.boxTestCount = 0;
    const int64_t idBefore = context.currentRayId;
    for (size_t first = 0; first < rays.size(); first += size) {
        tree.intersectBatch(rays.data() + first, std::min(size, rays.size() - first), answers.data() + first,
                            context);
    }
    EXPECT_EQ(context.currentRayId - idBefore, int64_t(rays.size())) << "one query id per ray";

    int differences = 0, hits = 0;
    int64_t total = 0, visits = 0, boxes = 0;
    std::string first;
    for (size_t i = 0; i < rays.size(); ++i) {
        const TreeAnswer got = treeAnswerOf(answers[i]);
        total += got.tests;
        visits += got.nodeVisits;
        boxes += got.boxTests;
        hits += got.hit;
        const bool sameCounts = expected[i].nodeVisits == got.nodeVisits && expected[i].boxTests == got.boxTests;
        if ((!sameAnswer(expected[i], got) || !sameCounts) && differences++ == 0) {
            first = "ray " + std::to_string(i) + ": hit " + std::to_string(expected[i].hit) + " vs " +
                    std::to_string(got.hit) + ", tests " + std::to_string(expected[i].tests) + " vs " +
                    std::to_string(got.tests) + ", node visits " + std::to_string(expected[i].nodeVisits) +
                    " vs " + std::to_string(got.nodeVisits) + ", box tests " +
                    std::to_string(expected[i].boxTests) + " vs " + std::to_string(got.boxTests);
        }
    }
    EXPECT_EQ(differences, 0) << first;
    EXPECT_EQ(int64_t(context.intersectionTestCount), total) << "the counter gains each query's tests";
    EXPECT_EQ(int64_t(context.nodeVisitCount), visits) << "the counter gains each query's node visits";
    EXPECT_EQ(int64_t(context.boxTestCount), boxes) << "the counter gains each query's box tests";
    return hits;
}

// The inner nodes of a tree with their depths (a node's split axis is its depth modulo 3).
void innerNodes(const TreeNode* node, int depth, std::vector<std::pair<const TreeNode*, int>>& out) {
    if (node == nullptr || node->isLeaf()) return;
    out.push_back({node, depth});
    for (int i = 0; i < node->childCount; ++i) innerNodes(node->children[i], depth + 1, out);
}

// Rays that meet the traversal's tie rules: origins exactly on inner nodes' split planes (often
// at a corner of the node's box), directions with +0 or -0 along the split axis, along one axis
// only, all zero, infinite or tiny; and some not-a-number origins and directions.
std::vector<Ray> tieRays(const SPTree& tree, std::mt19937& random, int count) {
    std::vector<std::pair<const TreeNode*, int>> inner;
    innerNodes(tree.root, 0, inner);
    std::uniform_real_distribution<float> unit(0, 1);
    std::normal_distribution<float> gauss;
    const float infinity = std::numeric_limits<float>::infinity();
    auto pick = [&](float low, float high) {
        switch (random() % 4) {
        case 0: return low;
        case 1: return high;
        default: return low + unit(random) * (high - low);
        }
    };
    std::vector<Ray> rays;
    for (int k = 0; k < count && !inner.empty(); ++k) {
        const auto& [node, depth] = inner[random() % inner.size()];
        const int axis = depth % 3;
        Vec3 origin(pick(node->box.min.x, node->box.max.x), pick(node->box.min.y, node->box.max.y),
                    pick(node->box.min.z, node->box.max.z));
        origin[axis] = node->split;
        Vec3 direction(gauss(random), gauss(random), gauss(random));
        const float sign = random() % 2 ? 1.0f : -1.0f;
        switch (random() % 8) {
        case 0: direction[axis] = 0.0f; break;
        case 1: direction[axis] = -0.0f; break;
        case 2: direction = Vec3(0, 0, 0); direction[random() % 3] = sign; break;
        case 3: direction = Vec3(-0.0f, -0.0f, -0.0f); direction[axis] = sign; break;
        case 4: direction = Vec3(0, 0, 0); break;
        case 5: direction[random() % 3] = sign * infinity; break;
        case 6: direction[random() % 3] = 1e-30f; break;
        default: break;
        }
        rays.push_back(Ray{origin, direction});
    }
    const Vec3 centre = (tree.rootBox.min + tree.rootBox.max) * 0.5f;
    for (int k = 0; k < 60; ++k) {
        Ray ray{centre, Vec3(gauss(random), gauss(random), gauss(random))};
        if (k % 2) ray.direction[k % 3] = std::numeric_limits<float>::quiet_NaN();
        else ray.origin[k % 3] = std::numeric_limits<float>::quiet_NaN();
        rays.push_back(ray);
    }
    std::shuffle(rays.begin(), rays.end(), random);
    return rays;
}

}  // namespace

TEST(BatchQuery, AnswersAsOneRayQueriesInEveryBatchSize) {
    // On a processor without AVX-512 both ways below are the one-ray loop; say which ran.
    RecordProperty("wide_lanes", SplitPlaneTree::wideBatchQueryAvailable() ? "yes" : "no");
    if (!SplitPlaneTree::wideBatchQueryAvailable()) std::printf("note: no AVX-512 here, batches follow one ray at a time\n");
    const TreeCase kinds[] = {
        {"BSP(20,4)", TreeKind::BSP, 20, 4}, {"kD", TreeKind::KD, 20, 50}, {"Oc(8,4)", TreeKind::Oc, 8, 4},
        {"BVH", TreeKind::BVH, 0, 0}, {"BVH4", TreeKind::BVH4, 0, 0},
        {"BVH8", TreeKind::BVH8, 0, 0},
    };
    std::mt19937 random(7);
    TreeScene fixture;
    fixture.addMesh(clusterTriangles(3, random));
    for (const TreeCase& kind : kinds) {
        std::vector<Ray> rays;
        for (bool wide : {true, false}) {
            std::unique_ptr<SPTree> tree = build(kind, fixture.scene, wide);
            if (rays.empty()) rays = probeRays(*tree, random);
            // Empty and single batches, one just below and at the size that fills lanes, sizes
            // that leave lanes idle at the end, and one batch of everything.
            for (size_t size : {size_t(1), size_t(7), size_t(8), size_t(33), size_t(100), rays.size()}) {
                SCOPED_TRACE(std::string(kind.name) + (wide ? " wide" : " one at a time") + ", batches of " +
                             std::to_string(size));
                const int hits = expectBatchesAnswerAsSingleQueries(*tree, rays, size);
                EXPECT_GT(hits, int(rays.size()) / 4);
            }
            RayAnswer untouched;
            QueryContext context;
            tree->intersectBatch(rays.data(), 0, &untouched, context);
            EXPECT_FALSE(untouched.hit);
        }
    }
}

// The bunny on its floor, with rays as a render casts them: from an eye outside the scene, and
// from points on the surfaces (mirror and shadow rays), many of them grazing the flat floor,
// which lies on the root box's bottom face. The kD-tree's pending stacks grow deep here.
TEST(BatchQuery, AnswersAsOneRayQueriesOverTheBunnyOnItsFloor) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    const TreeCase kinds[] = {{"BSP(20,50)", TreeKind::BSP, 20, 50}, {"kD", TreeKind::KD, 20, 50}};
    std::mt19937 random(11);
    std::normal_distribution<float> gauss;
    for (const TreeCase& kind : kinds) {
        std::unique_ptr<SPTree> tree = build(kind, fixture.scene, true);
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
        std::unique_ptr<SPTree> oneAtATime = build(kind, fixture.scene, false);
        for (const SPTree* asked : {tree.get(), oneAtATime.get()}) {
            SCOPED_TRACE(std::string(kind.name) + (asked == tree.get() ? " wide" : " one at a time"));
            EXPECT_GT(expectBatchesAnswerAsSingleQueries(*asked, rays, 640), 3000);
        }
    }
}

TEST(BatchQuery, TieRulesAsOneRayQueries) {
    std::mt19937 random(3);
    for (int sceneKind = 0; sceneKind < 2; ++sceneKind) {
        TreeScene fixture;
        if (sceneKind == 0) fixture.addMesh(clusterTriangles(3, random));
        else fixture.addDefaultMeshes();
        // Deep, thin median splits over the small scene; the bunny's kD-tree is deep by itself.
        const TreeCase kinds[] = {sceneKind == 0 ? TreeCase{"BSP(30,4)", TreeKind::BSP, 30, 4}
                                                 : TreeCase{"BSP(20,8)", TreeKind::BSP, 20, 8},
                                  {"kD", TreeKind::KD, 20, 50}};
        for (const TreeCase& kind : kinds) {
            // The planes are read off a twin that keeps its node objects; the kD-tree is tested in
            // its compact form too.
            std::unique_ptr<SPTree> kept = build(kind, fixture.scene, true, true);
            std::unique_ptr<SPTree> tree = build(kind, fixture.scene, true);
            const std::vector<Ray> rays = tieRays(*kept, random, 6000);
            for (size_t size : {size_t(33), size_t(4096)}) {
                SCOPED_TRACE(std::string(kind.name) + (sceneKind == 0 ? " clusters" : " bunny") + ", batches of " +
                             std::to_string(size));
                expectBatchesAnswerAsSingleQueries(*tree, rays, size);
                if (kind.kind == TreeKind::KD) expectBatchesAnswerAsSingleQueries(*kept, rays, size);
            }
        }
    }
}

// A tree with no triangles, one and two: the root a leaf, empty or not.
TEST(BatchQuery, AnswersAsOneRayQueriesInTinyTrees) {
    std::mt19937 random(5);
    std::normal_distribution<float> gauss;
    for (int n : {0, 1, 2}) {
        TreeScene fixture;
        std::vector<TriangleCorners> triangles;
        for (int i = 0; i < n; ++i) triangles.push_back({Vec3(0, 0, float(i)), Vec3(1, 0, float(i)), Vec3(0, 1, float(i))});
        if (n > 0) fixture.addMesh(triangles);
        for (TreeKind kind : {TreeKind::BSP, TreeKind::KD}) {
            SCOPED_TRACE(std::to_string(n) + " triangles, " + treeLabel(kind));
            std::unique_ptr<SPTree> tree = build(TreeCase{"", kind, 20, 1}, fixture.scene, true);
            std::vector<Ray> rays;
            for (int k = 0; k < 300; ++k) {
                rays.push_back(Ray{Vec3(gauss(random), gauss(random), gauss(random)) * 2.0f,
                                   Vec3(gauss(random), gauss(random), gauss(random))});
            }
            expectBatchesAnswerAsSingleQueries(*tree, rays, 64);
        }
    }
}
