// Four-wide bounding volume hierarchy ("BVH4"): the binary BVH's tree (the binned surface-area
// build of bvh.h) collapsed so that each node has up to four children, whose boxes lie side by
// side in the node, one axis face to four lanes, so that one SSE instruction per face tests the
// ray against all four. The children a ray enters are visited nearest first; the leaves are the
// binary tree's, read from the leaf stream four triangles at a time as every kind's leaves are.
#pragma once

#include <cstdint>
#include <vector>

#include "accel/sp_tree.h"
#include "accel/wide_bvh_tree.h"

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

class BVH4 : public WideBvhTree<BVH4, Bvh4Node> {
public:
    static constexpr int kWidth = 4;

    // Builds the binary BVH over the meshes, with its own prices, and collapses it.
    BVH4(PtrList<Mesh>* meshes, Box bounds, const TreeOptions& options);

private:
    friend class WideBvhTree<BVH4, Bvh4Node>;
    // The traversal (wide_bvh_traverse.inc: its flags and reachSquared); recorded when the context
    // records, except a distance-only query.
    template <bool kOcclusion, bool kDistanceOnly>
    bool query(const Ray& ray, float reachSquared, Vec3& point, Vec3& normal, Material*& material,
               QueryContext& context) const;
    // The batch traversal (wide_bvh_batch.inc), not recorded: intersect's, or with tMax (one a
    // ray) nearestHit's.
    void queryBatch(const Ray* rays, const float* tMax, size_t count, RayAnswer* answers, QueryContext& context) const;
};
