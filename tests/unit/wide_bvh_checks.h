// What the wide BVHs' tests share: random rays and points, a node slot's box, the scenes they
// are checked on (the default one, with the dragon, with a field of slivers) and the rays that
// cross-check one tree's answers against another's.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "accel/bvh8.h"
#include "tree_scene.h"

namespace wide_bvh_checks {

inline std::unique_ptr<SPTree> buildKind(TreeKind kind, Scene& scene) {
    return makeTree(kind, TreeOptions(), scene.objects, scene.bounds);
}

// A wide tree as each of its box tests: BVH4's one, and BVH8's SSE one and its AVX2 and AVX-512
// ones where the processor has them.
struct WideCase {
    const char* name;
    TreeKind kind;
    BVH8::BoxLanes lanes;                   // the eight-wide BVH's box test
};

inline std::vector<WideCase> wideCases() {
    std::vector<WideCase> cases{{"BVH4", TreeKind::BVH4, BVH8::BoxLanes::Sse},
                                {"BVH8 SSE", TreeKind::BVH8, BVH8::BoxLanes::Sse}};
    if (BVH8::avx2Supported()) cases.push_back({"BVH8 AVX2", TreeKind::BVH8, BVH8::BoxLanes::Avx2});
    if (BVH8::avx512Supported()) cases.push_back({"BVH8 AVX-512", TreeKind::BVH8, BVH8::BoxLanes::Avx512});
    return cases;
}

inline std::unique_ptr<SPTree> buildWideCase(const WideCase& c, Scene& scene, const TreeOptions& options = TreeOptions()) {
    std::unique_ptr<SPTree> tree = makeTree(c.kind, options, scene.objects, scene.bounds);
    if (auto* eight = dynamic_cast<BVH8*>(tree.get())) eight->useBoxLanes(c.lanes);
    return tree;
}

inline Vec3 randomUnit(std::mt19937& random) {
    std::normal_distribution<float> gauss;
    return normalize(Vec3(gauss(random), gauss(random), gauss(random)));
}

inline Vec3 randomPointIn(const Box& box, std::mt19937& random) {
    std::uniform_real_distribution<float> unit(0, 1);
    return Vec3(box.min.x + unit(random) * (box.max.x - box.min.x), box.min.y + unit(random) * (box.max.y - box.min.y),
                box.min.z + unit(random) * (box.max.z - box.min.z));
}

inline bool contains(const Box& outer, const Box& inner) {
    for (int a = 0; a < 3; ++a) {
        if (!(outer.min[a] <= inner.min[a] && inner.max[a] <= outer.max[a])) return false;
    }
    return true;
}

// Slot k's box of a wide node (Bvh4Node or Bvh8Node).
template <typename WideNode>
Box childBox(const WideNode& node, int k) {
    return Box{Vec3(node.face[0][k], node.face[2][k], node.face[4][k]),
               Vec3(node.face[1][k], node.face[3][k], node.face[5][k])};
}

inline std::string describe(const Ray& ray) {
    return "ray (" + std::to_string(ray.origin.x) + ", " + std::to_string(ray.origin.y) + ", " +
           std::to_string(ray.origin.z) + ") dir (" + std::to_string(ray.direction.x) + ", " +
           std::to_string(ray.direction.y) + ", " + std::to_string(ray.direction.z) + ")";
}

// The default scene, with the dragon or with a field of slivers.
struct SceneCase {
    const char* name;
    bool dragon;
    bool slivers;
};
inline constexpr SceneCase kScenes[] = {
    {"default scene", false, false}, {"dragon added", true, false}, {"slivers", false, true}};

inline void addScene(TreeScene& fixture, const SceneCase& c, std::mt19937& random) {
    fixture.addDefaultMeshes();
    if (c.dragon) fixture.addDataMesh("dragon.txt", -1);
    if (!c.slivers) return;
    std::uniform_real_distribution<float> coordinate(-3, 3);
    std::vector<TriangleCorners> slivers;
    for (int i = 0; i < 300; ++i) {
        const Vec3 a(coordinate(random), coordinate(random) * 0.2f + 1, coordinate(random));
        const Vec3 along = randomUnit(random) * 2.0f;
        const Vec3 across = randomUnit(random) * (i % 3 == 0 ? 1e-4f : 2e-3f);
        slivers.push_back({a, a + along, a + along * 0.5f + across});
    }
    fixture.addMesh(slivers);
}

// Rays from around the scene box, from inside it, from the surfaces that those hit in
// `reference` (off them as shading leaves them and right on them; the points hit into
// surfacePoints), and from the faces of `shape`'s node boxes, in random directions and along the
// other axes (in the face's plane: a zero direction component).
inline std::vector<Ray> crossCheckRays(const SPTree& reference, const SPTree& shape, const Box& box,
                                       std::mt19937& random, std::vector<Vec3>* surfacePoints = nullptr) {
    const Vec3 centre = (box.min + box.max) * 0.5f;
    const float radius = length(box.max - box.min);
    std::vector<Ray> rays;
    for (int i = 0; i < 2000; ++i) {
        const Vec3 origin = centre + randomUnit(random) * radius;
        rays.push_back(Ray{origin, normalize(randomPointIn(box, random) - origin)});
    }
    for (int i = 0; i < 2000; ++i) rays.push_back(Ray{randomPointIn(box, random), randomUnit(random)});
    const size_t firstRays = rays.size();
    for (size_t i = 0; i < firstRays; ++i) {
        const TreeAnswer hit = askTree(reference, rays[i]);
        if (!hit.hit) continue;
        if (surfacePoints != nullptr) surfacePoints->push_back(hit.point);
        rays.push_back(Ray{hit.point + hit.normal * 0.01f, randomUnit(random)});
        rays.push_back(Ray{hit.point, randomUnit(random)});
    }
    std::vector<const TreeNode*> nodes{shape.root};
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i]->isLeaf()) nodes.insert(nodes.end(), nodes[i]->children, nodes[i]->children + nodes[i]->childCount);
    }
    for (int i = 0; i < 3000; ++i) {
        const TreeNode* node = nodes[random() % nodes.size()];
        Vec3 origin = randomPointIn(node->box, random);
        const int axis = int(random() % 3);
        origin[axis] = random() % 2 ? node->box.max[axis] : node->box.min[axis];
        Vec3 direction = randomUnit(random);
        if (i % 3 == 2) {
            direction = Vec3();
            direction[(axis + 1 + int(random() % 2)) % 3] = random() % 2 ? 1.0f : -1.0f;
        }
        rays.push_back(Ray{origin, direction});
    }
    return rays;
}

// The node visits, box tests and leaf triangles that a query which hits nothing makes in a wide
// tree when it enters exactly the nodes whose boxes hold (x, z): walked over the tree's shape.
struct ShapeWalk {
    int32_t visits = 0, boxes = 0, tests = 0;
};
inline ShapeWalk walkShapeAt(const SPTree& tree, float x, float z) {
    ShapeWalk walk;
    std::vector<const TreeNode*> pending{tree.root};
    while (!pending.empty()) {
        const TreeNode* node = pending.back();
        pending.pop_back();
        ++walk.visits;
        if (node->isLeaf()) {
            walk.tests += node->triangles->length;
            continue;
        }
        walk.boxes += node->childCount;
        for (int k = 0; k < node->childCount; ++k) {
            const Box& b = node->children[k]->box;
            if (b.min.x <= x && x <= b.max.x && b.min.z <= z && z <= b.max.z) pending.push_back(node->children[k]);
        }
    }
    return walk;
}

// The construction animation draws the node boxes level by level: level n adds the nodes n
// steps below the root, and the last level every node of the shape.
inline void expectNodeBoxesLevelByLevel(const SPTree& tree) {
    const TreeStats stats = tree.stats();
    std::vector<int64_t> perLevel;
    std::vector<const TreeNode*> level{tree.root};
    while (!level.empty()) {
        perLevel.push_back(int64_t(level.size()));
        std::vector<const TreeNode*> next;
        for (const TreeNode* node : level) {
            if (!node->isLeaf()) next.insert(next.end(), node->children, node->children + node->childCount);
        }
        level = next;
    }
    ASSERT_EQ(int(perLevel.size()), stats.maxDepth + 1);
    int64_t expected = 0;
    for (int depth = 0; depth <= stats.maxDepth; ++depth) {
        expected += perLevel[size_t(depth)];
        int64_t drawn = 0;
        tree.forEachNodeBox(float(depth), [&drawn](const Box&) { ++drawn; });
        EXPECT_EQ(drawn, expected) << "level " << depth;
    }
    EXPECT_EQ(expected, stats.nodes);
    EXPECT_EQ(perLevel[1], tree.root->childCount);
}

}  // namespace wide_bvh_checks
