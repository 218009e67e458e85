// BVH4: the collapse of the binary BVH into four-wide nodes, its box test, and the nearest-first
// traversal (wide_bvh_traverse.inc).
#include "accel/bvh4.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "accel/bvh.h"
#include "accel/leaf_intersect.h"
#include "accel/leaf_stream.h"
#include "accel/node_memory.h"
#include "accel/ray_box.h"
#include "accel/traversal_record.h"
#include "accel/wide_bvh.h"

#include <emmintrin.h>

static_assert(BVH::kMaxLeafTriangles <= 16, "a leaf's triangle count fits the child link's four bits");

static_assert(kBvh4Leaf == kWideLeaf && kBvh4CountShift == kWideCountShift && kBvh4LineMask == kWideLineMask,
              "the child links as the wide traversal reads them");

namespace bvh4_lanes {
namespace {

// The four boxes in one SSE register per face.
struct BoxRay {
    __m128 originNear[3], originFar[3], inverse[3];
    int nearFace[3], farFace[3];

    explicit BoxRay(const Ray& ray) {
        const FaceRay faces(ray);
        for (int a = 0; a < 3; ++a) {
            originNear[a] = _mm_set1_ps(faces.originNear[a]);
            originFar[a] = _mm_set1_ps(faces.originFar[a]);
            inverse[a] = _mm_set1_ps(faces.inverse[a]);
            nearFace[a] = faces.nearFace[a];
            farFace[a] = faces.farFace[a];
        }
    }

    __attribute__((always_inline)) unsigned enter(const Bvh4Node& node, float tLimit, float* tEnter) const {
        __m128 tNear = _mm_setzero_ps(), tFar = _mm_set1_ps(tLimit);
        for (int a = 0; a < 3; ++a) {
            const __m128 t0 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.face[nearFace[a]]), originNear[a]), inverse[a]);
            const __m128 t1 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.face[farFace[a]]), originFar[a]), inverse[a]);
            tNear = _mm_max_ps(t0, tNear);
            tFar = _mm_min_ps(t1, tFar);
        }
        _mm_store_ps(tEnter, tNear);
        return unsigned(_mm_movemask_ps(_mm_cmple_ps(tNear, tFar))) & ((1u << node.childCount) - 1);
    }
};

#include "accel/wide_bvh_traverse.inc"

}  // namespace
}  // namespace bvh4_lanes

BVH4::BVH4(PtrList<Mesh>* meshes_, Box bounds, const TreeOptions& options_) : SPTree(options_) {
    rootBox = bounds;
    meshes = meshes_;
    childCount = kWidth;
    gatherTriangles();

    const long start = clockMilliseconds();
    build();
    noteBuildTime(start, clockMilliseconds());
}

void BVH4::build() {
    nodes.clear();
    if (triangleCount == 0) return;  // the root stays an empty leaf; every query misses
    BinaryBvh binary;
    // The binary BVH's own prices: with a triangle at 0.2 to 0.5 of a node (leaves of fewer
    // triangles, up to four times the nodes) the default scene rendered no faster here.
    buildBinaryBvh(triangleBlock, uint32_t(triangleCount), options.bvh, BVH::kTriangleCost, binary);
    const std::vector<BvhNode>& tree = binary.nodes;

    size_t leaves = 0, records = 0;
    const std::vector<Box> boxes = bvhQueryBoxes(binary, triangleBlock, rootBox, leaves, records);
    beginLeafCells(leaves, records);

    // A leaf of the binary tree: its TreeNode (for the statistics and the animation, listing its
    // triangles in slots lent by the tree), its leaf cell, and its link.
    nodeMemory().releaseTriangles(*root);
    auto makeLeaf = [&](size_t b, TreeNode* treeNode) -> uint32_t {
        const BvhNode& node = tree[b];
        const uint32_t* ids = binary.order.data() + node.link;
        const int n = int(node.count);
        treeNode->box = binary.tightBoxes[b];
        nodeMemory().lendTriangles(*treeNode, lendListSlots(n), n, n);
        for (int k = 0; k < n; ++k) treeNode->triangles->items[k] = &triangleBlock[ids[k]];
        // Every hit inside the scene box is accepted, as it is in some cell of the other trees.
        const uint32_t line = leafStream->cells[addLeafCell(*treeNode, rootBox)].firstBlock;
        if (line > kBvh4LineMask) throw std::length_error("BVH4: the leaf stream outgrows the child links");
        return kBvh4Leaf | (node.count - 1) << kBvh4CountShift | line;
    };

    const WideCollapseResult shape = collapseBinaryBvh<Bvh4Node, kWidth>(
        binary, boxes, root, nodes, makeLeaf, [this](int children) { return nodeMemory().makeNodeWithoutList(children); },
        [this](TreeNode* treeNode) {
            nodeMemory().freeNode(root);
            root = treeNode;
        });
    finishLeafCells();

    stackEntries = size_t(kWidth - 1) * size_t(shape.deepest + 1) + 1;
    nodeQueryBytes = int64_t(nodes.size() * sizeof(Bvh4Node));
    // The build's counts, which the tree's teardown reads: a node per TreeNode, each triangle
    // listed once.
    commitSplit(shape.treeNodes - 1, 0, 0);
}

template <bool kOcclusion, bool kDistanceOnly>
bool BVH4::query(const Ray& ray, float reachSquared, Vec3& point, Vec3& normal, Material*& material,
                 QueryContext& context) const {
    const WideWalk<Bvh4Node> walk{nodes.data(), leafStream.get(), triangleBlock, rootBox, stackEntries, uint32_t(nodes.size())};
    if (!kDistanceOnly && context.recording) {
        return bvh4_lanes::traverse<kOcclusion, true>(walk, ray, reachSquared, point, normal, material, context);
    }
    return bvh4_lanes::traverse<kOcclusion, false, kDistanceOnly>(walk, ray, reachSquared, point, normal, material,
                                                                  context);
}

bool BVH4::intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material, QueryContext& context) const {
    ++context.currentRayId;
    if (nodes.empty()) return false;
    return query<false>(ray, 0, point, normal, material, context);
}

bool BVH4::occluded(const Ray& ray, float reachSquared, QueryContext& context) const {
    ++context.currentRayId;
    if (nodes.empty()) return false;
    Vec3 point, normal;
    Material* material = nullptr;
    return query<true>(ray, reachSquared, point, normal, material, context);
}

bool BVH4::nearestHit(const Ray& ray, float tMax, QueryContext& context) const {
    // A recorded query takes intersect's path, which records its steps.
    if (context.recording || std::isnan(tMax)) return SPTree::nearestHit(ray, tMax, context);
    ++context.currentRayId;
    if (nodes.empty()) return false;
    Vec3 point, normal;
    Material* material = nullptr;
    return query<false, true>(ray, tMax, point, normal, material, context);
}
