// Shared by the mesh loader tests and the loader fuzzer: the invariants every Mesh keeps, and
// a plain stream-based reading of the mesh format to compare the loader with.
#pragma once

#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "scene/mesh.h"
#include "scene/working_range.h"

namespace meshchecks {

// Empty when the mesh is consistent; otherwise the first broken invariant.
inline std::string invariantViolation(const Mesh& mesh) {
    if (mesh.triangleCount < 0) return "negative triangle count";
    if (mesh.triangleCount > 0 && (mesh.vertices == nullptr || mesh.normals == nullptr))
        return "triangles without arrays";
    if (!mesh.loadError.empty() && mesh.triangleCount != 0) return "failed load kept triangles";
    Vec3 low(1000, 1000, 1000), high(-1000, -1000, -1000);
    for (int corner = 0; corner < 3 * mesh.triangleCount; ++corner) {
        Vec3 p = mesh.vertices[corner], n = mesh.normals[corner];
        for (int axis = 0; axis < 3; ++axis) {
            if (!std::isfinite(p[axis])) return "corner " + std::to_string(corner) + " not finite";
            if (!std::isfinite(n[axis])) return "normal " + std::to_string(corner) + " not finite";
        }
        if (std::fabs(length(n) - 1) > 1e-5f) return "normal " + std::to_string(corner) + " not unit";
        Vec3 q = transformPoint(mesh.transform.matrix, p);
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::fmin(low[axis], q[axis]);
            high[axis] = std::fmax(high[axis], q[axis]);
        }
    }
    // The box starts from the +-1000 sentinels and widens over every corner.
    if (!(mesh.box.min == low) || !(mesh.box.max == high)) return "box does not fit the corners";
    return "";
}

// What the plain reading of the format gives: the scaled corners in file order, or
// valid = false where that reading fails or produces a mesh that cannot be used (a stream
// failure, a negative count, an index outside the vertex list, a scaled coordinate outside the
// working range).
struct StreamReading {
    bool valid = false;
    std::vector<Vec3> corners;
};

inline StreamReading readWithStreams(const std::string& text) {
    StreamReading result;
    std::istringstream in(text);
    int vertexCount = 0;
    if (!(in >> vertexCount) || vertexCount < 0 ||
        static_cast<std::size_t>(vertexCount) > text.size())
        return result;
    std::vector<Vec3> positions(static_cast<std::size_t>(vertexCount));
    for (Vec3& position : positions) {
        float x, y, z;
        if (!(in >> x >> y >> z)) return result;
        position = Vec3(x * 10, y * 10, z * 10);
        for (int axis = 0; axis < 3; ++axis) {
            if (!(std::fabs(position[axis]) <= kWorkingRange)) return result;
        }
    }
    int triangleCount = 0;
    if (!(in >> triangleCount) || triangleCount < 0 ||
        static_cast<std::size_t>(triangleCount) > text.size())
        return result;
    for (int t = 0; t < triangleCount; ++t) {
        int index[3], ignored;
        if (!(in >> index[0] >> index[1] >> index[2] >> ignored)) return result;
        for (int i : index) {
            if (i < 0 || i >= vertexCount) return result;
            result.corners.push_back(positions[static_cast<std::size_t>(i)]);
        }
    }
    result.valid = true;
    return result;
}

}  // namespace meshchecks
