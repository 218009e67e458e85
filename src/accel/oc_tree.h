// Eight-child tree split at box centres ("OcTree").
#pragma once

#include <vector>

#include "accel/leaf_stream.h"
#include "accel/sp_tree.h"

class SplitBudget;

// A child box met by a ray during an octree query.
struct ChildHit {
    float boxDistance;  // where the ray enters the child; 0 for a child around the ray's origin
    int childIndex;
};

// Insertion sort by ascending boxDistance; equal distances keep their order.
void sortHitsByDistance(ChildHit* hits, int count);

// One node of the query form; the eight children of a node are consecutive. An inner node keeps
// the face coordinates of its children: per axis the three values min, min + h and
// (min + h) + h that the octant boxes are made of, so that a visit computes each face distance
// once for all eight children instead of once per child face. A leaf holds its own copy of its
// leaf cell, so that reaching it reads one node and no other record before its triangles.
struct OcInnerNode {
    float plane[3][3];      // per axis, the children's face coordinates, ascending
    uint32_t first;         // index of child 0
    uint32_t emptyLeaves;   // bit k: child k is a leaf without triangles
};
// An inner node whose children's boxes are exactly the planes' octants.
constexpr int32_t kOcInner = 0;
constexpr int32_t kOcLeaf = 1;
// An inner node whose child boxes are not made of three shared values per axis, bit for bit
// (finite boxes always are; kept so that any box is still answered exactly): its children are
// tested box by box.
constexpr int32_t kOcInnerBoxes = 2;

struct alignas(16) OcQueryNode {
    union {
        OcInnerNode inner;  // kind kOcInner or kOcInnerBoxes
        LeafCell leaf;      // kind kOcLeaf
    };
    int32_t kind = kOcLeaf;
    OcQueryNode() : inner() {}
};

class OcTree : public SPTree {
public:
    // Builds the whole tree over the meshes within bounds (makeTree prints the build lines).
    OcTree(PtrList<Mesh>* meshes, Box bounds, const TreeOptions& options);

    bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                   QueryContext& context) const override;

    // Splits the node at its centre into eight octants, down to maxDepth, while it holds at least
    // leafSize triangles.
    void octreeBuild(TreeNode** node, int depth);

    // The octree build below one node, level by level, in `memory`: with the tree's own size
    // bookkeeping (budget null) or counted in a parallel builder's budget; with `cut`, nodes of
    // at most cutSize triangles are left for builders of their own. With detachedStart, the
    // start node's list is not released when it splits but handed out there.
    struct OcWork {
        TreeNode* node;
        int depth = 0;
        PtrList<Triangle>* detachedList = nullptr;
    };
    void octreeSplit(OcWork start, NodeMemory& memory, SplitBudget* budget, int cutSize, std::vector<OcWork>* cut,
                     PtrList<Triangle>** detachedStart = nullptr);
    // The build of the whole tree with its subtrees shared out among the options' workers;
    // false, with the tree as it was, with one worker, few triangles or at the limits.
    bool octreeBuildInParallel();

private:
    std::vector<OcQueryNode> queryNodes;
    std::vector<Box> queryBoxes;            // the box of every query node, same index
    size_t stackEntries = 0;                // a query's stack of children still to visit

    void buildQueryForm();
    // kRecord: appends a step per node entered to context.recording. A recorded step's node
    // number is the node's index in queryNodes (the root 0, a node's eight children side by side
    // in child order), its box queryBoxes' entry; its children are the eight, those it stacks
    // (met) nearest first.
    template <bool kShared, bool kRecord>
    bool visitOctants(uint32_t node, const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                      QueryContext& context) const;
};
