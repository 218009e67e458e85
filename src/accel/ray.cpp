// The two ray/box tests.
#include "accel/ray.h"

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
