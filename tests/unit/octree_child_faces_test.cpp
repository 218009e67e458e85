// The octree's child test from shared face planes against the plain test of every child box:
// on many rays (outside and inside the scene box, along the axes, through node corners, edges
// and centres) both must give the very same answers, bit for bit, and the same test counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>

#include "tree_scene.h"

namespace {

// Every face coordinate of the tree's nodes, per axis, down to `depth` levels.
void collectPlanes(const TreeNode* node, int depth, std::set<float> planes[3]) {
    for (int a = 0; a < 3; ++a) {
        planes[a].insert(node->box.min[a]);
        planes[a].insert(node->box.max[a]);
    }
    if (depth == 0 || node->isLeaf()) return;
    for (int k = 0; k < node->childCount; ++k) collectPlanes(node->children[k], depth - 1, planes);
}

// Rays of every kind the traversal meets, from a fixed seed.
std::vector<Ray> probeRays(const SPTree& tree, int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    std::normal_distribution<float> gauss;
    const Box box = tree.root->box;
    const Vec3 centre = (box.min + box.max) * 0.5f;
    const Vec3 extent = box.max - box.min;
    std::set<float> planeSets[3];
    collectPlanes(tree.root, 4, planeSets);
    std::vector<float> planes[3];
    for (int a = 0; a < 3; ++a) planes[a].assign(planeSets[a].begin(), planeSets[a].end());

    auto inside = [&] {
        return Vec3(box.min.x + unit(random) * extent.x, box.min.y + unit(random) * extent.y,
                    box.min.z + unit(random) * extent.z);
    };
    auto outside = [&] { return centre + normalize(Vec3(gauss(random), gauss(random), gauss(random))) * length(extent); };
    // A point made of node face coordinates: a node corner, or on an edge or face with some
    // coordinates random.
    auto onPlanes = [&] {
        Vec3 p = inside();
        for (int a = 0; a < 3; ++a) {
            if (random() % 4 != 0) p[a] = planes[a][random() % planes[a].size()];
        }
        return p;
    };
    auto axisDirection = [&] {
        Vec3 d(0, 0, 0);
        d[int(random() % 3)] = random() % 2 ? 1.0f : -1.0f;
        return d;
    };
    // Two or three of ±1, ±0: along a face diagonal or a space diagonal, with signed zeros.
    auto diagonalDirection = [&] {
        Vec3 d;
        for (int a = 0; a < 3; ++a) {
            const unsigned pick = random() % 4;
            d[a] = pick == 0 ? 1.0f : pick == 1 ? -1.0f : pick == 2 ? 0.0f : -0.0f;
        }
        if (d.x == 0 && d.y == 0 && d.z == 0) d.x = 1;
        return d;
    };

    std::vector<Ray> rays;
    for (int i = 0; i < count; ++i) {
        Ray ray;
        switch (i % 8) {
        case 0: ray.origin = outside(); ray.direction = normalize(inside() - ray.origin); break;
        case 1: ray.origin = inside(); ray.direction = normalize(Vec3(gauss(random), gauss(random), gauss(random))); break;
        case 2: ray.origin = onPlanes(); ray.direction = axisDirection(); break;
        case 3: ray.origin = outside(); ray.direction = onPlanes() - ray.origin; break;  // not unit
        case 4: ray.origin = onPlanes(); ray.direction = diagonalDirection(); break;
        case 5: ray.origin = inside(); ray.direction = onPlanes() - ray.origin; break;
        case 6: ray.origin = centre; ray.direction = i % 16 == 6 ? diagonalDirection() : inside() - centre; break;
        default: {
            // From outside the box along an axis, through node faces and edges.
            ray.origin = onPlanes();
            const int a = int(random() % 3);
            const bool up = random() % 2;
            ray.origin[a] = up ? box.min[a] - 1 : box.max[a] + 1;
            ray.direction = Vec3(0, 0, 0);
            ray.direction[a] = up ? 1.0f : -1.0f;
            break;
        }
        }
        rays.push_back(ray);
    }
    return rays;
}

// Queries every ray with the shared-plane child test and then with the per-child box test, in
// two builds of the same tree.
void expectSameAnswers(const SPTree& shared, const SPTree& perChild, const std::vector<Ray>& rays) {
    int mismatches = 0, hits = 0;
    std::string first;
    QueryContext context;
    for (size_t i = 0; i < rays.size(); ++i) {
        const TreeAnswer fast = askTree(shared, rays[i], context);
        const TreeAnswer plain = askTree(perChild, rays[i], context);
        hits += plain.hit;
        if (sameAnswer(fast, plain)) continue;
        if (mismatches++ == 0) {
            const Ray& r = rays[i];
            first = "ray " + std::to_string(i) + " origin (" + std::to_string(r.origin.x) + ", " +
                    std::to_string(r.origin.y) + ", " + std::to_string(r.origin.z) + ") direction (" +
                    std::to_string(r.direction.x) + ", " + std::to_string(r.direction.y) + ", " +
                    std::to_string(r.direction.z) + "): hit " + std::to_string(fast.hit) + " vs " +
                    std::to_string(plain.hit) + ", tests " + std::to_string(fast.tests) + " vs " +
                    std::to_string(plain.tests);
        }
    }
    EXPECT_EQ(mismatches, 0) << first;
    // The rays must exercise the trees, not just miss them.
    EXPECT_GT(hits, int(rays.size()) / 10);
}

struct ShapeCase {
    const char* name;
    int maxDepth;
    int leafSize;
};

// The scene's octree of that shape, testing a node's children from its shared faces or box by box.
std::unique_ptr<SPTree> octree(const ShapeCase& shape, Scene& scene, bool shareChildFaces) {
    TreeOptions options = treeOptions(shape.maxDepth, shape.leafSize);
    options.oc.shareChildFaces = shareChildFaces;
    return makeTree(TreeKind::Oc, options, scene.objects, scene.bounds);
}

const ShapeCase kShapes[] = {{"Oc(20,50)", 20, 50}, {"Oc(6,4)", 6, 4}, {"Oc(3,0)", 3, 0}, {"Oc(1,1)", 1, 1}};

}  // namespace

TEST(OcTreeChildFaces, DefaultSceneSameAnswersAsPerChildBoxes) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    for (const ShapeCase& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const std::unique_ptr<SPTree> shared = octree(shape, fixture.scene, true);
        expectSameAnswers(*shared, *octree(shape, fixture.scene, false), probeRays(*shared, 6000, 11));
    }
}

// Small scenes whose triangles lie on the octant planes, cross the centre, or fill a box with
// one coordinate at zero (signed zeros in the face distances).
TEST(OcTreeChildFaces, SmallScenesSameAnswersAsPerChildBoxes) {
    struct SceneCase {
        const char* name;
        std::vector<TriangleCorners> triangles;
    } scenes[] = {
        {"on the centre planes",
         {{Vec3(0, 0, 1), Vec3(2, 0, 1), Vec3(0, 2, 1)},
          {Vec3(1, 0, 0), Vec3(1, 2, 0), Vec3(1, 0, 2)},
          {Vec3(0, 1, 0), Vec3(0, 1, 2), Vec3(2, 1, 2)}}},
        {"through the centre",
         {{Vec3(0.2f, 0.3f, 0.1f), Vec3(1.8f, 1.7f, 1.9f), Vec3(0.1f, 1.9f, 1.0f)},
          {Vec3(1, 1, 1), Vec3(1.9f, 0.2f, 1.1f), Vec3(0.3f, 0.4f, 1.8f)}}},
        {"box at the origin",
         {{Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 4, 0)},
          {Vec3(0, 0, 0), Vec3(0, 0, 4), Vec3(4, 0, 0)},
          {Vec3(4, 4, 4), Vec3(0, 4, 4), Vec3(4, 0, 4)},
          {Vec3(1, 3, 2), Vec3(3, 1, 2), Vec3(2, 2, 0.5f)}}},
        {"flat sheet", {{Vec3(-1, 0, -1), Vec3(1, 0, -1), Vec3(-1, 0, 1)}, {Vec3(1, 0, 1), Vec3(1, 0, -1), Vec3(-1, 0, 1)}}},
    };
    for (SceneCase& sceneCase : scenes) {
        TreeScene fixture;
        fixture.addMesh(sceneCase.triangles);
        for (const ShapeCase& shape : kShapes) {
            SCOPED_TRACE(std::string(sceneCase.name) + " " + shape.name);
            const std::unique_ptr<SPTree> shared = octree(shape, fixture.scene, true);
            expectSameAnswers(*shared, *octree(shape, fixture.scene, false), probeRays(*shared, 4000, 5));
        }
    }
}
