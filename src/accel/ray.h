// Rays, the two ray/box tests and the global query counters.
#pragma once

#include <cstdint>

#include "scene/math.h"

struct Ray {
    Vec3 origin;
    Vec3 direction;                // need not be unit; t is measured in multiples of it
};

// Mailbox key: one increment per intersect call. 64 bits so that it never wraps in practice
// (a soft-shadow render makes tens of millions of queries).
extern int64_t currentRayId;
// Every leaf a traversal reaches adds its triangle count; the render loop reads and resets it.
extern int32_t intersectionTestCount;

// Span of the ray's line through the box (tNear may be negative); used on the median/cost tree root.
bool rayBoxSpan(const Ray& ray, const Box& box, float& tNear, float& tFar);
// Nearest face crossed at or ahead of the origin (the exit face from inside); t is always written.
bool rayBoxEntry(const Ray& ray, const Box& box, float& t);
