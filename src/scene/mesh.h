// A triangle mesh loaded from a plain-text mesh file, and its material.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <vector>

#include "scene/mesh_formats.h"
#include "scene/scene_object.h"

struct Material {
    Vec3 color{1, 1, 1};           // diffuse colour
    float reflectivity = 0;        // share of the reflected ray
    float secondWeight = 0;        // further share taken off the local colour; never changed
};

class Mesh : public SceneObject {
public:
    int triangleCount = 0;
    Vec3* vertices = nullptr;      // 3 * triangleCount corners, own frame, owned
    Vec3* normals = nullptr;       // 3 * triangleCount unit corner normals, owned
    // Shared so that a tree built before the mesh is deleted keeps the material alive.
    std::shared_ptr<Material> material;
    int normalSign = 1;            // +1, or -1 for models wound the other way
    std::string loadError;         // empty when the file loaded; otherwise what went wrong
    // Grows whenever the corners or normals change (a load, recentring, scaling), so that a
    // drawing cache made from them knows when it is stale.
    unsigned revision = 0;
    // The preview's copy of the triangles (an OpenGL display list, 0 while none) and the
    // revision it was made from; only the drawing code reads or writes these.
    unsigned previewList = 0;
    unsigned previewListRevision = 0;

    // Loads "directory + fileName"; the directory is empty for the working directory. The
    // file's extension picks its format (see meshFormatFor): ".obj" and ".ply" models keep their
    // own units, the text format is scaled by 10.
    Mesh(const std::string& fileName, int normalSign, const std::string& directory = "");
    ~Mesh() override;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    bool load(const std::string& path);  // false (and an empty mesh) on a bad file
    // Reads mesh-file text already in memory; name is used in the error message only.
    bool loadFromText(const char* text, std::size_t size, const std::string& name);
    // The same for any of the formats.
    bool loadFromBytes(const char* bytes, std::size_t size, const std::string& name, MeshFormat format);
    // Takes a shared vertex list and 3 indices per triangle (all inside the list): the corners,
    // and as vertex normals the normalised sum of the unit normals of the faces at each vertex
    // (turned by normalSign), so every format gets the normals the text format has.
    void setTriangles(const std::vector<Vec3>& positions, const std::vector<int>& cornerVertex);
    void recenter();
    void scaleBy(float factor);    // every corner times factor, about the mesh's own origin

    void draw() override;          // lit triangles in the preview (through objectDrawing)
    void drawPanel() override;     // property panel (through objectDrawing)
    void update() override {}
    void updateBox() override;
};
