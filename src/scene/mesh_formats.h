// Readers of the exchange formats a Mesh also loads: Wavefront OBJ and PLY. Each gives a shared
// vertex list and three vertex indices per triangle (polygons fanned from their first corner),
// checked against the vertex list, or the reason the bytes are not a usable model.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "scene/math.h"

enum class MeshFormat { Text, Obj, Ply };

// By the file name's extension, in any case: ".obj", ".ply", everything else the text format.
MeshFormat meshFormatFor(const std::string& path);

struct IndexedTriangles {
    std::vector<Vec3> positions;   // finite coordinates, as the file gives them (no scaling)
    std::vector<int> corners;      // 3 per triangle, each in 0 .. positions.size() - 1
};

// Both return false and set reason (one line, with the line or byte offset where it applies)
// on a file that cannot be read as a model. Polygons of n corners give n - 2 triangles
// (0, i, i + 1); OBJ materials, texture coordinates and normals, and PLY properties other than
// the vertices' x, y, z and the faces' corner list, are skipped.
bool readObj(const char* bytes, std::size_t size, IndexedTriangles& out, std::string& reason);
bool readPly(const char* bytes, std::size_t size, IndexedTriangles& out, std::string& reason);
