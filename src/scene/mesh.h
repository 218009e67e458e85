// A triangle mesh loaded from a mesh file (the plain-text format, OBJ, PLY, or any format the
// import library reads), and its material.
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

// Models from OBJ, PLY and the imported formats keep their sharp edges: where the faces at a
// vertex turn by more than this angle, the vertex is split and each smooth group gets its own
// normal (see Mesh::setTriangles). The shipped text meshes are smoothed over every edge.
constexpr float kCreaseAngleDegrees = 60;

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
    // file's extension picks its format (see meshFormatFor): OBJ, PLY and imported models keep
    // their own units, the text format is scaled by 10.
    Mesh(const std::string& fileName, int normalSign, const std::string& directory = "");
    ~Mesh() override;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    bool load(const std::string& path);  // false (and an empty mesh) on a bad file
    // Reads mesh-file text already in memory; name is used in the error message only.
    bool loadFromText(const char* text, std::size_t size, const std::string& name);
    // The same for any of the formats (an imported one told by the extension of name; a .gltf
    // read this way must carry its buffers inline).
    bool loadFromBytes(const char* bytes, std::size_t size, const std::string& name, MeshFormat format);
    // Takes a shared vertex list and 3 indices per triangle (all inside the list): the corners,
    // and vertex normals turned by normalSign. Without a crease angle (the text format), a
    // vertex's normal is the normalised sum of the unit normals of all its faces. With one
    // (creaseDegrees > 0), a vertex's faces are gathered into smooth groups in file order: a
    // face joins the first group whose first face's normal is within the angle of its own, or
    // starts a group; each corner takes the normalised sum of its group's face normals, so a
    // cube keeps flat sides and a curved surface stays smooth.
    void setTriangles(const std::vector<Vec3>& positions, const std::vector<int>& cornerVertex,
                      float creaseDegrees = 0);
    void recenter();
    void scaleBy(float factor);    // every corner times factor, about the mesh's own origin

    void draw() override;          // lit triangles in the preview (through objectDrawing)
    void drawPanel() override;     // property panel (through objectDrawing)
    void update() override {}
    void updateBox() override;

private:
    // An imported format: through the file at name (fromFile) or from the bytes.
    bool loadImported(const char* bytes, std::size_t size, const std::string& name, bool fromFile);
    // setTriangles's normals with a crease angle.
    void setCreasedNormals(const std::vector<Vec3>& positions, const std::vector<int>& cornerVertex,
                           float creaseDegrees);
};
