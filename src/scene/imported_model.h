// Models read through the import library (assimp): glTF 2.0, STL, OFF, Collada, 3DS and the
// other formats it knows, as one indexed triangle list.
#pragma once

#include <cstddef>
#include <string>

#include "scene/mesh_formats.h"

// The file's scene graph is applied (each node's transform times its parents', a mesh once per
// node that names it), all its meshes are joined, polygons are triangulated, points and lines
// are dropped; a node transform that mirrors keeps its triangles facing out. Materials,
// textures, animations, cameras and lights are ignored. Returns false and sets reason (one line)
// when the library refuses the file or it holds no triangles.
//
// readImportedFile opens the file by its path, so that a .gltf finds its buffers beside it
// (bytes, its content, serve the checks below); readImported reads bytes already in memory (a
// .gltf must then carry its buffers inline), with the format told by extension (".stl", ...).
//
// The library allocates what a file's header claims before it reads on: an OFF file claiming
// billions of vertices takes all memory. Such claims are refused first, by the file's size.
bool readImportedFile(const std::string& path, const char* bytes, std::size_t size, IndexedTriangles& out,
                      std::string& reason);
bool readImported(const char* bytes, std::size_t size, const std::string& extension, IndexedTriangles& out,
                  std::string& reason);
