// Leaves store the triangles left over after their whole records of four in a narrower record
// (one or two lanes). Trees built with and without the narrow records must answer every ray
// alike, bit for bit: hit, point, normal, material and test count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "tree_scene.h"

namespace {

std::unique_ptr<SPTree> build(const TreeCase& c, Scene& scene, bool narrow, bool keepNodes) {
    TreeOptions options;
    options.narrowLeafRecords = narrow;
    options.kd.keepBuildNodes = keepNodes;
    options.kd.splitCostFactor = 0.001f;   // a kD-tree of small leaves
    return buildTree(c, scene, options);
}

}  // namespace

TEST(LeafRecords, NarrowRecordsAnswerAsWideOnes) {
    const TreeCase kinds[] = {
        {"BSP(20,leaf+1)", TreeKind::BSP, 20, 0}, {"kD", TreeKind::KD, 20, 50}, {"Oc(8,leaf+1)", TreeKind::Oc, 8, 0},
        {"BVH", TreeKind::BVH, 0, 1}, {"BVH4", TreeKind::BVH4, 0, 1},
        {"BVH8", TreeKind::BVH8, 0, 1}, {"kD, kept nodes", TreeKind::KD, 20, 50},
    };
    for (int perCluster : {1, 2, 3, 5}) {
        std::mt19937 random(unsigned(40 + perCluster));
        TreeScene fixture;
        fixture.addMesh(clusterTriangles(perCluster, random));
        for (TreeCase kind : kinds) {
            // A node of fewer triangles than leafSize stays a leaf: leaves of up to perCluster.
            if (kind.leafSize == 0) kind.leafSize = perCluster + 1;
            SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(perCluster) + " per cluster");
            // The kD-tree's compact form puts its records together when it tests them (of either
            // width, from the same lines); the one that keeps its nodes copies them.
            const bool keepNodes = std::string(kind.name) == "kD, kept nodes";
            std::unique_ptr<SPTree> narrow = build(kind, fixture.scene, true, keepNodes);
            std::unique_ptr<SPTree> wide = build(kind, fixture.scene, false, keepNodes);
            // The narrow tree's leaf data is smaller (1 and 2 triangle leaves are common).
            if (perCluster <= 2 && std::string(kind.name) != "kD") {
                EXPECT_LT(narrow->stats().bytes, wide->stats().bytes);
            }
            int differences = 0, hits = 0;
            std::string first;
            const std::vector<Ray> probes = probeRays(*narrow, random);
            for (const Ray& ray : probes) {
                const TreeAnswer a = askTree(*narrow, ray), b = askTree(*wide, ray);
                hits += a.hit;
                if (!sameAnswer(a, b) && differences++ == 0) {
                    first = "hit " + std::to_string(a.hit) + " vs " + std::to_string(b.hit) + ", tests " +
                            std::to_string(a.tests) + " vs " + std::to_string(b.tests);
                }
            }
            EXPECT_EQ(differences, 0) << first;
            EXPECT_GT(hits, int(probes.size()) / 4);
        }
    }
}
