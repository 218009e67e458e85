// The ray/box (slab) tests of the trees and the picking, in one place: two general tests on a
// Box (the span of a ray's line through it, and the entry ahead of its origin), the span test
// in lanes that the split-plane trees start every query with (the same bits), and the BVH's test
// of its nodes' boxes, which is a test of its own on purpose (see BvhBoxRay). The octree's test
// of a node's eight children from their shared face planes (oc_tree.cpp) is rayBoxEntry's
// computation on each child box, the same bits, worked out once per plane for the children that
// share it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "accel/ray.h"

// Span of the ray's line through the box (tNear may be negative); used on the split-plane
// trees' root.
bool rayBoxSpan(const Ray& ray, const Box& box, float& tNear, float& tFar);
// Nearest face crossed at or ahead of the origin (the exit face from inside); t is always
// written. The octree's and the picking's test.
bool rayBoxEntry(const Ray& ray, const Box& box, float& t);

// rayBoxSpan's results, bit for bit, from a faster test: what the split-plane trees' queries
// start with.
bool rayBoxSpanLanes(const Ray& ray, const Box& box, float& tNear, float& tFar);

// A box's coordinates as the lane test reads them, worked out once for a box that many rays
// are tested against.
struct BoxSpanLanes {
    alignas(16) float lane[8][4] = {};
    Box box;
    void set(const Box& box);
};
bool rayBoxSpanLanes(const Ray& ray, const BoxSpanLanes& lanes, float& tNear, float& tFar);

// What BvhBoxRay gives for a box the ray does not enter.
constexpr float kBoxMissed = std::numeric_limits<float>::infinity();

// The BVH's box test, inline for its traversal loop. It differs from rayBoxSpan and rayBoxEntry
// on purpose: its boxes are widened by the leaf test's rounding margin (a box may not be passed
// over for a hit the leaf test would accept, where the other trees' cells are exact), it tests a
// node's two children at once, and it multiplies by the reciprocal direction rather than
// dividing, which is faster and, with the margin, still conservative. Node: a BVH node, with
// 16-byte aligned lower[4] and upper[4] whose lanes 0-2 are the box.
// The ray as the box tests read it. Per axis the face met first (lower for a direction of +0 or
// more, upper for -0 or less) and the one met last, each moved out by a margin for the rounding
// of points far from the origin and of this test (the chunk test's margin), folded into the
// origin: no box is passed over for a hit that the leaf test would accept. A 0 * infinity (a ray
// in a face's plane, parallel to it) is NaN and leaves the span as it is: the ray then lies in
// that slab.
struct BvhBoxRay {
#if defined(__SSE2__)
    // Lanes 0-2: all ones where the face met first is the upper or the lower one. Lane 3 is 0 in
    // both, so that the node's link and count there are never read as (denormal) floats.
    __m128 fromUpper, fromLower;
    __m128 originNear, originFar, inverse;  // lane 3: 0, so that it adds 0 to the entry distance
    // The origin as the lower faces and the upper faces see it: moved by the margin towards the
    // face's outside (lane 3: 0); and a mask of lanes 0-2.
    __m128 originLower, originUpper, firstThree;
#endif
    float scalarOriginNear[3], scalarOriginFar[3], scalarInverse[3];
    bool scalarFromUpper[3];

    explicit BvhBoxRay(const Ray& ray) {
        const Vec3& o = ray.origin;
        const float margin = 1e-5f * (1 + std::max(std::fabs(o.x), std::max(std::fabs(o.y), std::fabs(o.z))));
        for (int a = 0; a < 3; ++a) {
            scalarFromUpper[a] = std::signbit(ray.direction[a]);
            scalarInverse[a] = 1 / ray.direction[a];
            scalarOriginNear[a] = scalarFromUpper[a] ? o[a] - margin : o[a] + margin;
            scalarOriginFar[a] = scalarFromUpper[a] ? o[a] + margin : o[a] - margin;
        }
#if defined(__SSE2__)
        fromUpper = _mm_castsi128_ps(
            _mm_setr_epi32(-int(scalarFromUpper[0]), -int(scalarFromUpper[1]), -int(scalarFromUpper[2]), 0));
        fromLower = _mm_castsi128_ps(
            _mm_setr_epi32(int(scalarFromUpper[0]) - 1, int(scalarFromUpper[1]) - 1, int(scalarFromUpper[2]) - 1, 0));
        originNear = _mm_setr_ps(scalarOriginNear[0], scalarOriginNear[1], scalarOriginNear[2], 0);
        originFar = _mm_setr_ps(scalarOriginFar[0], scalarOriginFar[1], scalarOriginFar[2], 0);
        inverse = _mm_setr_ps(scalarInverse[0], scalarInverse[1], scalarInverse[2], 0);
        originLower = _mm_setr_ps(o.x + margin, o.y + margin, o.z + margin, 0);
        originUpper = _mm_setr_ps(o.x - margin, o.y - margin, o.z - margin, 0);
        firstThree = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
#endif
    }

    // Where the ray enters the box: at or after 0, and at or before tLimit; infinity when it
    // does not.
    template <typename Node>
    float entry(const Node& node, float tLimit) const {
        float tNear = 0, tFar = tLimit;
        for (int a = 0; a < 3; ++a) {
            const float t0 = ((scalarFromUpper[a] ? node.upper[a] : node.lower[a]) - scalarOriginNear[a]) * scalarInverse[a];
            const float t1 = ((scalarFromUpper[a] ? node.lower[a] : node.upper[a]) - scalarOriginFar[a]) * scalarInverse[a];
            tNear = t0 > tNear ? t0 : tNear;
            tFar = t1 < tFar ? t1 : tFar;
        }
        return tNear <= tFar ? tNear : kBoxMissed;
    }

    // entry for two boxes at once. kPlain: every direction component has a finite, non-zero
    // inverse and every box's lower corner lies at or below its upper one (BVH::boxesOrdered), so
    // that no 0 * infinity or NaN arises: then, per axis, the entry and exit distances are the
    // smaller and the larger of the two faces' distances (the same values the face choice by the
    // direction's sign picks, as rounding keeps their order), which needs no choice at all.
    template <bool kPlain, typename Node>
    void entries(const Node& a, const Node& b, float tLimit, float& tA, float& tB) const {
#if defined(__SSE2__)
        // Per box, the three axes in lanes; lane 3 gives 0 to the entry and infinity to the exit.
        // max and min return their second operand for a NaN, so a NaN lane gives way to 0 or
        // tLimit.
        const __m128 zero = _mm_setzero_ps();
        const __m128 limit = _mm_set1_ps(tLimit);
        const __m128 exitLane3 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, 0x7F800000));
        auto span = [&](const Node& node, __m128& tNear, __m128& tFar) __attribute__((always_inline)) {
            if constexpr (kPlain) {
                const __m128 lower = _mm_and_ps(_mm_load_ps(node.lower), firstThree);
                const __m128 upper = _mm_and_ps(_mm_load_ps(node.upper), firstThree);
                const __m128 tLower = _mm_mul_ps(_mm_sub_ps(lower, originLower), inverse);
                const __m128 tUpper = _mm_mul_ps(_mm_sub_ps(upper, originUpper), inverse);
                tNear = _mm_max_ps(_mm_min_ps(tLower, tUpper), zero);
                tFar = _mm_min_ps(_mm_or_ps(_mm_max_ps(tLower, tUpper), exitLane3), limit);
                return;
            }
            const __m128 lower = _mm_load_ps(node.lower), upper = _mm_load_ps(node.upper);
            const __m128 nearFace = _mm_or_ps(_mm_and_ps(fromUpper, upper), _mm_and_ps(fromLower, lower));
            const __m128 farFace = _mm_or_ps(_mm_and_ps(fromUpper, lower), _mm_and_ps(fromLower, upper));
            tNear = _mm_max_ps(_mm_mul_ps(_mm_sub_ps(nearFace, originNear), inverse), zero);
            tFar = _mm_min_ps(_mm_or_ps(_mm_mul_ps(_mm_sub_ps(farFace, originFar), inverse), exitLane3), limit);
        };
        __m128 nearA, farA, nearB, farB;
        span(a, nearA, farA);
        span(b, nearB, farB);
        // Lanes of both boxes side by side, folded: lane 0 box a, lane 1 box b
        const __m128 nearPairs = _mm_max_ps(_mm_unpacklo_ps(nearA, nearB), _mm_unpackhi_ps(nearA, nearB));
        const __m128 farPairs = _mm_min_ps(_mm_unpacklo_ps(farA, farB), _mm_unpackhi_ps(farA, farB));
        const __m128 nearBoth = _mm_max_ps(nearPairs, _mm_movehl_ps(nearPairs, nearPairs));
        const __m128 farBoth = _mm_min_ps(farPairs, _mm_movehl_ps(farPairs, farPairs));
        const __m128 entered = _mm_or_ps(_mm_and_ps(_mm_cmple_ps(nearBoth, farBoth), nearBoth),
                                         _mm_andnot_ps(_mm_cmple_ps(nearBoth, farBoth), _mm_set1_ps(kBoxMissed)));
        tA = _mm_cvtss_f32(entered);
        tB = _mm_cvtss_f32(_mm_shuffle_ps(entered, entered, _MM_SHUFFLE(1, 1, 1, 1)));
#else
        tA = entry(a, tLimit);
        tB = entry(b, tLimit);
#endif
    }
};
