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

SPTree* build(const TreeCase& c, Scene& scene, bool narrow) {
    struct Restore {
        ~Restore() { SPTree::narrowLeafRecords = true; }
    } restore;
    SPTree::narrowLeafRecords = narrow;
    switch (c.kind) {
    case 0: return new BSPTree(c.maxDepth, scene, scene.bounds, c.leafSize, false, 0.001f);
    case 1: return new BSPTree(c.maxDepth, scene, scene.bounds, c.leafSize, true, 0.001f);
    default: return new OcTree(c.maxDepth, scene, scene.bounds, c.leafSize);
    }
}

// Clusters of `perCluster` small triangles at the points of a 4 x 4 x 4 grid, so that leaves of
// that many triangles (and fewer, where a build splits a cluster) are common. Each cluster has a
// twin of its first triangle one hair further along z (nearly equal distances), and the scene
// has a zero-area triangle (NaN normal) and a sliver.
std::vector<TriangleCorners> clusters(int perCluster, std::mt19937& random) {
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
    std::vector<TriangleCorners> triangles;
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 4; ++y) {
            for (int z = 0; z < 4; ++z) {
                const Vec3 centre(float(x) * 2, float(y) * 2, float(z) * 2);
                for (int k = 0; k < perCluster; ++k) {
                    const Vec3 a = centre + Vec3(jitter(random), jitter(random), jitter(random));
                    triangles.push_back({a, a + Vec3(0.4f, jitter(random) * 0.2f, 0.1f),
                                         a + Vec3(jitter(random) * 0.2f, 0.4f, -0.1f)});
                }
                if ((x + y + z) % 3 == 0) {
                    TriangleCorners twin = triangles[triangles.size() - size_t(perCluster)];
                    for (Vec3& corner : twin) corner.z += 1e-6f;
                    triangles.push_back(twin);
                }
            }
        }
    }
    triangles.push_back({Vec3(1, 1, 1), Vec3(2, 2, 2), Vec3(3, 3, 3)});          // zero area
    triangles.push_back({Vec3(0, 3, 3), Vec3(6, 3.0001f, 3), Vec3(3, 3, 3.00001f)});  // sliver
    return triangles;
}

std::vector<Ray> rays(const SPTree& tree, std::mt19937& random) {
    std::normal_distribution<float> gauss;
    std::uniform_real_distribution<float> unit(0, 1);
    const Box& box = tree.rootBox;
    const Vec3 centre = (box.min + box.max) * 0.5f;
    const float radius = length(box.max - box.min);
    std::vector<Ray> out;
    // At every triangle's centroid and first corner, from outside and from inside the scene.
    for (int i = 0; i < tree.triangleCount; ++i) {
        const Triangle& t = *tree.allTriangles[i];
        const Vec3 targets[2] = {(t.vertex[0] + t.vertex[1] + t.vertex[2]) * (1.0f / 3), t.vertex[0]};
        for (const Vec3& target : targets) {
            const Vec3 away = normalize(Vec3(gauss(random), gauss(random), gauss(random)));
            const Vec3 origin = i % 2 == 0 ? centre + away * radius : target + away * 0.7f;
            out.push_back(Ray{origin, normalize(target - origin)});
        }
    }
    // Axis-parallel rays (zero direction components) through the grid.
    for (int i = 0; i < 200; ++i) {
        const int axis = i % 3;
        Vec3 origin(box.min.x + unit(random) * (box.max.x - box.min.x), box.min.y + unit(random) * (box.max.y - box.min.y),
                    box.min.z + unit(random) * (box.max.z - box.min.z));
        Vec3 direction;
        direction[axis] = i % 2 ? 1.0f : -1.0f;
        origin[axis] = i % 2 ? box.min[axis] - 1 : box.max[axis] + 1;
        out.push_back(Ray{origin, direction});
    }
    return out;
}

}  // namespace

TEST(LeafRecords, NarrowRecordsAnswerAsWideOnes) {
    const TreeCase kinds[] = {
        {"BSP(20,leaf+1)", 0, 20, 0}, {"kD", 1, 20, 50}, {"Oc(8,leaf+1)", 2, 8, 0},
    };
    for (int perCluster : {1, 2, 3, 5}) {
        std::mt19937 random(unsigned(40 + perCluster));
        TreeScene fixture;
        fixture.addMesh(clusters(perCluster, random));
        for (TreeCase kind : kinds) {
            // A node of fewer triangles than leafSize stays a leaf: leaves of up to perCluster.
            if (kind.leafSize == 0) kind.leafSize = perCluster + 1;
            SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(perCluster) + " per cluster");
            std::unique_ptr<SPTree> narrow(build(kind, fixture.scene, true));
            std::unique_ptr<SPTree> wide(build(kind, fixture.scene, false));
            // The narrow tree's leaf data is smaller (1 and 2 triangle leaves are common).
            if (perCluster <= 2) {
                EXPECT_LT(narrow->stats().bytes, wide->stats().bytes);
            }
            int differences = 0, hits = 0;
            std::string first;
            const std::vector<Ray> probes = rays(*narrow, random);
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
