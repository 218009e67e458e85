// Eight-wide bounding volume hierarchy ("BVH8"): a binary BVH (the binned surface-area build of
// bvh.h, with smaller leaves: kTriangleCost) collapsed so that each node has up to eight
// children, whose boxes lie side by side in the node, one axis face to eight lanes. On a
// processor with AVX2 one 8-lane instruction per face tests the ray against all eight boxes (with
// AVX-512 too, the children met are ordered in its registers); on any other x86-64 two 4-lane SSE
// ones do, with the same answers and the same order of visits. The instruction set is chosen
// when the tree is built. The children a ray enters are visited nearest first; the leaves are
// the binary tree's, read from the leaf stream four triangles at a time as every kind's are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "accel/sp_tree.h"
#include "accel/wide_bvh_tree.h"

// One node of the query form: four cache lines. Face f of child k is face[f][k]: f = 2 * axis
// for the lower face, 2 * axis + 1 for the upper one; the boxes are the binary tree's, widened at
// the leaves by the leaf test's rounding bound (bvhLeafMargin). The children are the first
// childCount slots; a slot past them has an empty box (lower +infinity, upper -infinity) and is
// masked off besides.
struct alignas(64) Bvh8Node {
    float face[6][8];
    // Inner child: its node's index. Leaf: kBvh8Leaf | (triangles - 1) << kBvh8CountShift | its
    // first leaf stream line.
    uint32_t child[8];
    uint32_t childCount;
    uint32_t unused[7];
};
static_assert(sizeof(Bvh8Node) == 256, "a node is four cache lines");
static_assert(alignof(Bvh8Node) == 64, "a node starts a cache line");
static_assert(offsetof(Bvh8Node, child) == 192, "the boxes fill the first three lines");
constexpr uint32_t kBvh8Leaf = 0x80000000u;
constexpr uint32_t kBvh8CountShift = 27;                          // 4 bits: 1 to 16 triangles
constexpr uint32_t kBvh8LineMask = (1u << kBvh8CountShift) - 1;   // 2^27 lines: 8 GB of leaves

class BVH8 : public WideBvhTree<BVH8, Bvh8Node> {
public:
    static constexpr int kWidth = 8;
    // The binary build's price of a triangle test against a node visit's 1: twice the binary
    // BVH's, for leaves of about 7 triangles (two records) rather than 11. With eight boxes tested
    // per node visit the smaller leaves pay: 11.5 triangle tests a pixel on the default scene
    // rather than 16.3, and a few per cent off the render; prices of 0.25 to 0.45 (leaves of 5 to
    // 2.2 triangles) rendered no faster within the noise and took more bytes than Embree's tree.
    static constexpr float kTriangleCost = 0.2f;

    // The box test's instruction set: two 4-lane SSE halves (any x86-64), 8-lane AVX2, or AVX2's
    // test with the met children ordered in AVX-512 registers.
    enum class BoxLanes { Sse, Avx2, Avx512 };
    // Whether this processor (and its system) runs AVX2; AVX-512 (F, VL, DQ and BW).
    static bool avx2Supported();
    static bool avx512Supported();
    static bool supported(BoxLanes choice) {
        return choice == BoxLanes::Sse || (choice == BoxLanes::Avx2 && avx2Supported()) ||
               (choice == BoxLanes::Avx512 && avx512Supported());
    }

    // Builds a binary BVH over the meshes and collapses it. The box test is AVX-512 where
    // avx512Supported(), else AVX2 where avx2Supported(), SSE otherwise.
    BVH8(PtrList<Mesh>* meshes, Box bounds, const TreeOptions& options);

    BoxLanes boxLanes() const { return lanes; }
    // Sets the box test's instruction set (for the tests: all give the same answers and visit the
    // nodes in the same order); SSE where the processor lacks the one asked for. Not while
    // queries run.
    void useBoxLanes(BoxLanes choice) { lanes = supported(choice) ? choice : BoxLanes::Sse; }

private:
    BoxLanes lanes = BoxLanes::Sse;

    friend class WideBvhTree<BVH8, Bvh8Node>;

    // The traversal for the box lanes chosen (wide_bvh_traverse.inc: its flags and reachSquared);
    // recorded when the context records, except a distance-only query.
    template <bool kOcclusion, bool kDistanceOnly>
    bool query(const Ray& ray, float reachSquared, Vec3& point, Vec3& normal, Material*& material,
               QueryContext& context) const;
    // The batch traversal (wide_bvh_batch.inc), not recorded: intersect's, or with tMax (one a
    // ray) nearestHit's.
    void queryBatch(const Ray* rays, const float* tMax, size_t count, RayAnswer* answers, QueryContext& context) const;
};
