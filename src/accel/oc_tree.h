// Eight-child tree split at box centres ("OcTree").
#pragma once

#include <vector>

#include "accel/sp_tree.h"

// A child box met by a ray during an octree query.
struct ChildHit {
    float boxDistance;
    int childIndex;
};

// Insertion sort by ascending boxDistance; equal distances keep their order.
void sortHitsByDistance(ChildHit* hits, int count);

// One node of the query form: the eight children of a node are consecutive, so one visit reads
// their boxes from two adjacent cache lines.
struct OcQueryNode {
    Box box;
    uint32_t first;   // inner: index of child 0; leaf: its leaf cell
    int32_t leaf;     // 1 for a leaf, 0 for an inner node
};

class OcTree : public SPTree {
public:
    // Builds the whole tree and prints the construction and build-time lines.
    OcTree(int maxDepth, Scene& scene, Box bounds, int leafSize);

    bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material) override;

    // Splits the node at its centre into eight octants, down to maxDepth, while it holds at least
    // leafSize triangles.
    void octreeBuild(TreeNode** node, int depth);

private:
    std::vector<OcQueryNode> queryNodes;
    std::vector<uint32_t> traversalStack;   // children still to visit; sized at build time

    void buildQueryForm();
    bool visitOctants(uint32_t node, const Ray& ray, Vec3& point, Vec3& normal, Material*& material);
};
