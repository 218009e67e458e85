// Rays and the two ray/box tests.
#pragma once

#include <cstdint>

#include "scene/math.h"

struct Ray {
    Vec3 origin;
    Vec3 direction;                // need not be unit; t is measured in multiples of it
};

// Span of the ray's line through the box (tNear may be negative); used on the median/cost tree root.
bool rayBoxSpan(const Ray& ray, const Box& box, float& tNear, float& tFar);
// Nearest face crossed at or ahead of the origin (the exit face from inside); t is always written.
bool rayBoxEntry(const Ray& ray, const Box& box, float& t);
