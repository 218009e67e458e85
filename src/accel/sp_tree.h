// The SPTree family: world-space triangle copies, nodes and the shared tree fields.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "accel/ray.h"
#include "app/ptr_list.h"
#include "scene/math.h"

struct Material;
class Mesh;
struct Scene;

struct Triangle {
    Vec3 vertex[3];                // world-space corners in the mesh's order
    Vec3 vertexNormal[3];          // world-space corner normals (rotated, not renormalised)
    Material* material = nullptr;  // not owned; the tree keeps it alive (see SPTree::materials)
    Vec3 normal;                   // unit face normal
    int16_t minIndex[3] = {0, 0, 0};  // per axis, the corner with the smallest coordinate
    int16_t maxIndex[3] = {0, 0, 0};  // per axis, the corner with the largest coordinate
    int64_t rayStamp = -1;         // currentRayId of the last test
    float cachedT = 0;             // plane distance found in that test
};

struct TreeNode {
    Box box;                                // region covered
    PtrList<Triangle>* triangles;           // owned; null once split
    TreeNode** children;                    // childCount slots, all null in a leaf
    float split = 0;                        // split coordinate of a two-child node
    int childCount;

    TreeNode(int childCount, int capacity);
    ~TreeNode() { destroy(); }
    void destroy();                         // recursive tear-down; triangles are not touched
    bool isLeaf() const { return children == nullptr || children[0] == nullptr; }
};

// Shape figures of a built tree, for the console tools and benchmarks.
struct TreeStats {
    int64_t nodes = 0;
    int64_t leaves = 0;
    int maxDepth = 0;                       // deepest leaf
    double averageTrianglesPerLeaf = 0;     // a triangle counts once per leaf that lists it
    int64_t bytes = 0;                      // nodes, lists, triangle records and query data
};

class SPTree {
public:
    int maxDepth = 0;
    int leafSize = 0;
    int childCount = 2;
    Box rootBox;
    Triangle** allTriangles = nullptr;      // every triangle, in gathering order (owned)
    PtrList<Mesh>* meshes = nullptr;        // not owned
    TreeNode* root = nullptr;               // owned
    int triangleCount = 0;
    const char* label = "";                 // "BSP tree", "kD-Tree" or "OcTree"
    float animDepth = 0;                    // construction animation: levels shown
    bool animVisible = false;
    float animSpeed = 0.025f;
    float buildSeconds = 0;                 // as printed in the build line
    // The materials the triangles point to, held so that deleting a mesh cannot free them.
    std::vector<std::shared_ptr<Material>> materials;

    virtual ~SPTree();
    // Nearest hit along the ray: point, unit interpolated normal and material.
    virtual bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material) = 0;

    void gatherTriangles();
    TreeStats stats() const;
};

bool overlapsBox(const Box& box, const Triangle& triangle);
