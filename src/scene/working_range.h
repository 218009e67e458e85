// The working range: where positions, mesh coordinates and the camera's targets may lie.
#pragma once

#include <cmath>

#include "scene/math.h"

// Every coordinate of a position (meshes, lights, the camera's target) and of a loaded mesh's
// vertices stays within +-kWorkingRange scene units. Single precision still resolves 1/16 of
// a unit there, and every size the trees compute from such a scene (box areas, split costs,
// ray distances) stays far from overflow. Whatever makes a position clamps it to this range,
// so a value that would leave it stops at the edge and nothing non-finite is ever stored.
constexpr float kWorkingRange = 1e6f;

// Euler angles stop at +-kRotationRange degrees (a hundred turns either way, clamped like
// positions): far past 360, as the panel allows, with 5-degree steps still exact.
constexpr float kRotationRange = 36000;

// value clamped to [-range, range]; NaN gives fallback (itself clamped), so that a broken
// input leaves a value where it was.
inline float clampToRange(float value, float range, float fallback) {
    if (std::isnan(value)) value = std::isnan(fallback) ? 0.0f : fallback;
    return value < -range ? -range : (value > range ? range : value);
}

// A position clamped into the working range, per coordinate; a NaN coordinate keeps fallback's.
inline Vec3 clampToWorkingRange(Vec3 position, Vec3 fallback = Vec3()) {
    return Vec3(clampToRange(position.x, kWorkingRange, fallback.x),
                clampToRange(position.y, kWorkingRange, fallback.y),
                clampToRange(position.z, kWorkingRange, fallback.z));
}

inline bool insideWorkingRange(float coordinate) {
    return coordinate >= -kWorkingRange && coordinate <= kWorkingRange;  // false for NaN
}

// A float field stepped by delta in double precision and stored back as float, clamped to
// [-range, range]. A NaN step leaves the value as it is; an infinite one stops at the edge.
inline void stepWithinRange(float& value, double delta, float range) {
    if (std::isnan(delta)) return;
    double stepped = static_cast<double>(value) + delta;
    // Clamped in double first: a double beyond the float range has no float to convert to.
    if (stepped < -range) stepped = -range;
    if (stepped > range) stepped = range;
    value = clampToRange(static_cast<float>(stepped), range, value);
}
