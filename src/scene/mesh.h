// A triangle mesh loaded from a plain-text mesh file, and its material.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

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

    // Loads "directory + fileName"; the directory is empty for the working directory.
    Mesh(const std::string& fileName, int normalSign, const std::string& directory = "");
    ~Mesh() override;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    bool load(const std::string& path);  // false (and an empty mesh) on a bad file
    // Reads mesh-file text already in memory; name is used in the error message only.
    bool loadFromText(const char* text, std::size_t size, const std::string& name);
    void recenter();

    void draw() override;          // lit triangles in the preview (through objectDrawing)
    void drawPanel() override;     // property panel (through objectDrawing)
    void update() override {}
    void updateBox() override;
};
