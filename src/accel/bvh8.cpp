// BVH8: the collapse of the binary BVH into eight-wide nodes, its two box tests (SSE and AVX2)
// and the nearest-first traversal, compiled once for each.
#include "accel/bvh8.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "accel/bvh.h"
#include "accel/leaf_intersect.h"
#include "accel/leaf_stream.h"
#include "accel/node_memory.h"
#include "accel/ray_box.h"
#include "accel/traversal_record.h"

#include <immintrin.h>

static_assert(BVH::kMaxLeafTriangles <= 16, "a leaf's triangle count fits the child link's four bits");

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// What a query reads of the tree.
struct Walk {
    const Bvh8Node* nodes;
    const LeafStream* stream;
    const Triangle* triangles;
    Box sceneBox;
    size_t stackEntries;
    uint32_t nodeCount;
};

// A node or leaf as a recorded step numbers it: a node by its index, a leaf after every node, by
// its first leaf stream line.
uint32_t recordedNumber(const Walk& walk, uint32_t link) {
    return (link & kBvh8Leaf) == 0 ? link : walk.nodeCount + (link & kBvh8LineMask);
}

// A child waiting on the traversal's stack: its link (as in Bvh8Node::child) and entry distance.
struct Waiting {
    uint32_t link;
    float tEnter;
};

// The ray as the box tests read it: the binary BVH's box test (BvhBoxRay) lane by lane. Per axis
// the face met first (lower for a direction of +0 or more, upper for -0 or less) and the one met
// last, each with the origin moved out by the same margin for the rounding of points far from the
// origin and of this test; a 0 * infinity (a ray in a face's plane) is NaN and leaves the span as
// it is, max and min returning their second operand for a NaN.
struct FaceRay {
    float originNear[3], originFar[3], inverse[3];
    int nearFace[3], farFace[3];

    explicit FaceRay(const Ray& ray) {
        const Vec3& o = ray.origin;
        const float margin = 1e-5f * (1 + std::max(std::fabs(o.x), std::max(std::fabs(o.y), std::fabs(o.z))));
        for (int a = 0; a < 3; ++a) {
            const bool fromUpper = std::signbit(ray.direction[a]);
            inverse[a] = 1 / ray.direction[a];
            originNear[a] = fromUpper ? o[a] - margin : o[a] + margin;
            originFar[a] = fromUpper ? o[a] + margin : o[a] - margin;
            nearFace[a] = 2 * a + (fromUpper ? 1 : 0);
            farFace[a] = 2 * a + (fromUpper ? 0 : 1);
        }
    }
};

}  // namespace

// Any x86-64: the eight boxes as two halves of four lanes.
namespace sse_lanes {
namespace {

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

    // The children whose boxes the ray enters at or before tLimit (bit k: child k), and where
    // it enters them (at or after 0).
    __attribute__((always_inline)) unsigned enter(const Bvh8Node& node, float tLimit, float* tEnter) const {
        unsigned met = 0;
        for (int half = 0; half < 8; half += 4) {
            __m128 tNear = _mm_setzero_ps(), tFar = _mm_set1_ps(tLimit);
            for (int a = 0; a < 3; ++a) {
                const __m128 t0 =
                    _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.face[nearFace[a]] + half), originNear[a]), inverse[a]);
                const __m128 t1 =
                    _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.face[farFace[a]] + half), originFar[a]), inverse[a]);
                tNear = _mm_max_ps(t0, tNear);
                tFar = _mm_min_ps(t1, tFar);
            }
            _mm_store_ps(tEnter + half, tNear);
            met |= unsigned(_mm_movemask_ps(_mm_cmple_ps(tNear, tFar))) << half;
        }
        return met & ((1u << node.childCount) - 1);
    }
};

#include "accel/bvh8_traverse.inc"

}  // namespace
}  // namespace sse_lanes

// AVX2: the eight boxes in one register per face. Compiled for AVX2 (without fused multiply-add,
// which the build turns off everywhere: every lane's value is the SSE path's) and only called
// where the processor has it.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2_lanes {
namespace {

struct BoxRay {
    __m256 originNear[3], originFar[3], inverse[3];
    int nearFace[3], farFace[3];

    explicit BoxRay(const Ray& ray) {
        const FaceRay faces(ray);
        for (int a = 0; a < 3; ++a) {
            originNear[a] = _mm256_set1_ps(faces.originNear[a]);
            originFar[a] = _mm256_set1_ps(faces.originFar[a]);
            inverse[a] = _mm256_set1_ps(faces.inverse[a]);
            nearFace[a] = faces.nearFace[a];
            farFace[a] = faces.farFace[a];
        }
    }

    __attribute__((always_inline)) unsigned enter(const Bvh8Node& node, float tLimit, float* tEnter) const {
        __m256 tNear = _mm256_setzero_ps(), tFar = _mm256_set1_ps(tLimit);
        for (int a = 0; a < 3; ++a) {
            const __m256 t0 =
                _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(node.face[nearFace[a]]), originNear[a]), inverse[a]);
            const __m256 t1 =
                _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(node.face[farFace[a]]), originFar[a]), inverse[a]);
            tNear = _mm256_max_ps(t0, tNear);
            tFar = _mm256_min_ps(t1, tFar);
        }
        _mm256_store_ps(tEnter, tNear);
        return unsigned(_mm256_movemask_ps(_mm256_cmp_ps(tNear, tFar, _CMP_LE_OQ))) & ((1u << node.childCount) - 1);
    }
};

#include "accel/bvh8_traverse.inc"

}  // namespace
}  // namespace avx2_lanes
#pragma GCC pop_options

bool BVH8::avx2Supported() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

BVH8::BVH8(PtrList<Mesh>* meshes_, Box bounds, const TreeOptions& options_) : SPTree(options_) {
    rootBox = bounds;
    meshes = meshes_;
    childCount = kWidth;
    lanes = avx2Supported() ? BoxLanes::Avx2 : BoxLanes::Sse;
    gatherTriangles();

    const long start = clockMilliseconds();
    build();
    noteBuildTime(start, clockMilliseconds());
}

void BVH8::build() {
    nodes.clear();
    if (triangleCount == 0) return;  // the root stays an empty leaf; every query misses
    BinaryBvh binary;
    buildBinaryBvh(triangleBlock, uint32_t(triangleCount), options.bvh, kTriangleCost, binary);
    const std::vector<BvhNode>& tree = binary.nodes;
    const size_t count = tree.size();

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
        if (line > kBvh8LineMask) throw std::length_error("BVH8: the leaf stream outgrows the child links");
        return kBvh8Leaf | (node.count - 1) << kBvh8CountShift | line;
    };

    // The collapse, depth first from a work stack: a binary inner node's children are opened
    // (the inner child of the largest box replaced by its two children) until there are eight or
    // only leaves; a wide node is numbered when it is taken, so that the first child's subtree
    // follows its parent, and the leaf cells are made in the same order, so that the leaf stream
    // follows the nodes.
    struct Task {
        uint32_t binary;
        int64_t parent;     // the wide node whose slot this is, or -1 for the root
        int slot;
        TreeNode* parentTreeNode;
        int depth;
    };
    int deepest = 0;
    int64_t treeNodes = 1;
    nodes.reserve(count / 7 + 1);
    std::vector<Task> work;
    auto emptyNode = [] {
        Bvh8Node node{};
        for (int f = 0; f < 6; ++f) std::fill(node.face[f], node.face[f] + kWidth, f % 2 == 0 ? kInfinity : -kInfinity);
        return node;
    };
    if (tree[0].count != kBvhInner) {
        // One leaf: the root node holds it as its only child; the shape is that leaf alone.
        Bvh8Node rootNode = emptyNode();
        rootNode.childCount = 1;
        rootNode.child[0] = makeLeaf(0, root);
        for (int a = 0; a < 3; ++a) {
            rootNode.face[2 * a][0] = boxes[0].min[a];
            rootNode.face[2 * a + 1][0] = boxes[0].max[a];
        }
        nodes.push_back(rootNode);
    } else {
        work.push_back({0, -1, 0, nullptr, 0});
    }
    while (!work.empty()) {
        const Task task = work.back();
        work.pop_back();
        const uint32_t index = uint32_t(nodes.size());
        if (task.parent >= 0) nodes[size_t(task.parent)].child[task.slot] = index;
        deepest = std::max(deepest, task.depth);

        uint32_t open[kWidth] = {task.binary + 1, tree[task.binary].link};
        int opened = 2;
        while (opened < kWidth) {
            int widest = -1;
            float widestArea = -1;
            for (int k = 0; k < opened; ++k) {
                if (tree[open[k]].count != kBvhInner) continue;
                const float area = halfArea(binary.tightBoxes[open[k]]);
                if (area > widestArea) {
                    widest = k;
                    widestArea = area;
                }
            }
            if (widest < 0) break;
            const uint32_t parent = open[widest];
            for (int k = opened; k > widest + 1; --k) open[k] = open[k - 1];
            open[widest] = parent + 1;
            open[widest + 1] = tree[parent].link;
            ++opened;
        }

        // The shape: a TreeNode with a slot per child (the root's replaces the gathering's)
        TreeNode* treeNode = nodeMemory().makeNodeWithoutList(opened);
        treeNode->box = binary.tightBoxes[task.binary];
        if (task.parentTreeNode == nullptr) {
            nodeMemory().freeNode(root);
            root = treeNode;
        } else {
            task.parentTreeNode->children[task.slot] = treeNode;
        }

        Bvh8Node node = emptyNode();
        node.childCount = uint32_t(opened);
        for (int k = 0; k < opened; ++k) {
            for (int a = 0; a < 3; ++a) {
                node.face[2 * a][k] = boxes[open[k]].min[a];
                node.face[2 * a + 1][k] = boxes[open[k]].max[a];
            }
        }
        nodes.push_back(node);
        // Leaf children's cells now, in slot order (the inner ones' subtrees come after them);
        // the inner children go on the work stack, the first on top.
        for (int k = 0; k < opened; ++k) {
            if (tree[open[k]].count == kBvhInner) continue;
            TreeNode* leaf = nodeMemory().makeNodeWithoutList(2);
            treeNode->children[k] = leaf;
            ++treeNodes;
            nodes[index].child[k] = makeLeaf(open[k], leaf);
        }
        for (int k = opened - 1; k >= 0; --k) {
            if (tree[open[k]].count != kBvhInner) continue;
            work.push_back({open[k], int64_t(index), k, treeNode, task.depth + 1});
            ++treeNodes;
        }
    }
    finishLeafCells();

    stackEntries = size_t(kWidth - 1) * size_t(deepest + 1) + 1;
    nodeQueryBytes = int64_t(nodes.size() * sizeof(Bvh8Node));
    // The build's counts, which the tree's teardown reads: a node per TreeNode, each triangle
    // listed once.
    commitSplit(treeNodes - 1, 0, 0);
}

template <bool kOcclusion>
bool BVH8::query(const Ray& ray, float reachSquared, Vec3& point, Vec3& normal, Material*& material,
                 QueryContext& context) const {
    const Walk walk{nodes.data(), leafStream.get(), triangleBlock, rootBox, stackEntries, uint32_t(nodes.size())};
    if (context.recording) {
        if (lanes == BoxLanes::Avx2)
            return avx2_lanes::traverse<kOcclusion, true>(walk, ray, reachSquared, point, normal, material, context);
        return sse_lanes::traverse<kOcclusion, true>(walk, ray, reachSquared, point, normal, material, context);
    }
    if (lanes == BoxLanes::Avx2)
        return avx2_lanes::traverse<kOcclusion, false>(walk, ray, reachSquared, point, normal, material, context);
    return sse_lanes::traverse<kOcclusion, false>(walk, ray, reachSquared, point, normal, material, context);
}

bool BVH8::intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material, QueryContext& context) const {
    ++context.currentRayId;
    if (nodes.empty()) return false;
    return query<false>(ray, 0, point, normal, material, context);
}

bool BVH8::occluded(const Ray& ray, float reachSquared, QueryContext& context) const {
    ++context.currentRayId;
    if (nodes.empty()) return false;
    Vec3 point, normal;
    Material* material = nullptr;
    return query<true>(ray, reachSquared, point, normal, material, context);
}
