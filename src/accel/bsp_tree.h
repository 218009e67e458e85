// Two-child tree split at box midpoints ("BSP tree") or at the lowest surface-area cost ("kD-Tree").
#pragma once

#include <vector>

#include "accel/sp_tree.h"

struct LeafHit;
struct ChunkRay;
class SplitBudget;

// One node of the query form: nodes in one array, depth first, the lower child right after its
// parent. info = (upper child index << 2) | split axis for an inner node, (leaf cell << 2) | 3
// for a leaf, with the cell number 0x3FFFFFFF for a leaf without triangles.
struct BspQueryNode {
    union {
        float split;                // an inner node's plane
        uint32_t firstLeafBlock;    // a leaf's first stream line, so that its lines can be asked
    };                              // for before its cell is read
    uint32_t info;
};
// In the indexed leaf stream, a leaf node's firstLeafBlock with this bit names the line of its one
// triangle; without it, where its entries start.
constexpr uint32_t kSingleLineLeaf = 0x80000000u;
// A leaf node's cell number meaning "no triangles"; cells stay far below it (the node budget).
constexpr uint32_t kEmptyLeafCell = 0x3FFFFFFFu;
static_assert(TreeOptions::kMostBudgetNodes < int64_t(kEmptyLeafCell), "cell numbers must stay below the empty mark");

// rayBoxSpan's results, bit for bit, from a faster test: what the trees' queries start with.
bool rayBoxSpanLanes(const Ray& ray, const Box& box, float& tNear, float& tFar);

// A box's coordinates as the lane test reads them, worked out once for a box that many rays
// are tested against.
struct BoxSpanLanes {
    alignas(16) float lane[8][4] = {};
    Box box;
    void set(const Box& box);
};
bool rayBoxSpanLanes(const Ray& ray, const BoxSpanLanes& lanes, float& tNear, float& tFar);

class BSPTree : public SPTree {
public:
    bool costDriven = false;
    float splitCostFactor = 0.05f;          // options.kd.splitCostFactor; the median build ignores it
    // Whether this processor can follow a batch's rays in lanes at all (SplitPlaneOptions::wideBatchQuery).
    static bool wideBatchQueryAvailable();

    // Builds the whole tree over the meshes within bounds, split at box middles or where the
    // surface-area cost is lowest (makeTree prints the build lines).
    BSPTree(PtrList<Mesh>* meshes, Box bounds, const TreeOptions& options, bool costDriven);

    bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                   QueryContext& context) const override;
    // From the query form where the tree keeps no node objects (KdOptions::keepBuildNodes).
    TreeStats stats() const override;
    void forEachNodeBox(float deepest, const std::function<void(const Box&)>& visit) const override;
    // Whether the tree keeps only its query form (a cost-driven tree without keepBuildNodes).
    bool compactForm() const { return compact; }
    void intersectBatch(const Ray* rays, size_t count, RayAnswer* answers, QueryContext& context) const override;

    // Halves node boxes down to maxDepth, axes x, y, z in turn, while a node holds at least
    // leafSize triangles.
    void medianBuild(TreeNode** node, int depth, int axis);
    // Per triangle and axis, the corners with the smallest and largest coordinate.
    void computeExtremeVertices();
    // Splits where the surface-area cost sweep finds the cheapest triangle boundary.
    void costBuild(TreeNode** node, int depth, int axis);

private:
    friend class CostBuilder;               // kd_build.cpp
    static constexpr size_t kBatchLanes = 32;   // rays a batch query follows at once
    std::vector<BspQueryNode> queryNodes;
    // Entries a query's pending stack needs (the tree's depth and a spare); a batch query that
    // follows its rays in lanes needs as many per lane.
    size_t stackEntries = 0;
    bool batchInLanes = false;              // see SplitPlaneOptions::mostTrianglesPerLeafForLanes
    bool compact = false;                   // see compactForm()
    int64_t leafNodes = 0;                  // leaves of the query form, empty ones too
    BoxSpanLanes rootLanes;                 // the root box, for every query's first test

    void buildQueryForm();                  // after the median build, from the finished nodes
    // The cost-driven build of the whole tree with its subtrees shared out among the options'
    // workers; false, with the tree as it was, where that is not worth it (one worker, few
    // triangles, a root that stays a leaf) or it would reach the size limits.
    bool costBuildInParallel();
    // The median build below one node, level by level, in `memory`: with the tree's own size
    // bookkeeping (budget null) or counted in a parallel builder's budget; with `cut`, nodes of
    // at most cutSize triangles are left for builders of their own. With detachedStart, the
    // start node's list is not released when it splits but handed out there.
    struct MedianWork {
        TreeNode* node;
        int depth;
        int axis;
        PtrList<Triangle>* detachedList = nullptr;
    };
    void medianSplit(MedianWork start, NodeMemory& memory, SplitBudget* budget, int cutSize,
                     std::vector<MedianWork>* cut, PtrList<Triangle>** detachedStart = nullptr);
    // The median build of the whole tree with its subtrees shared out among the options'
    // workers; false, with the tree as it was, with one worker, few triangles or at the limits.
    bool medianBuildInParallel();
    uint32_t addQueryNode(const TreeNode& node, int64_t patch, int depth);
    // The query form's entries made without node objects: an inner node, and a leaf listing the
    // triangles ids[0, count) within cellBox.
    uint32_t addQueryInner(float split, int64_t patch, int depth);
    uint32_t addQueryLeaf(const uint32_t* ids, uint32_t count, const Box& cellBox, int64_t patch);
    uint32_t placeQueryNode(int64_t patch);
    void appendQueryLeaf(int64_t cell);   // the leaf's cell number, or -1 for none
    void dropBuildNodes();                  // the compact form: the node objects go
    void appendQueryNode(float split, uint32_t info);
    void finishQueryForm(int deepest);
    void intersectBatchWide(const Ray* rays, size_t count, RayAnswer* answers, QueryContext& context) const;
    bool batchLeafHit(uint32_t cell, const Ray& ray, int32_t& tests, ChunkRay& chunk, bool& chunkReady,
                      LeafHit& found) const;
    void batchAnswer(const LeafHit& found, const Ray& ray, RayAnswer& answer) const;
    // The one-ray query from a node, for the copied or the indexed leaf stream.
    template <bool Indexed>
    bool traverse(uint32_t node, const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                  float tEnter, float tExit, QueryContext& context) const;
};
