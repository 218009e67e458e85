// The cost-driven ("kD-Tree") build: extreme corners, the split sweep against a literal
// per-node implementation, and the shapes its edge cases must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "accel/kd_tree.h"
#include "core/worker_threads.h"
#include "tree_scene.h"

namespace {

// The sweep done the plain way: every node makes and sorts its own events. Equal positions keep
// the order they are made in (ends before starts, each in list order), which is the order the
// builder's sorted-once lists have in every node.
struct PlainNode {
    Box box;
    std::vector<int> triangles;   // indices into allTriangles
    float split = 0;
    std::unique_ptr<PlainNode> lower, upper;
};

void plainBuild(PlainNode& node, int axis, const SPTree& tree, float factor) {
    const int n = int(node.triangles.size());
    struct Event {
        float position;
        int index;
    };
    auto extent = [&](int i, bool highest) {
        const Triangle& t = *tree.allTriangles[node.triangles[size_t(i)]];
        float value = t.vertex[0][axis];
        for (int k = 1; k < 3; ++k) value = highest ? std::max(value, t.vertex[k][axis]) : std::min(value, t.vertex[k][axis]);
        return value;
    };
    std::vector<Event> events;
    for (int i = 0; i < n; ++i) events.push_back({extent(i, true), i});
    for (int i = 0; i < n; ++i) events.push_back({extent(i, false), i});
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.position < b.position; });

    const float lo = node.box.min[axis], hi = node.box.max[axis];
    const Vec3 size = node.box.max - node.box.min;
    const float area = 2 * (size.x * size.y + size.x * size.z + size.y * size.z);
    const float leafCost = area * float(n);
    const float e1 = size[(axis + 1) % 3], e2 = size[(axis + 2) % 3];
    const float cap = 2 * e1 * e2, perim = 2 * (e1 + e2);
    std::vector<int> counter(size_t(n), 0);
    float best = leafCost;
    int chosen = -1, below = 0, above = n;
    for (int i = 0; i < 2 * n; ++i) {
        const int c = ++counter[size_t(events[size_t(i)].index)];
        if (c == 1) ++below;
        if (c == 2) --above;
        const float pos = events[size_t(i)].position;
        const float cost = (cap + perim * std::fabs(hi - pos)) * float(above) +
                           (leafCost * factor + (cap + perim * std::fabs(pos - lo)) * float(below));
        if (cost < best && lo < pos && pos < hi) {
            best = cost;
            chosen = i;
        }
    }
    if (chosen < 0) return;
    std::fill(counter.begin(), counter.end(), 0);
    for (int i = 0; i < chosen; ++i) ++counter[size_t(events[size_t(i)].index)];
    if (counter[size_t(events[size_t(chosen)].index)] == 1) counter[size_t(events[size_t(chosen)].index)] = 2;
    node.split = events[size_t(chosen)].position;
    node.lower.reset(new PlainNode);
    node.upper.reset(new PlainNode);
    node.lower->box = node.upper->box = node.box;
    node.lower->box.max[axis] = node.split;
    node.upper->box.min[axis] = node.split;
    for (int j = 0; j < n; ++j) {
        if (counter[size_t(j)] != 0) node.lower->triangles.push_back(node.triangles[size_t(j)]);
        if (counter[size_t(j)] != 2) node.upper->triangles.push_back(node.triangles[size_t(j)]);
    }
    plainBuild(*node.lower, (axis + 1) % 3, tree, factor);
    plainBuild(*node.upper, (axis + 1) % 3, tree, factor);
}

void describePlain(const PlainNode& node, std::ostringstream& text) {
    text << "[" << node.box.min.x << "," << node.box.min.y << "," << node.box.min.z << ";" << node.box.max.x
         << "," << node.box.max.y << "," << node.box.max.z << "]";
    if (!node.lower) {
        text << "{";
        for (int i : node.triangles) text << i << " ";
        text << "}";
        return;
    }
    text << "s" << node.split << "(";
    describePlain(*node.lower, text);
    describePlain(*node.upper, text);
}

Vec3 randomUnit(std::mt19937& random) {
    std::normal_distribution<float> gauss;
    return normalize(Vec3(gauss(random), gauss(random), gauss(random)));
}

// A cost-driven tree that keeps its node objects, for the tests that read its shape node by node
// (the compact form's equivalence to it is tested below).
std::unique_ptr<SPTree> costTree(Scene& scene, float factor, int maxDepth = 20, int leafSize = 50) {
    TreeOptions options = treeOptions(maxDepth, leafSize);
    options.kd.splitCostFactor = factor;
    options.kd.keepBuildNodes = true;
    return makeTree(TreeKind::KD, options, scene.objects, scene.bounds);
}

// The shape the plain per-node sweep gives for the tree's triangles in `bounds`, and the tree's
// own, in the same words.
std::string plainShape(const SPTree& tree, const Box& bounds, float factor) {
    PlainNode plain;
    plain.box = bounds;
    for (int i = 0; i < tree.triangleCount; ++i) plain.triangles.push_back(i);
    plainBuild(plain, 0, tree, factor);
    std::ostringstream text;
    text.precision(9);
    describePlain(plain, text);
    return text.str();
}

std::string describeShapeOf(const SPTree& tree) {
    std::string text;
    describeShape(tree.root, tree, text);
    return text;
}

}  // namespace

TEST(CostBuild, ExtremeCornersKeepTheEarlierCornerOnTies) {
    TreeScene fixture;
    fixture.addMesh({{Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 1, 0)}, {Vec3(2, 1, 1), Vec3(1, 3, 0), Vec3(1, 2, 1)}});
    std::unique_ptr<SPTree> tree(costTree(fixture.scene, 0.05f));
    struct Case {
        int triangle;
        int16_t minIndex[3];
        int16_t maxIndex[3];
    } cases[] = {
        {0, {0, 0, 0}, {2, 1, 0}},   // x ties 0/1 low, y ties 1/2 high, z all equal
        {1, {1, 0, 1}, {0, 1, 0}},   // x ties 1/2 low, z ties 0/2 high
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("triangle " + std::to_string(c.triangle));
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(tree->allTriangles[c.triangle]->minIndex[a], c.minIndex[a]) << "axis " << a;
            EXPECT_EQ(tree->allTriangles[c.triangle]->maxIndex[a], c.maxIndex[a]) << "axis " << a;
        }
    }
}

// The builder keeps each axis's events sorted through the splits instead of sorting per node;
// the trees must be exactly those of the plain per-node sweep (no equal positions here, so the
// order of the sweep is the same).
TEST(CostBuild, MatchesThePlainPerNodeSweep) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        for (float factor : {0.05f, 0.001f, 0.3f}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " factor " + std::to_string(factor));
            TreeScene fixture;
            std::mt19937 random(seed);
            std::uniform_real_distribution<float> coordinate(-5, 5);
            std::uniform_real_distribution<float> size(0.02f, seed % 2 ? 0.5f : 4.0f);
            std::vector<TriangleCorners> triangles;
            for (int i = 0; i < 400; ++i) {
                const Vec3 centre(coordinate(random), coordinate(random) * 0.3f, coordinate(random));
                const float s = size(random);
                triangles.push_back({centre + randomUnit(random) * s, centre + randomUnit(random) * s,
                                     centre + randomUnit(random) * s});
            }
            fixture.addMesh(triangles);
            std::unique_ptr<SPTree> tree(costTree(fixture.scene, factor));
            ASSERT_EQ(describeShapeOf(*tree), plainShape(*tree, fixture.scene.bounds, factor));
            if (factor < 0.1f) {
                EXPECT_GT(tree->stats().leaves, 10);
            }
        }
    }
}

// Corners on a coarse grid: many events share a position, and triangles lying flat across an
// axis have both their events at one position, so which one starts them is decided by the order.
TEST(CostBuild, MatchesThePlainPerNodeSweepWhereEventsTie) {
    struct Case {
        const char* name;
        unsigned seed;
        int grid;          // corners are whole numbers, a cell of 0..grid plus 0 or 1
        int count;
        bool axisFlat;     // every triangle lies in a plane across some axis
    };
    const Case cases[] = {
        {"coarse grid", 1, 3, 300, false},
        {"fine grid", 2, 12, 500, false},
        {"flat across axes", 3, 6, 400, true},
        {"few triangles", 4, 4, 7, true},
    };
    for (const Case& c : cases) {
        for (float factor : {0.001f, 0.05f}) {
            SCOPED_TRACE(std::string(c.name) + " factor " + std::to_string(factor));
            TreeScene fixture;
            std::mt19937 random(c.seed);
            std::uniform_int_distribution<int> coordinate(0, c.grid);
            std::uniform_int_distribution<int> offset(0, 1);
            std::uniform_int_distribution<int> axisOf(0, 2);
            std::vector<TriangleCorners> triangles;
            while (int(triangles.size()) < c.count) {
                TriangleCorners t;
                const Vec3 cell(float(coordinate(random)), float(coordinate(random)), float(coordinate(random)));
                for (Vec3& v : t) v = cell + Vec3(float(offset(random)), float(offset(random)), float(offset(random)));
                if (c.axisFlat) {
                    const int axis = axisOf(random);
                    for (Vec3& v : t) v[axis] = t[0][axis];
                }
                const Vec3 n = cross(t[1] - t[0], t[2] - t[0]);
                if (dot(n, n) == 0) continue;   // no degenerate triangles
                triangles.push_back(t);
                if (triangles.size() % 5 == 0) triangles.push_back(t);   // and some duplicates
            }
            fixture.addMesh(triangles);
            std::unique_ptr<SPTree> tree(costTree(fixture.scene, factor));
            ASSERT_EQ(describeShapeOf(*tree), plainShape(*tree, fixture.scene.bounds, factor));
            EXPECT_GT(tree->stats().nodes, 1);
        }
    }
}

// Box 10 x 10 x 10, one triangle spanning 4..5 on every axis. x: the end at 5 costs
// (200 + 40 * 5) + 0.05 * 600 = 430 < 600; y in the lower box: (100 + 30 * 5) + 20 = 270 < 400;
// z: (50 + 20 * 5) + 12.5 = 162.5 < 250; x again: 5 is the box's face, and the start at 4 costs
// 70 + 7.5 + 130 > 150. Empty space below the triangle is never cut away.
TEST(CostBuild, OneTriangleInALargeBoxCutsTheEmptySpaceAboveIt) {
    TreeScene fixture;
    fixture.addMesh({{Vec3(4, 4, 4), Vec3(5, 4, 4), Vec3(4, 5, 5)}});
    const Box bounds{Vec3(0, 0, 0), Vec3(10, 10, 10)};
    TreeOptions options = treeOptions(20, 50);
    options.kd.keepBuildNodes = true;
    KdTree tree(fixture.scene.objects, bounds, options);
    const TreeNode* node = tree.root;
    const float expectedSplits[] = {5, 5, 5};
    for (int depth = 0; depth < 3; ++depth) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        ASSERT_FALSE(node->isLeaf());
        EXPECT_EQ(node->split, expectedSplits[depth]);
        ASSERT_TRUE(node->children[1]->isLeaf());
        EXPECT_EQ(node->children[1]->triangles->length, 0);
        node = node->children[0];
    }
    ASSERT_TRUE(node->isLeaf());
    EXPECT_EQ(node->triangles->length, 1);
    EXPECT_EQ(node->box.min, Vec3(0, 0, 0));
    EXPECT_EQ(node->box.max, Vec3(5, 5, 5));
    EXPECT_EQ(tree.stats().nodes, 7);
}

TEST(CostBuild, NoSplitWhereNothingLiesStrictlyInsideOrNothingPays) {
    TreeScene spanning;  // every triangle spans the whole box on x, the root's axis
    std::vector<TriangleCorners> walls;
    for (int i = 0; i < 50; ++i) {
        const float y = 0.2f * float(i);
        walls.push_back({Vec3(0, y, 0), Vec3(10, y + 0.1f, 0.5f), Vec3(0, y, 1)});
    }
    spanning.addMesh(walls);
    std::unique_ptr<SPTree> tree(costTree(spanning.scene, 0.05f));
    EXPECT_TRUE(tree->root->isLeaf());
    EXPECT_EQ(tree->root->triangles->length, 50);

    TreeScene fixture;
    fixture.addDefaultMeshes();
    for (float factor : {1.0f, 2.5f}) {
        SCOPED_TRACE("splitCostFactor " + std::to_string(factor));
        std::unique_ptr<SPTree> expensive(costTree(fixture.scene, factor));
        EXPECT_TRUE(expensive->root->isLeaf());
        EXPECT_EQ(expensive->root->triangles->length, expensive->triangleCount);
    }
}

TEST(CostBuild, DepthLimitAndThresholdHaveNoEffect) {
    TreeScene fixture;
    fixture.addDataMesh("dragon.txt", -1);
    std::unique_ptr<SPTree> reference(costTree(fixture.scene, 0.05f, 20, 50));
    std::string expected;
    describeShape(reference->root, *reference, expected);
    const int settings[][2] = {{0, 50}, {-3, 0}, {5, 100000}, {1000, -7}};
    for (const auto& s : settings) {
        SCOPED_TRACE("depth " + std::to_string(s[0]) + " threshold " + std::to_string(s[1]));
        std::unique_ptr<SPTree> tree(costTree(fixture.scene, 0.05f, s[0], s[1]));
        std::string actual;
        describeShape(tree->root, *tree, actual);
        EXPECT_TRUE(actual == expected);
    }
    // The dragon splits deep enough to matter.
    EXPECT_GT(reference->stats().maxDepth, 20);
}

// A ray running exactly inside a split plane counts as above it (its tSplit is not a number),
// so only the upper side is searched: a triangle whose highest corner made the split, listed
// below it only, is not seen by a ray in that plane.
TEST(CostBuild, RayInsideASplitPlaneSearchesOnlyTheUpperSide) {
    TreeScene fixture;
    fixture.addMesh({{Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 4, 0)},
                     {Vec3(-20, -20, -6), Vec3(40, -20, -6), Vec3(-20, 40, -6)}});
    std::unique_ptr<SPTree> tree(costTree(fixture.scene, 0.05f));
    ASSERT_EQ(tree->root->split, 4.0f);
    Vec3 point, normal;
    Material* material = nullptr;
    QueryContext context;
    ASSERT_TRUE(tree->intersect(Ray{Vec3(4, 0, 5), Vec3(0, 0, -1)}, point, normal, material, context));
    EXPECT_EQ(point.z, -6.0f);
    // Just off the plane the corner's neighbourhood is found.
    ASSERT_TRUE(tree->intersect(Ray{Vec3(3.99f, 0.005f, 5), Vec3(0, 0, -1)}, point, normal, material, context));
    EXPECT_EQ(point.z, 0.0f);
}

// Only leaves keep a list. Each has the capacity a list grown from its parent's size would reach
// (n / 2 + 1, doubled while too small), holds exactly its triangles, and the tree tears down
// cleanly (the sanitizer build checks the lent slots are neither freed twice nor leaked).
TEST(CostBuild, LeafListsHaveTheCapacityOfListsGrownFromTheParentsSize) {
    TreeScene fixture;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-5, 5);
    std::vector<TriangleCorners> triangles;
    for (int i = 0; i < 300; ++i) {
        const Vec3 centre(coordinate(random), coordinate(random), coordinate(random));
        triangles.push_back({centre + randomUnit(random) * 0.3f, centre + randomUnit(random) * 0.3f,
                             centre + randomUnit(random) * 0.3f});
    }
    fixture.addMesh(triangles);
    std::unique_ptr<SPTree> tree(costTree(fixture.scene, 0.05f));
    int checked = 0;
    std::vector<TreeNode*> pending{tree->root};
    while (!pending.empty()) {
        TreeNode* node = pending.back();
        pending.pop_back();
        if (node->isLeaf()) {
            ASSERT_NE(node->triangles, nullptr);
            continue;
        }
        EXPECT_EQ(node->triangles, nullptr);
        TreeNode* lower = node->children[0];
        TreeNode* upper = node->children[1];
        pending.push_back(lower);
        pending.push_back(upper);
        if (!lower->isLeaf() || !upper->isLeaf()) continue;
        // Every triangle of the parent went to one child or both.
        std::vector<Triangle*> parent(lower->triangles->begin(), lower->triangles->end());
        parent.insert(parent.end(), upper->triangles->begin(), upper->triangles->end());
        std::sort(parent.begin(), parent.end());
        const int n = int(std::unique(parent.begin(), parent.end()) - parent.begin());
        for (TreeNode* child : {lower, upper}) {
            int expected = n / 2 + 1;
            while (expected < child->triangles->length) expected *= 2;
            EXPECT_EQ(child->triangles->capacity, expected);
        }
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

// The compact form (no node objects, an indexed leaf stream) against the tree that keeps its
// nodes beside a copied leaf stream: the same shape figures, the same node boxes in the same
// order, and the same answers (hit, point, normal, material and test count, to the bit), one
// ray at a time and in batches. Scenes: the bunny and floor (a flat floor on the box's face,
// triangles listed by many leaves), the dragon, clusters with a zero-area triangle and a sliver,
// and walls that stay one large leaf (chunk groups); options that change the record layout and
// the chunk skipping, and a build shared among workers.
TEST(CompactForm, ShapeBoxesAndAnswersAreThoseOfTheTreeWithItsNodes) {
    std::mt19937 random(11);
    TreeScene bunny;
    bunny.addDefaultMeshes();
    TreeScene dragon;
    dragon.addDataMesh("dragon.txt", -1);
    TreeScene clusters;
    clusters.addMesh(clusterTriangles(5, random));
    TreeScene walls;   // every triangle spans the box on x: the root stays one leaf of 80
    std::vector<TriangleCorners> wall;
    for (int i = 0; i < 80; ++i) {
        const float y = 0.125f * float(i);
        wall.push_back({Vec3(0, y, 0), Vec3(10, y + 0.1f, 0.5f), Vec3(0, y, 1)});
    }
    walls.addMesh(wall);
    WorkerThreads workers(3);
    struct Case {
        const char* name;
        TreeScene* fixture;
        bool narrowRecords, skipChunks, shared;
    } cases[] = {
        {"bunny", &bunny, true, true, false},          {"bunny, shared build", &bunny, true, true, true},
        {"dragon", &dragon, true, true, false},        {"clusters", &clusters, true, true, false},
        {"clusters, wide tails", &clusters, false, true, false},
        {"walls", &walls, true, true, false},          {"walls, every chunk", &walls, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeOptions options = treeOptions(20, 50);
        options.narrowLeafRecords = c.narrowRecords;
        options.skipMissedChunks = c.skipChunks;
        if (c.shared) {
            options.workers = &workers;
            options.parallelBuildFrom = 0;
        }
        TreeOptions keep = options;
        keep.kd.keepBuildNodes = true;
        Scene& scene = c.fixture->scene;
        const std::unique_ptr<SPTree> compact = makeTree(TreeKind::KD, options, scene.objects, scene.bounds);
        const std::unique_ptr<SPTree> kept = makeTree(TreeKind::KD, keep, scene.objects, scene.bounds);
        ASSERT_TRUE(static_cast<const KdTree&>(*compact).compactForm());
        EXPECT_EQ(compact->root, nullptr);
        ASSERT_NE(kept->root, nullptr);

        const TreeStats a = compact->stats(), b = kept->stats();
        EXPECT_EQ(a.nodes, b.nodes);
        EXPECT_EQ(a.leaves, b.leaves);
        EXPECT_EQ(a.maxDepth, b.maxDepth);
        EXPECT_EQ(a.averageTrianglesPerLeaf, b.averageTrianglesPerLeaf);
        EXPECT_LT(a.bytes, b.bytes);

        for (float deepest : {-1.0f, 0.0f, 2.5f, 1e9f}) {
            std::vector<Box> boxesA, boxesB;
            compact->forEachNodeBox(deepest, [&](const Box& box) { boxesA.push_back(box); });
            kept->forEachNodeBox(deepest, [&](const Box& box) { boxesB.push_back(box); });
            ASSERT_EQ(boxesA.size(), boxesB.size()) << "deepest " << deepest;
            EXPECT_TRUE(boxesA.empty() || std::memcmp(boxesA.data(), boxesB.data(), boxesA.size() * sizeof(Box)) == 0)
                << "deepest " << deepest;
        }
        EXPECT_EQ(int64_t([&] {
                      int64_t n = 0;
                      compact->forEachNodeBox(1e9f, [&](const Box&) { ++n; });
                      return n;
                  }()),
                  a.nodes);

        const std::vector<Ray> rays = probeRays(*kept, random);
        int differences = 0, hits = 0;
        QueryContext contextA, contextB;
        for (const Ray& ray : rays) {
            const TreeAnswer x = askTree(*compact, ray, contextA), y = askTree(*kept, ray, contextB);
            differences += !sameAnswer(x, y);
            hits += x.hit;
        }
        EXPECT_EQ(differences, 0) << "of " << rays.size() << " rays";
        EXPECT_GT(hits, int(rays.size() / 4));
        std::vector<RayAnswer> batchA(rays.size()), batchB(rays.size());
        compact->intersectBatch(rays.data(), rays.size(), batchA.data(), contextA);
        kept->intersectBatch(rays.data(), rays.size(), batchB.data(), contextB);
        int batchDifferences = 0;
        for (size_t i = 0; i < rays.size(); ++i) {
            const RayAnswer& x = batchA[i];
            const RayAnswer& y = batchB[i];
            batchDifferences += x.hit != y.hit || x.tests != y.tests ||
                                (x.hit && (!sameBits(x.point, y.point) || !sameBits(x.normal, y.normal) ||
                                           x.material != y.material));
        }
        EXPECT_EQ(batchDifferences, 0);
    }
}
