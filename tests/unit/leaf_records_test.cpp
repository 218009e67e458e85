// Leaves store the triangles left over after their whole records of four in a narrower record
// (one or two lanes). Trees built with and without the narrow records must answer every ray
// alike, bit for bit: hit, point, normal, material and test count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "accel/leaf_stream.h"
#include "accel/node_memory.h"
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

// The BVHs' leaf streams make each triangle's lanes as its leaf's records are written (begin's
// listedOnce) instead of first into an array of them: the lines and cells must be the same, byte
// for byte, for leaves of every length (whole records, narrow tails, chunk groups), flat triangles
// inside and outside the cell box, and a triangle of no area.
TEST(LeafRecords, LanesMadeAsWrittenEqualLanesMadeAhead) {
    std::mt19937 random(27);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    std::vector<Triangle> triangles(80);
    for (size_t i = 0; i < triangles.size(); ++i) {
        Triangle& t = triangles[i];
        for (Vec3& v : t.vertex) v = Vec3(coordinate(random), coordinate(random), coordinate(random));
        if (i % 9 == 0) {
            // Flat in z, at 0.5 (inside the cell box) or 3 (outside it)
            for (Vec3& v : t.vertex) v.z = i % 18 == 0 ? 0.5f : 3.0f;
        }
        if (i == 40) t.vertex[2] = t.vertex[1] = t.vertex[0];   // no area: a NaN normal
        const Vec3 n = cross(t.vertex[1] - t.vertex[0], t.vertex[2] - t.vertex[1]);
        t.normal = n / length(n);
    }
    const int lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 19};   // 80 triangles in all
    std::vector<Triangle*> listed;
    for (Triangle& t : triangles) listed.push_back(&t);
    std::shuffle(listed.begin(), listed.end(), random);
    const Box cellBox{Vec3(-2, -2, -2), Vec3(2, 2, 2)};

    TreeOptions options;
    NodeMemory memory;
    LeafStream ahead, asWritten;
    for (LeafStream* stream : {&ahead, &asWritten}) {
        stream->begin(triangles.data(), int(triangles.size()), 11, 40, options, false, stream == &asWritten);
        size_t next = 0;
        for (int count : lengths) {
            TreeNode* leaf = memory.makeNodeWithoutList(2);
            leaf->box = cellBox;
            memory.lendTriangles(*leaf, listed.data() + next, count, count);
            stream->addCell(*leaf, triangles.data(), cellBox);
            memory.freeNode(leaf);
            next += size_t(count);
        }
        ASSERT_EQ(next, triangles.size());
        stream->finish();
    }
    ASSERT_EQ(ahead.cells.size(), asWritten.cells.size());
    for (size_t i = 0; i < ahead.cells.size(); ++i) {
        EXPECT_EQ(ahead.cells[i].firstBlock, asWritten.cells[i].firstBlock) << "cell " << i;
        EXPECT_EQ(ahead.cells[i].count, asWritten.cells[i].count) << "cell " << i;
    }
    ASSERT_EQ(ahead.blocks.size(), asWritten.blocks.size());
    for (size_t i = 0; i < ahead.blocks.size(); ++i) {
        EXPECT_EQ(std::memcmp(ahead.blocks[i].word, asWritten.blocks[i].word, sizeof(LeafBlock)), 0) << "line " << i;
    }
}
