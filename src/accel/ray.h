// Rays, and how far along one the trees look (the ray/box tests: ray_box.h).
#pragma once

#include <cstdint>

#include "scene/math.h"

struct Ray {
    Vec3 origin;
    Vec3 direction;                // need not be unit; t is measured in multiples of it
};

// How far along a ray (in multiples of its direction) the trees look for a box: a root box
// whose nearest face lies farther counts as missed. Farther than any two points of a scene in
// the working range can lie apart (positions within 1e6 on each axis, a mesh's corners within
// sqrt(3) * 1e6 of its position: under 9.5e6 for a unit direction), so every tree finds what a
// search of all triangles finds.
constexpr float kRayReach = 1e7f;
