// BVH8: the collapse of the binary BVH into eight-wide nodes, its box tests (SSE, AVX2, and AVX2's
// with the met children ordered in AVX-512 registers) and the nearest-first traversal, compiled
// once for each.
#include "accel/bvh8.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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

// AVX-512: the AVX2 box test's arithmetic lane by lane (the same values and the same children met,
// the compare's answer in a mask register), and the met children ordered without branches: each
// met child's entry distance and slot packed into one 64-bit key, the keys compressed to the low
// lanes (vpcompressq) and sorted in registers by a sorting network (four lanes for up to four met
// children, eight otherwise), the links permuted after them. Entry distances are at or above +0
// and never NaN where a child is met, so their bits sort as the distances do; the slot part
// (8 - slot) puts the lower slot first among equal distances, deeper on the stack, as the
// traversal's insertion sort does: the order of visits is the other box tests' exactly.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq,avx512bw")
// g++ 12 takes the AVX-512 intrinsics' own undefined start values (_mm512_undefined_*) for
// uninitialised reads of ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
namespace avx512_lanes {
namespace {

struct BoxRay : avx2_lanes::BoxRay {
    using avx2_lanes::BoxRay::BoxRay;

    static constexpr bool kOrdersMet = true;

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
        const __mmask8 used = _cvtu32_mask8((1u << node.childCount) - 1);
        return _cvtmask8_u32(_mm256_mask_cmp_ps_mask(used, tNear, tFar, _CMP_LE_OQ));
    }

    // One layer of a sorting network, largest key first: each lane meets the lane idx names, the
    // lanes in first keep the larger key, the others the smaller.
    __attribute__((always_inline)) static __m512i layer8(__m512i keys, __m512i idx, __mmask8 first) {
        const __m512i other = _mm512_permutexvar_epi64(idx, keys);
        return _mm512_mask_max_epu64(_mm512_min_epu64(keys, other), first, keys, other);
    }
    __attribute__((always_inline)) static __m256i layer4(__m256i keys, __m256i idx, __mmask8 first) {
        const __m256i other = _mm256_permutexvar_epi64(idx, keys);
        return _mm256_mask_max_epu64(_mm256_min_epu64(keys, other), first, keys, other);
    }

    // Two or more met children (met): all but the nearest pushed on the stack, the farthest
    // first; returns the nearest's link.
    __attribute__((always_inline)) uint32_t orderMet(const Bvh8Node& node, unsigned met, const float* tEnter,
                                                     WideWaiting* stack, int& top) const {
        const __mmask8 mask = _cvtu32_mask8(met);
        const int n = __builtin_popcount(met);
        const __m512i distances = _mm512_cvtepu32_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(tEnter)));
        const __m512i keys = _mm512_maskz_compress_epi64(
            mask, _mm512_or_si512(_mm512_slli_epi64(distances, 32), _mm512_setr_epi64(8, 7, 6, 5, 4, 3, 2, 1)));
        __m512i sorted;
        if (n <= 4) {
            __m256i k = _mm512_castsi512_si256(keys);
            k = layer4(k, _mm256_setr_epi64x(1, 0, 3, 2), 0x5);
            k = layer4(k, _mm256_setr_epi64x(2, 3, 0, 1), 0x3);
            k = layer4(k, _mm256_setr_epi64x(0, 2, 1, 3), 0x2);
            sorted = _mm512_zextsi256_si512(k);
        } else {
            __m512i k = keys;
            k = layer8(k, _mm512_setr_epi64(2, 3, 0, 1, 6, 7, 4, 5), 0x33);
            k = layer8(k, _mm512_setr_epi64(4, 5, 6, 7, 0, 1, 2, 3), 0x0f);
            k = layer8(k, _mm512_setr_epi64(1, 0, 3, 2, 5, 4, 7, 6), 0x55);
            k = layer8(k, _mm512_setr_epi64(0, 1, 4, 5, 2, 3, 6, 7), 0x0c);
            k = layer8(k, _mm512_setr_epi64(0, 4, 2, 6, 1, 5, 3, 7), 0x0a);
            k = layer8(k, _mm512_setr_epi64(0, 2, 1, 4, 3, 6, 5, 7), 0x2a);
            sorted = k;
        }
        // Each key's slot, its link beside its distance: a WideWaiting per 64-bit lane
        const __m512i slots = _mm512_sub_epi64(_mm512_set1_epi64(8), _mm512_and_si512(sorted, _mm512_set1_epi64(15)));
        const __m512i links = _mm512_permutexvar_epi64(
            slots, _mm512_cvtepu32_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(node.child))));
        const __m512i waiting =
            _mm512_or_si512(_mm512_and_si512(sorted, _mm512_set1_epi64(int64_t(0xffffffff00000000ull))), links);
        static_assert(sizeof(WideWaiting) == 8 && offsetof(WideWaiting, tEnter) == 4, "a waiting child is a 64-bit lane");
        _mm512_mask_storeu_epi64(stack + top, _cvtu32_mask8((1u << (n - 1)) - 1), waiting);
        top += n - 1;
        return uint32_t(_mm_cvtsi128_si32(
            _mm512_castsi512_si128(_mm512_permutexvar_epi64(_mm512_set1_epi64(n - 1), links))));
    }
};

#include "accel/wide_bvh_traverse.inc"
#include "accel/wide_bvh_batch.inc"

}  // namespace
}  // namespace avx512_lanes
#pragma GCC diagnostic pop
#pragma GCC pop_options

bool BVH8::avx512Supported() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
               __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512bw") != 0;
    }();
    return supported;
}

bool BVH8::avx2Supported() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

BVH8::BVH8(PtrList<Mesh>* meshes_, Box bounds, const TreeOptions& options_) : WideBvhTree(options_) {
    lanes = avx512Supported() ? BoxLanes::Avx512 : avx2Supported() ? BoxLanes::Avx2 : BoxLanes::Sse;
    gatherAndBuild(meshes_, bounds, kWidth, kTriangleCost, "BVH8");
}

template <bool kOcclusion, bool kDistanceOnly>
bool BVH8::query(const Ray& ray, float reachSquared, Vec3& point, Vec3& normal, Material*& material,
                 QueryContext& context) const {
    const WideWalk<Bvh8Node> walk{nodes.data(), leafStream.get(), triangleBlock, rootBox, stackEntries, uint32_t(nodes.size())};
    if (!kDistanceOnly && context.recording) {
        if (lanes == BoxLanes::Avx512)
            return avx512_lanes::traverse<kOcclusion, true>(walk, ray, reachSquared, point, normal, material, context);
        if (lanes == BoxLanes::Avx2)
            return avx2_lanes::traverse<kOcclusion, true>(walk, ray, reachSquared, point, normal, material, context);
        return sse_lanes::traverse<kOcclusion, true>(walk, ray, reachSquared, point, normal, material, context);
    }
    if (lanes == BoxLanes::Avx512) {
        return avx512_lanes::traverse<kOcclusion, false, kDistanceOnly>(walk, ray, reachSquared, point, normal, material,
                                                                        context);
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
    if (lanes == BoxLanes::Avx512) {
        if (tMax != nullptr) avx512_lanes::traverseBatch<kWideRaysInFlight, true>(walk, rays, tMax, count, answers, context);
        else avx512_lanes::traverseBatch<kWideRaysInFlight, false>(walk, rays, tMax, count, answers, context);
        return;
    }
    if (lanes == BoxLanes::Avx2) {
        if (tMax != nullptr) avx2_lanes::traverseBatch<kWideRaysInFlight, true>(walk, rays, tMax, count, answers, context);
        else avx2_lanes::traverseBatch<kWideRaysInFlight, false>(walk, rays, tMax, count, answers, context);
        return;
    }
    if (tMax != nullptr) sse_lanes::traverseBatch<kWideRaysInFlight, true>(walk, rays, tMax, count, answers, context);
    else sse_lanes::traverseBatch<kWideRaysInFlight, false>(walk, rays, tMax, count, answers, context);
}
