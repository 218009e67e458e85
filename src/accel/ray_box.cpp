// The ray/box tests on a Box: the span and entry tests, and the span test in lanes.
#include "accel/ray_box.h"

#include <cstring>

namespace {
// The two axes other than a face's axis, in increasing order.
constexpr int kOtherAxis[3][2] = {{1, 2}, {0, 2}, {0, 1}};
}  // namespace

namespace {

// a if c, else b, by masks: the compiler would otherwise branch.
inline float select(bool c, float a, float b) {
    uint32_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    const uint32_t mask = 0u - uint32_t(c);
    const uint32_t chosen = (ia & mask) | (ib & ~mask);
    float result;
    std::memcpy(&result, &chosen, sizeof result);
    return result;
}

// One face of the span test: the plane at `plane` on axis A, the other axes B and C. Closed
// ranges; a parallel face gives an infinite or NaN t and fails them, so t is finite whenever it
// counts. Without branches: which faces count varies from ray to ray.
template <int A, int B, int C>
inline void spanFace(const Ray& ray, const Box& box, float plane, float& tNear, float& tFar) {
    const float t = (plane - ray.origin[A]) / ray.direction[A];
    const float pb = ray.origin[B] + t * ray.direction[B];
    const float pc = ray.origin[C] + t * ray.direction[C];
    const bool crossed = (box.min[B] <= pb) & (pb <= box.max[B]) & (box.min[C] <= pc) & (pc <= box.max[C]);
    tNear = select(crossed & (t < tNear), t, tNear);
    tFar = select(crossed & (t > tFar), t, tFar);
}

}  // namespace

bool rayBoxSpan(const Ray& ray, const Box& box, float& tNear, float& tFar) {
    // Faces in the order x = min.x, x = max.x, y = min.y, y = max.y, z = min.z, z = max.z.
    float nearest = 1e9f, farthest = -1e9f;
    spanFace<0, 1, 2>(ray, box, box.min.x, nearest, farthest);
    spanFace<0, 1, 2>(ray, box, box.max.x, nearest, farthest);
    spanFace<1, 0, 2>(ray, box, box.min.y, nearest, farthest);
    spanFace<1, 0, 2>(ray, box, box.max.y, nearest, farthest);
    spanFace<2, 0, 1>(ray, box, box.min.z, nearest, farthest);
    spanFace<2, 0, 1>(ray, box, box.max.z, nearest, farthest);
    tNear = nearest;
    tFar = farthest;
    return nearest < kRayReach && farthest > -kRayReach;
}

bool rayBoxEntry(const Ray& ray, const Box& box, float& t) {
    t = 1e9f;
    for (int face = 0; face < 6; ++face) {
        const int a = face >> 1;
        const float plane = (face & 1) ? box.max[a] : box.min[a];
        const float d = (plane - ray.origin[a]) / ray.direction[a];
        if (!(0 <= d && d < t)) continue;  // only faces at or ahead of the origin, nearest first
        const int b = kOtherAxis[a][0], c = kOtherAxis[a][1];
        const float pb = ray.origin[b] + d * ray.direction[b];
        const float pc = ray.origin[c] + d * ray.direction[c];
        if (box.min[b] <= pb && pb <= box.max[b] && box.min[c] <= pc && pc <= box.max[c]) t = d;
    }
    return t < kRayReach;
}

void BoxSpanLanes::set(const Box& box) {
    const float values[8][4] = {
        {box.min.x, box.max.x, box.min.y, box.max.y},  // planeXY
        {box.min.z, box.max.z, box.min.z, box.max.z},  // planeZ
        {box.min.y, box.min.y, box.min.x, box.min.x},  // lowXY: the other axes' bounds
        {box.max.y, box.max.y, box.max.x, box.max.x},  // highXY
        {box.min.z, box.min.z, box.min.z, box.min.z},  // lowZ
        {box.max.z, box.max.z, box.max.z, box.max.z},  // highZ
        {box.min.x, box.min.x, box.min.y, box.min.y},  // lowX, lowY for the z faces
        {box.max.x, box.max.x, box.max.y, box.max.y},  // highX, highY
    };
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 4; ++k) lane[i][k] = values[i][k];
    }
    this->box = box;
}

// rayBoxSpan with the six faces' divisions and crossing tests done four lanes at a time. Every
// lane computes what the scalar test computes for that face, in the same operations (no fused
// multiply-add on this target), and the nearest and farthest crossings are then folded in the
// same face order with the same strict comparisons, so the results are the same bits.
bool rayBoxSpanLanes(const Ray& ray, const BoxSpanLanes& lanes, float& tNear, float& tFar) {
#if defined(__SSE2__) && !defined(__FMA__)
    const Vec3& o = ray.origin;
    const Vec3& d = ray.direction;
    // Lanes: faces x = min.x, x = max.x, y = min.y, y = max.y; then z = min.z, z = max.z
    // (repeated). A is the face's axis, B and C the other two in increasing order.
    const __m128 planeXY = _mm_load_ps(lanes.lane[0]);
    const __m128 planeZ = _mm_load_ps(lanes.lane[1]);
    const __m128 oz = _mm_set1_ps(o.z), dz = _mm_set1_ps(d.z);
    const __m128 tXY = _mm_div_ps(_mm_sub_ps(planeXY, _mm_setr_ps(o.x, o.x, o.y, o.y)),
                                  _mm_setr_ps(d.x, d.x, d.y, d.y));
    const __m128 tZ = _mm_div_ps(_mm_sub_ps(planeZ, oz), dz);
    const __m128 pbXY = _mm_add_ps(_mm_setr_ps(o.y, o.y, o.x, o.x), _mm_mul_ps(tXY, _mm_setr_ps(d.y, d.y, d.x, d.x)));
    const __m128 pcXY = _mm_add_ps(oz, _mm_mul_ps(tXY, dz));
    // Lanes 0, 1 of pZ: the x coordinate on the two z faces; lanes 2, 3: the y coordinate.
    const __m128 tZZ = _mm_movelh_ps(tZ, tZ);
    const __m128 pZ = _mm_add_ps(_mm_setr_ps(o.x, o.x, o.y, o.y), _mm_mul_ps(tZZ, _mm_setr_ps(d.x, d.x, d.y, d.y)));
    const __m128 crossedXY = _mm_and_ps(
        _mm_and_ps(_mm_cmple_ps(_mm_load_ps(lanes.lane[2]), pbXY), _mm_cmple_ps(pbXY, _mm_load_ps(lanes.lane[3]))),
        _mm_and_ps(_mm_cmple_ps(_mm_load_ps(lanes.lane[4]), pcXY), _mm_cmple_ps(pcXY, _mm_load_ps(lanes.lane[5]))));
    const __m128 insideZ = _mm_and_ps(_mm_cmple_ps(_mm_load_ps(lanes.lane[6]), pZ), _mm_cmple_ps(pZ, _mm_load_ps(lanes.lane[7])));
    // Face z = min.z (lane 0) needs x (lane 0) and y (lane 2) inside; z = max.z: lanes 1 and 3.
    const __m128 crossedZ2 = _mm_and_ps(insideZ, _mm_movehl_ps(insideZ, insideZ));
    const __m128 crossedZ = _mm_movelh_ps(crossedZ2, crossedZ2);
    // The nearest and farthest crossing, folded as a scan over the faces in order with strict
    // comparisons would: among equal crossings (+0 and -0) the first face's wins. min(later,
    // earlier) keeps the earlier on a tie, so folding adjacent runs pairwise, each earlier run as
    // the second operand, keeps the first face's value; a face not crossed counts as infinity.
    auto select = [](__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); };
    const __m128 inf = _mm_set1_ps(INFINITY), minusInf = _mm_set1_ps(-INFINITY);
    const __m128 nearXY = select(crossedXY, tXY, inf), nearZ = select(crossedZ, tZ, inf);
    const __m128 farXY = select(crossedXY, tXY, minusInf), farZ = select(crossedZ, tZ, minusInf);
    // Lane 0: faces 0, 1; lane 1: faces 2, 3.
    const __m128 nearPairs = _mm_min_ps(_mm_shuffle_ps(nearXY, nearXY, _MM_SHUFFLE(3, 1, 3, 1)),
                                        _mm_shuffle_ps(nearXY, nearXY, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128 farPairs = _mm_max_ps(_mm_shuffle_ps(farXY, farXY, _MM_SHUFFLE(3, 1, 3, 1)),
                                       _mm_shuffle_ps(farXY, farXY, _MM_SHUFFLE(2, 0, 2, 0)));
    // Lane 0: faces 0 to 3, faces 4 and 5, then all six after the start values.
    const __m128 nearXYAll = _mm_min_ss(_mm_shuffle_ps(nearPairs, nearPairs, _MM_SHUFFLE(1, 1, 1, 1)), nearPairs);
    const __m128 farXYAll = _mm_max_ss(_mm_shuffle_ps(farPairs, farPairs, _MM_SHUFFLE(1, 1, 1, 1)), farPairs);
    const __m128 nearZAll = _mm_min_ss(_mm_shuffle_ps(nearZ, nearZ, _MM_SHUFFLE(1, 1, 1, 1)), nearZ);
    const __m128 farZAll = _mm_max_ss(_mm_shuffle_ps(farZ, farZ, _MM_SHUFFLE(1, 1, 1, 1)), farZ);
    const float nearest = _mm_cvtss_f32(_mm_min_ss(_mm_min_ss(nearZAll, nearXYAll), _mm_set_ss(1e9f)));
    const float farthest = _mm_cvtss_f32(_mm_max_ss(_mm_max_ss(farZAll, farXYAll), _mm_set_ss(-1e9f)));
    tNear = nearest;
    tFar = farthest;
    return nearest < kRayReach && farthest > -kRayReach;
#else
    return rayBoxSpan(ray, lanes.box, tNear, tFar);
#endif
}

bool rayBoxSpanLanes(const Ray& ray, const Box& box, float& tNear, float& tFar) {
    BoxSpanLanes lanes;
    lanes.set(box);
    return rayBoxSpanLanes(ray, lanes, tNear, tFar);
}
