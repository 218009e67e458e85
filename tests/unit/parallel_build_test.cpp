// Tree builds (cost-driven, median-split, octree) with their subtrees shared out among workers: for 2 and 5 threads the very tree of
// one thread, node for node (boxes, planes and lists to the bit, list capacities), with the
// same answers and test counts, also where a build stops at the size limits. The
// ThreadSanitizer build (unit_thread_sanitized) runs these on the small scenes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "accel/tree_kinds.h"
#include "core/console.h"
#include "core/worker_threads.h"
#include "tree_scene.h"

namespace {

bool sameBox(const Box& a, const Box& b) { return std::memcmp(&a, &b, sizeof(Box)) == 0; }

// The first difference between two trees walked side by side, or "" when they are the same node
// for node.
std::string firstDifference(const SPTree& a, const SPTree& b) {
    std::vector<std::pair<const TreeNode*, const TreeNode*>> pending{{a.root, b.root}};
    int64_t visited = 0;
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        const std::string where = "node " + std::to_string(visited++) + " (depth first)";
        if (!sameBox(x->box, y->box)) return where + ": boxes differ";
        if (x->isLeaf() != y->isLeaf()) return where + ": leaf in one tree only";
        if (x->childCount != y->childCount) return where + ": child counts differ";
        if (x->isLeaf()) {
            if ((x->triangles == nullptr) != (y->triangles == nullptr)) return where + ": list in one tree only";
            if (x->triangles == nullptr) continue;
            if (x->triangles->length != y->triangles->length) return where + ": list lengths differ";
            if (x->triangles->capacity != y->triangles->capacity) return where + ": list capacities differ";
            for (int i = 0; i < x->triangles->length; ++i) {
                if (x->triangles->items[i] - a.allTriangles[0] != y->triangles->items[i] - b.allTriangles[0]) {
                    return where + ": list entry " + std::to_string(i) + " differs";
                }
            }
            continue;
        }
        if (std::memcmp(&x->split, &y->split, sizeof(float)) != 0) return where + ": split planes differ";
        for (int k = x->childCount - 1; k >= 0; --k) pending.push_back({x->children[k], y->children[k]});
    }
    return "";
}

struct BuildCase {
    const char* name;
    TreeScene* fixture;
    TreeKind kind;
    int maxDepth, leafSize;
    int64_t nodeLimit = TreeOptions::kMaxNodes;
    int64_t referenceLimit = TreeOptions::kMaxTriangleReferences;
    bool stopsAtLimit = false;
};

// Builds the case with `workers` (null: one thread) and returns the tree and its console lines.
std::unique_ptr<SPTree> build(const BuildCase& c, WorkerThreads* workers, std::string& console) {
    TreeOptions options = treeOptions(c.maxDepth, c.leafSize);
    options.nodeLimit = c.nodeLimit;
    options.referenceLimit = c.referenceLimit;
    options.nodesPerTriangle = options.referencesPerTriangle = 0;
    options.kd.keepBuildNodes = true;   // compared node for node
    options.workers = workers;
    options.parallelBuildFrom = 0;   // the small scenes too
    std::ostringstream lines;
    setConsole(&lines);
    std::unique_ptr<SPTree> tree = makeTree(c.kind, options, c.fixture->scene.objects, c.fixture->scene.bounds);
    setConsole(nullptr);
    // The seconds of the build line vary.
    console = lines.str();
    const size_t seconds = console.find(" is built in ");
    if (seconds != std::string::npos) console.erase(seconds + 13, console.find('\n', seconds) - (seconds + 13));
    return tree;
}

void expectSameTree(const BuildCase& c, int threadCounts) {
    std::string onOne;
    const std::unique_ptr<SPTree> expected = build(c, nullptr, onOne);
    const TreeStats shape = expected->stats();
    EXPECT_GT(shape.leaves, 8) << "the build must split";
    EXPECT_EQ(expected->reachedSizeLimit(), c.stopsAtLimit);
    std::mt19937 random(5);
    std::vector<Ray> rays = probeRays(*expected, random);
    // A spread of some thousands is enough to meet every part of the query form.
    const size_t step = rays.size() / 4000 + 1;
    for (size_t i = 0; i * step < rays.size(); ++i) rays[i] = rays[i * step];
    rays.resize((rays.size() + step - 1) / step);
    for (int threads : {2, 5}) {
        if (threads > threadCounts) break;
        SCOPED_TRACE(std::to_string(threads) + " threads");
        WorkerThreads workers(threads);
        std::string console;
        const std::unique_ptr<SPTree> tree = build(c, &workers, console);
        // Shared out, unless the limits stop the build: then it is made on one thread.
        EXPECT_EQ(tree->buildThreads, c.stopsAtLimit ? 1 : threads);
        EXPECT_EQ(firstDifference(*expected, *tree), "");
        const TreeStats stats = tree->stats();
        EXPECT_EQ(stats.nodes, shape.nodes);
        EXPECT_EQ(stats.leaves, shape.leaves);
        EXPECT_EQ(stats.maxDepth, shape.maxDepth);
        EXPECT_EQ(stats.bytes, shape.bytes);
        EXPECT_EQ(tree->reachedSizeLimit(), expected->reachedSizeLimit());
        EXPECT_EQ(console, onOne);
        // The query form made from the nodes answers as the one made on the way.
        int differing = 0;
        for (const Ray& ray : rays) differing += !sameAnswer(askTree(*expected, ray), askTree(*tree, ray));
        EXPECT_EQ(differing, 0) << "of " << rays.size() << " rays";
    }
}

}  // namespace

TEST(ParallelBuild, SmallScenesGiveTheOneThreadTreeNodeForNode) {
    std::mt19937 random(11);
    TreeScene clusters;
    clusters.addMesh(clusterTriangles(24, random));
    const BuildCase cases[] = {
        {"kD", &clusters, TreeKind::KD, 20, 50},
        {"kD, threshold 1", &clusters, TreeKind::KD, 20, 1},
        // Stopped by the limits: the one-thread build decides where.
        {"BSP(20, 8)", &clusters, TreeKind::BSP, 20, 8},
        {"OcTree(5, 8)", &clusters, TreeKind::Oc, 5, 8},
        {"kD, node limit", &clusters, TreeKind::KD, 20, 1, 301, TreeOptions::kMaxTriangleReferences, true},
        {"BSP, node limit", &clusters, TreeKind::BSP, 30, 0, 501, TreeOptions::kMaxTriangleReferences, true},
        {"OcTree, reference limit", &clusters, TreeKind::Oc, 10, 1, TreeOptions::kMaxNodes, 3000, true},
        {"kD, reference limit", &clusters, TreeKind::KD, 20, 1, TreeOptions::kMaxNodes, 1600, true},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameTree(c, 5);
    }
}

#if !defined(TOLVANNE_THREAD_SANITIZED)
// The shipped meshes (too slow for the ThreadSanitizer build).
TEST(ParallelBuild, ShippedScenesGiveTheOneThreadTreeNodeForNode) {
    TreeScene defaultScene;
    defaultScene.addDefaultMeshes();
    TreeScene withDragon;
    withDragon.addDefaultMeshes();
    withDragon.addDataMesh("dragon.txt", -1);
    const BuildCase cases[] = {
        {"default scene, kD", &defaultScene, TreeKind::KD, 20, 50},
        {"with the dragon, kD", &withDragon, TreeKind::KD, 20, 50},
        {"default scene, BSP(20, 50)", &defaultScene, TreeKind::BSP, 20, 50},
        {"with the dragon, OcTree(20, 50)", &withDragon, TreeKind::Oc, 20, 50},
        {"default scene, kD, node limit", &defaultScene, TreeKind::KD, 20, 50, 3001,
         TreeOptions::kMaxTriangleReferences, true},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameTree(c, 5);
    }
}
#endif
