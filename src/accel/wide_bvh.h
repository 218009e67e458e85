// What the wide BVHs (bvh4.h, bvh8.h) share: the collapse of a binary BVH into their query nodes
// (Bvh4Node, Bvh8Node) and their build (WideBvhTree), the ray as their box tests read it, and
// what their traversal (wide_bvh_traverse.inc) reads of a tree. Included only by their sources.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <emmintrin.h>

#include "accel/bvh.h"
#include "accel/leaf_stream.h"
#include "accel/node_memory.h"
#include "accel/sp_tree.h"
#include "accel/wide_bvh_tree.h"

// A child link of a wide node: an inner child's node index, or for a leaf kWideLeaf | (triangles
// - 1) << kWideCountShift | its first leaf stream line.
constexpr uint32_t kWideLeaf = 0x80000000u;
constexpr uint32_t kWideCountShift = 27;                          // 4 bits: 1 to 16 triangles
constexpr uint32_t kWideLineMask = (1u << kWideCountShift) - 1;   // 2^27 lines: 8 GB of leaves

// What a query reads of a wide tree.
template <typename WideNode>
struct WideWalk {
    const WideNode* nodes;
    const LeafStream* stream;
    const Triangle* triangles;
    Box sceneBox;
    size_t stackEntries;
    uint32_t nodeCount;
};

// A node or leaf as a recorded step numbers it: a node by its index, a leaf after every node, by
// its first leaf stream line.
inline uint32_t wideRecordedNumber(uint32_t nodeCount, uint32_t link) {
    return (link & kWideLeaf) == 0 ? link : nodeCount + (link & kWideLineMask);
}

// The rays a batch query follows at once (wide_bvh_batch.inc): 4 rendered faster than 8 or 12
// at 1.1 M and 4.4 M triangles (docs/measurements.md).
constexpr int kWideRaysInFlight = 4;

// A child waiting on the traversal's stack: its link and entry distance.
struct WideWaiting {
    uint32_t link;
    float tEnter;
};

// The ray as the box tests read it: the binary BVH's box test (BvhBoxRay) lane by lane. Per axis
// the face met first (lower for a direction of +0 or more, upper for -0 or less) and the one met
// last, each with the origin moved out by the same margin for the rounding of points far from the
// origin and of this test; a 0 * infinity (a ray in a face's plane) is NaN and leaves the span as
// it is, max and min returning their second operand for a NaN. Each box test puts these in lanes.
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

// FaceRay with each value in the four lanes of an SSE register: the ray as both wide kinds'
// four-lane box tests read it (each kind's BoxRay adds its test).
struct SseFaceRay {
    __m128 originNear[3], originFar[3], inverse[3];
    int nearFace[3], farFace[3];

    explicit SseFaceRay(const Ray& ray) {
        const FaceRay faces(ray);
        for (int a = 0; a < 3; ++a) {
            originNear[a] = _mm_set1_ps(faces.originNear[a]);
            originFar[a] = _mm_set1_ps(faces.originFar[a]);
            inverse[a] = _mm_set1_ps(faces.inverse[a]);
            nearFace[a] = faces.nearFace[a];
            farFace[a] = faces.farFace[a];
        }
    }
};

// A wide node with every slot empty (lower faces +infinity, upper -infinity) and no children.
template <typename WideNode, int kWidth>
WideNode emptyWideNode() {
    WideNode node{};
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    for (int f = 0; f < 6; ++f) std::fill(node.face[f], node.face[f] + kWidth, f % 2 == 0 ? kInfinity : -kInfinity);
    return node;
}

// Which binary nodes become the children of each wide node: the collapse with the least
// surface-area cost, the sum over the wide nodes of their boxes' areas (a ray enters a box with a
// chance in proportion to its area, and each wide node entered is a box test of all its slots;
// the leaves are the binary tree's whatever the collapse, so their cost is the same in all).
// Bottom up over the binary tree, best[n][k - 1] is the least cost of binary node n's subtree
// as at most k slots of its wide parent: a leaf costs nothing; an inner node as one slot is a
// wide node of its own, its area plus its children's best as kWidth slots between them; as k
// slots, its children's best split k ways between them, or fewer slots where that costs less.
// Opening the nodes of the largest box first, from the top, fills the upper nodes and leaves the
// remainders of the subtrees (two or three leaves) to nodes of their own near the bottom; this
// fills the lower ones too, and so makes fewer nodes.
template <int kWidth>
class WideCollapsePlan {
public:
    explicit WideCollapsePlan(const BinaryBvh& binary) : tree(binary.nodes) {
        const size_t count = tree.size();
        best.resize(count);
        take.resize(count);
        for (size_t n = count; n-- > 0;) {
            if (tree[n].count != kBvhInner) {
                for (int k = 0; k < kWidth; ++k) best[n][k] = 0, take[n][k] = {1, 0};
                continue;
            }
            const auto& left = best[n + 1];
            const auto& right = best[tree[n].link];
            // The children's best as k slots between them (k >= 2), and the left one's share
            float split[kWidth + 1];
            uint8_t leftShare[kWidth + 1];
            for (int k = 2; k <= kWidth; ++k) {
                split[k] = left[0] + right[k - 2];
                leftShare[k] = 1;
                for (int j = 2; j < k; ++j) {
                    const float cost = left[j - 1] + right[k - j - 1];
                    if (cost < split[k]) split[k] = cost, leftShare[k] = uint8_t(j);
                }
            }
            best[n][0] = halfArea(binary.tightBoxes[n]) + split[kWidth];
            take[n][0] = {1, leftShare[kWidth]};
            for (int k = 2; k <= kWidth; ++k) {
                if (split[k] < best[n][k - 2]) best[n][k - 1] = split[k], take[n][k - 1] = {uint8_t(k), leftShare[k]};
                else best[n][k - 1] = best[n][k - 2], take[n][k - 1] = take[n][k - 2];
            }
        }
    }

    // The children of the wide node made from binary inner node b, in the binary tree's order,
    // into open; returns how many (2 to kWidth).
    int open(uint32_t b, uint32_t (&open)[kWidth]) const {
        int opened = 0;
        const int leftShare = take[b][0].leftShare;
        expand(b + 1, leftShare, open, opened);
        expand(tree[b].link, kWidth - leftShare, open, opened);
        return opened;
    }

private:
    // How binary node n's subtree fills at most k slots: as `slots` of them (1: n itself), the
    // left child's subtree taking leftShare.
    struct Take {
        uint8_t slots;
        uint8_t leftShare;
    };
    const std::vector<BvhNode>& tree;
    std::vector<std::array<float, kWidth>> best;
    std::vector<std::array<Take, kWidth>> take;

    void expand(uint32_t n, int k, uint32_t (&open)[kWidth], int& opened) const {
        const Take how = take[n][k - 1];
        if (how.slots == 1) {
            open[opened++] = n;
            return;
        }
        expand(n + 1, how.leftShare, open, opened);
        expand(tree[n].link, how.slots - how.leftShare, open, opened);
    }
};

// What the collapse found.
struct WideCollapseResult {
    int deepest = 0;                        // the deepest wide node's depth (the root's is 0)
    int64_t treeNodes = 1;                  // the shape's nodes
};

// The collapse, depth first from a work stack: each binary inner node taken becomes a wide node
// over the children WideCollapsePlan gives it; a wide node is numbered when it is taken, so that the first child's
// subtree follows its parent, and the leaf cells are made in the same order (a node's leaf
// children first, in slot order), so that the leaf stream follows the nodes. boxes: the query
// boxes of the binary nodes (bvhQueryBoxes). What the collapse asks of the tree it builds: its
// shape's nodes (TreeNodes, for the statistics and the animation) and its leaves:
//   makeLeaf(b, treeNode): binary leaf b's leaf cell, listed by treeNode; returns its child link;
//   makeShapeNode(children): a TreeNode with that many child slots;
//   setRoot(treeNode): the shape's root, replacing the gathering's;
// root: the shape's root as it is, which a tree of one leaf keeps.
template <typename WideNode, int kWidth, typename MakeLeaf, typename MakeShapeNode, typename SetRoot>
WideCollapseResult collapseBinaryBvh(const BinaryBvh& binary, const std::vector<Box>& boxes, TreeNode* root,
                                     std::vector<WideNode>& nodes, MakeLeaf makeLeaf, MakeShapeNode makeShapeNode,
                                     SetRoot setRoot) {
    const std::vector<BvhNode>& tree = binary.nodes;
    WideCollapseResult result;
    nodes.clear();
    nodes.reserve(tree.size() / (kWidth - 1) + 1);
    auto setSlot = [&boxes](WideNode& node, int k, uint32_t b) {
        for (int a = 0; a < 3; ++a) {
            node.face[2 * a][k] = boxes[b].min[a];
            node.face[2 * a + 1][k] = boxes[b].max[a];
        }
    };
    if (tree[0].count != kBvhInner) {
        // One leaf: the root node holds it as its only child; the shape is that leaf alone.
        WideNode rootNode = emptyWideNode<WideNode, kWidth>();
        rootNode.childCount = 1;
        rootNode.child[0] = makeLeaf(0u, root);
        setSlot(rootNode, 0, 0);
        nodes.push_back(rootNode);
        return result;
    }
    struct Task {
        uint32_t binary;
        int64_t parent;     // the wide node whose slot this is, or -1 for the root
        int slot;
        TreeNode* parentTreeNode;
        int depth;
    };
    const WideCollapsePlan<kWidth> plan(binary);
    std::vector<Task> work{{0, -1, 0, nullptr, 0}};
    while (!work.empty()) {
        const Task task = work.back();
        work.pop_back();
        const uint32_t index = uint32_t(nodes.size());
        if (task.parent >= 0) nodes[size_t(task.parent)].child[task.slot] = index;
        result.deepest = std::max(result.deepest, task.depth);

        uint32_t open[kWidth];
        const int opened = plan.open(task.binary, open);

        TreeNode* treeNode = makeShapeNode(opened);
        treeNode->box = binary.tightBoxes[task.binary];
        if (task.parentTreeNode == nullptr) setRoot(treeNode);
        else task.parentTreeNode->children[task.slot] = treeNode;

        WideNode node = emptyWideNode<WideNode, kWidth>();
        node.childCount = uint32_t(opened);
        for (int k = 0; k < opened; ++k) setSlot(node, k, open[k]);
        nodes.push_back(node);
        // Leaf children's cells now, in slot order (the inner ones' subtrees come after them);
        // the inner children go on the work stack, the first on top.
        for (int k = 0; k < opened; ++k) {
            if (tree[open[k]].count == kBvhInner) continue;
            TreeNode* leaf = makeShapeNode(2);
            treeNode->children[k] = leaf;
            ++result.treeNodes;
            nodes[index].child[k] = makeLeaf(open[k], leaf);
        }
        for (int k = opened - 1; k >= 0; --k) {
            if (tree[open[k]].count != kBvhInner) continue;
            work.push_back({open[k], int64_t(index), k, treeNode, task.depth + 1});
            ++result.treeNodes;
        }
    }
    return result;
}

template <typename Kind, typename WideNode>
void WideBvhTree<Kind, WideNode>::gatherAndBuild(PtrList<Mesh>* meshes_, const Box& bounds, int width,
                                                 float triangleCost, const char* kindName) {
    rootBox = bounds;
    meshes = meshes_;
    childCount = width;
    gatherTriangles();

    const long start = clockMilliseconds();
    build(triangleCost, kindName);
    noteBuildTime(start, clockMilliseconds());
}

template <typename Kind, typename WideNode>
void WideBvhTree<Kind, WideNode>::build(float triangleCost, const char* kindName) {
    constexpr int kWidth = int(sizeof(WideNode::child) / sizeof(uint32_t));
    nodes.clear();
    if (triangleCount == 0) return;  // the root stays an empty leaf; every query misses
    BinaryBvh binary;
    buildBinaryBvh(triangleBlock, uint32_t(triangleCount), options.bvh, triangleCost, binary);
    const std::vector<BvhNode>& tree = binary.nodes;

    size_t leaves = 0, records = 0;
    const std::vector<Box> boxes = bvhQueryBoxes(binary, triangleBlock, rootBox, leaves, records);
    // Each triangle is listed by one leaf: its lanes are made as its leaf's records are written.
    leafStream->begin(triangleBlock, triangleCount, leaves, records, options, false, true);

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
        if (line > kWideLineMask) {
            throw std::length_error(std::string(kindName) + ": the leaf stream outgrows the child links");
        }
        return kWideLeaf | (node.count - 1) << kWideCountShift | line;
    };
    const WideCollapseResult shape = collapseBinaryBvh<WideNode, kWidth>(
        binary, boxes, root, nodes, makeLeaf, [this](int children) { return nodeMemory().makeNodeWithoutList(children); },
        [this](TreeNode* treeNode) {
            nodeMemory().freeNode(root);
            root = treeNode;
        });
    finishLeafCells();

    stackEntries = size_t(kWidth - 1) * size_t(shape.deepest + 1) + 1;
    nodeQueryBytes = int64_t(nodes.size() * sizeof(WideNode));
    interleavedBatch = nodeQueryBytes + leafStream->bytes() >= options.bvh.interleavedBatchFromBytes;
    // The build's counts, which the tree's teardown reads: a node per TreeNode, each triangle
    // listed once.
    commitSplit(shape.treeNodes - 1, 0, 0);
}
