// Readers of the exchange formats a Mesh also loads: Wavefront OBJ and PLY of our own choosing,
// and everything else the import library (assimp) reads. Each gives a shared vertex list and
// three vertex indices per triangle (polygons fanned from their first corner), checked against
// the vertex list, or the reason the bytes are not a usable model.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "scene/math.h"

// Imported: any format the import library knows by its extension (glTF 2.0, STL, OFF,
// Collada, 3DS, ...), read through it (scene/imported_model.h).
enum class MeshFormat { Text, Obj, Ply, Imported };

// By the file name's extension, in any case: ".obj", ".ply", an extension the import library
// reads (".txt" excepted), everything else the text format.
MeshFormat meshFormatFor(const std::string& path);

struct IndexedTriangles {
    std::vector<Vec3> positions;   // finite coordinates, as the file gives them (no scaling)
    std::vector<int> corners;      // 3 per triangle, each in 0 .. positions.size() - 1
    std::vector<std::string> warnings;  // what was skipped on a read that still succeeded
};

// Text the readers cannot take: UTF-16 or UTF-32, told by a byte-order mark or, without one, by
// the zero bytes beside the first few ASCII characters. Returns the reason (one line) for such
// bytes, or an empty string. A UTF-8 byte-order mark is fine (see utf8MarkLength).
std::string unsupportedEncoding(const char* bytes, std::size_t size);
// The number of bytes of a leading UTF-8 byte-order mark: 3 or 0.
std::size_t utf8MarkLength(const char* bytes, std::size_t size);

// Both return false and set reason (one line, with the line or byte offset where it applies)
// on a file that cannot be read as a model. Polygons of n corners give n - 2 triangles
// (0, i, i + 1); OBJ materials, texture coordinates and normals, and PLY properties other than
// the vertices' x, y, z and the faces' corner list, are skipped. A PLY header line that is no
// keyword of the format (old exporters wrote comments without "comment") is skipped with a
// warning naming its line; every other header fault refuses the file.
bool readObj(const char* bytes, std::size_t size, IndexedTriangles& out, std::string& reason);
bool readPly(const char* bytes, std::size_t size, IndexedTriangles& out, std::string& reason);
