// BVH8: the collapse of the binary BVH into eight-wide nodes, its two box tests (SSE and AVX2)
// and the nearest-first traversal, compiled once for each.
#include "accel/bvh8.h"

#include <algorithm>
#include <cmath>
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

#include <immintrin.h>

static_assert(BVH::kMaxLeafTriangles <= 16, "a leaf's triangle count fits the child link's four bits");

static_assert(kBvh8Leaf == kWideLeaf && kBvh8CountShift == kWideCountShift && kBvh8LineMask == kWideLineMask,
              "the child links as the wide traversal reads them");

// Any x86-64: the eight boxes as two halves of four lanes.
namespace sse_lanes {
namespace {

struct BoxRay : SseFaceRay {
    using SseFaceRay::SseFaceRay;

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

#include "accel/wide_bvh_traverse.inc"
#include "accel/wide_bvh_batch.inc"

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

#include "accel/wide_bvh_traverse.inc"
#include "accel/wide_bvh_batch.inc"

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

BVH8::BVH8(PtrList<Mesh>* meshes_, Box bounds, const TreeOptions& options_) : WideBvhTree(options_) {
    lanes = avx2Supported() ? BoxLanes::Avx2 : BoxLanes::Sse;
    gatherAndBuild(meshes_, bounds, kWidth, kTriangleCost, "BVH8");
}

template <bool kOcclusion, bool kDistanceOnly>
bool BVH8::query(const Ray& ray, float reachSquared, Vec3& point, Vec3& normal, Material*& material,
                 QueryContext& context) const {
    const WideWalk<Bvh8Node> walk{nodes.data(), leafStream.get(), triangleBlock, rootBox, stackEntries, uint32_t(nodes.size())};
    if (!kDistanceOnly && context.recording) {
        if (lanes == BoxLanes::Avx2)
            return avx2_lanes::traverse<kOcclusion, true>(walk, ray, reachSquared, point, normal, material, context);
        return sse_lanes::traverse<kOcclusion, true>(walk, ray, reachSquared, point, normal, material, context);
    }
    if (lanes == BoxLanes::Avx2) {
        return avx2_lanes::traverse<kOcclusion, false, kDistanceOnly>(walk, ray, reachSquared, point, normal, material,
                                                                      context);
    }
    return sse_lanes::traverse<kOcclusion, false, kDistanceOnly>(walk, ray, reachSquared, point, normal, material,
                                                                 context);
}

void BVH8::queryBatch(const Ray* rays, const float* tMax, size_t count, RayAnswer* answers, QueryContext& context) const {
    const WideWalk<Bvh8Node> walk{nodes.data(), leafStream.get(), triangleBlock, rootBox, stackEntries, uint32_t(nodes.size())};
    if (lanes == BoxLanes::Avx2) {
        if (tMax != nullptr) avx2_lanes::traverseBatch<kWideRaysInFlight, true>(walk, rays, tMax, count, answers, context);
        else avx2_lanes::traverseBatch<kWideRaysInFlight, false>(walk, rays, tMax, count, answers, context);
        return;
    }
    if (tMax != nullptr) sse_lanes::traverseBatch<kWideRaysInFlight, true>(walk, rays, tMax, count, answers, context);
    else sse_lanes::traverseBatch<kWideRaysInFlight, false>(walk, rays, tMax, count, answers, context);
}
