// The two trees split by planes, two children to a node: the median-split tree ("BSP tree",
// median_split_tree.h) and the kD-tree ("kD-Tree", kd_tree.h). What they share is here: the query
// form their builds make, its one-ray and batch queries (split_plane_batch.cpp), and its
// statistics and node boxes.
#pragma once

#include <vector>

#include "accel/ray_box.h"
#include "accel/sp_tree.h"

struct LeafHit;
struct ChunkRay;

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

class SplitPlaneTree : public SPTree {
public:
    // Whether this processor can follow a batch's rays in lanes at all (SplitPlaneOptions::wideBatchQuery).
    static bool wideBatchQueryAvailable();

    bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                   QueryContext& context) const override;
    // The same traversal, making no point, normal or material, and entering no cell that starts
    // beyond tMax (and a rounding margin).
    bool nearestHit(const Ray& ray, float tMax, QueryContext& context) const override;
    // From the query form where the tree keeps no node objects (KdOptions::keepBuildNodes).
    TreeStats stats() const override;
    SahCost surfaceAreaCost() const override;
    void forEachNodeBox(float deepest, const std::function<void(const Box&)>& visit) const override;
    // Whether the tree keeps only its query form (a kD-tree without keepBuildNodes).
    bool compactForm() const { return compact; }
    void intersectBatch(const Ray* rays, size_t count, RayAnswer* answers, QueryContext& context) const override;

protected:
    // Gathers the meshes' triangles within bounds, all listed by the root, with the size budget
    // fitted to the memory available by the subclass's memory figures; the subclass builds.
    SplitPlaneTree(PtrList<Mesh>* meshes, const Box& bounds, const TreeOptions& options, const char* kindLabel,
                   const TreeMemoryFigures& figures);

    std::vector<BspQueryNode> queryNodes;
    bool compact = false;                   // see compactForm()
    int64_t leafNodes = 0;                  // leaves of the query form, empty ones too

    // The query form made from the finished nodes, in depth-first order, lower child first.
    void buildQueryForm();
    uint32_t addQueryNode(const TreeNode& node, int64_t patch, int depth);
    // The query form's entries made without node objects: an inner node, and a leaf listing the
    // triangles ids[0, count) within cellBox.
    uint32_t addQueryInner(float split, int64_t patch, int depth);
    uint32_t addQueryLeaf(const uint32_t* ids, uint32_t count, const Box& cellBox, int64_t patch);
    void dropBuildNodes();                  // the compact form: the node objects go
    void finishQueryForm(int deepest);

private:
    static constexpr size_t kBatchLanes = 32;   // rays a batch query follows at once
    // Entries a query's pending stack needs (the tree's depth and a spare); a batch query that
    // follows its rays in lanes needs as many per lane.
    size_t stackEntries = 0;
    bool batchInLanes = false;              // see SplitPlaneOptions::mostTrianglesPerLeafForLanes
    BoxSpanLanes rootLanes;                 // the root box, for every query's first test

    uint32_t placeQueryNode(int64_t patch);
    void appendQueryLeaf(int64_t cell);   // the leaf's cell number, or -1 for none
    void appendQueryNode(float split, uint32_t info);
    void intersectBatchWide(const Ray* rays, size_t count, RayAnswer* answers, QueryContext& context) const;
    bool batchLeafHit(uint32_t cell, const Ray& ray, int32_t& tests, ChunkRay& chunk, bool& chunkReady,
                      LeafHit& found) const;
    void batchAnswer(const LeafHit& found, const Ray& ray, RayAnswer& answer) const;
    // The one-ray query from a node, for the copied or the indexed leaf stream; kRecord: the
    // same query, appending a step per node entered to context.recording. A recorded step's node
    // number is the node's index in queryNodes, its box the node's cell (the root box cut by the
    // planes above it), its children the lower and upper cells, the one entered first before
    // the other. kDistanceOnly: the first leaf with a hit ends the query as before, with only
    // context.hitDistance and hitTriangle set, and only when that hit lies within tMax.
    template <bool Indexed, bool kRecord, bool kDistanceOnly = false>
    bool traverse(uint32_t node, const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                  float tEnter, float tExit, QueryContext& context, float tMax = 0) const;
};
