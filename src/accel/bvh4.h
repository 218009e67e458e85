// Four-wide bounding volume hierarchy ("BVH4"): the binary BVH's tree (the binned surface-area
// build of bvh.h) collapsed so that each node has up to four children, whose boxes lie side by
// side in the node, one axis face to four lanes, so that one SSE instruction per face tests the
// ray against all four. The children a ray enters are visited nearest first; the leaves are the
// binary tree's, read from the leaf stream four triangles at a time as every kind's leaves are.
#pragma once

#include <cstdint>
#include <vector>

#include "accel/sp_tree.h"

// One node of the query form: two cache lines. Face f of child k is face[f][k]: f = 2 * axis for
// the lower face, 2 * axis + 1 for the upper one; the boxes are the binary tree's, widened at
// the leaves by the leaf test's rounding bound (bvhLeafMargin), so that no box test passes over
// a hit the leaf test would accept. The children are the first childCount slots; a slot past
// them has an empty box (lower +infinity, upper -infinity) and is masked off besides.
struct alignas(64) Bvh4Node {
    float face[6][4];
    // Inner child: its node's index. Leaf: kBvh4Leaf | (triangles - 1) << kBvh4CountShift | its
    // first leaf stream line.
    uint32_t child[4];
    uint32_t childCount;
    uint32_t unused[3];
};
static_assert(sizeof(Bvh4Node) == 128, "a node is two cache lines");
static_assert(alignof(Bvh4Node) == 64, "a node starts a cache line");
constexpr uint32_t kBvh4Leaf = 0x80000000u;
constexpr uint32_t kBvh4CountShift = 27;                          // 4 bits: 1 to 16 triangles
constexpr uint32_t kBvh4LineMask = (1u << kBvh4CountShift) - 1;   // 2^27 lines: 8 GB of leaves

class BVH4 : public SPTree {
public:
    static constexpr int kWidth = 4;

    // Builds the binary BVH over the meshes and collapses it (makeTree prints the build lines).
    // Like the binary BVH it takes neither the panel's depth limit nor its threshold.
    BVH4(PtrList<Mesh>* meshes, Box bounds, const TreeOptions& options);

    bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                   QueryContext& context) const override;
    // Stops at the first hit within reach (SPTree::occluded).
    bool occluded(const Ray& ray, float reachSquared, QueryContext& context) const override;
    // The traversal with tMax as the first best distance, and no point, normal or material.
    bool nearestHit(const Ray& ray, float tMax, QueryContext& context) const override;

    // The query nodes (above), the root at 0; none for a tree without triangles.
    const Bvh4Node* queryNodes() const { return nodes.empty() ? nullptr : nodes.data(); }
    size_t queryNodeCount() const { return nodes.size(); }

private:
    std::vector<Bvh4Node> nodes;
    size_t stackEntries = 0;                // a query's stack of waiting children

    void build();
    // The traversal (wide_bvh_traverse.inc: its flags and reachSquared); recorded when the context
    // records, except a distance-only query.
    template <bool kOcclusion, bool kDistanceOnly = false>
    bool query(const Ray& ray, float reachSquared, Vec3& point, Vec3& normal, Material*& material,
               QueryContext& context) const;
};
