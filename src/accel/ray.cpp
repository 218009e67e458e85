// The query counters and the two ray/box tests.
#include "accel/ray.h"

int64_t currentRayId = 0;
int32_t intersectionTestCount = 0;

namespace {
// The two axes other than a face's axis, in increasing order.
constexpr int kOtherAxis[3][2] = {{1, 2}, {0, 2}, {0, 1}};
}  // namespace

bool rayBoxSpan(const Ray& ray, const Box& box, float& tNear, float& tFar) {
    tNear = 1e9f;
    tFar = -1e9f;
    for (int face = 0; face < 6; ++face) {
        const int a = face >> 1;
        const float plane = (face & 1) ? box.max[a] : box.min[a];
        const float t = (plane - ray.origin[a]) / ray.direction[a];
        const int b = kOtherAxis[a][0], c = kOtherAxis[a][1];
        const float pb = ray.origin[b] + t * ray.direction[b];
        const float pc = ray.origin[c] + t * ray.direction[c];
        // Closed ranges; a parallel face gives an infinite or NaN t and fails here.
        if (!(box.min[b] <= pb && pb <= box.max[b] && box.min[c] <= pc && pc <= box.max[c])) continue;
        if (t < tNear) tNear = t;
        if (t > tFar) tFar = t;
    }
    return tNear < 1e6f && tFar > -1e6f;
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
    return t < 1e7f;
}
