// BVH4: the collapse of the binary BVH into four-wide nodes, its box test, and the nearest-first
// traversal (wide_bvh_traverse.inc).
#include "accel/bvh4.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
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
struct BoxRay : SseFaceRay {
    using SseFaceRay::SseFaceRay;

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
#include "accel/wide_bvh_batch.inc"

}  // namespace
}  // namespace bvh4_lanes

BVH4::BVH4(PtrList<Mesh>* meshes_, Box bounds, const TreeOptions& options_) : WideBvhTree(options_) {
    // The binary BVH's own prices: with a triangle at 0.2 to 0.5 of a node (leaves of fewer
    // triangles, up to four times the nodes) the default scene rendered no faster here.
    gatherAndBuild(meshes_, bounds, kWidth, BVH::kTriangleCost, "BVH4");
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

void BVH4::queryBatch(const Ray* rays, const float* tMax, size_t count, RayAnswer* answers, QueryContext& context) const {
    const WideWalk<Bvh4Node> walk{nodes.data(), leafStream.get(), triangleBlock, rootBox, stackEntries, uint32_t(nodes.size())};
    if (tMax != nullptr) bvh4_lanes::traverseBatch<kWideRaysInFlight, true>(walk, rays, tMax, count, answers, context);
    else bvh4_lanes::traverseBatch<kWideRaysInFlight, false>(walk, rays, tMax, count, answers, context);
}
