// Two-child tree split at box midpoints ("BSP tree") or at the lowest surface-area cost ("kD-Tree").
#pragma once

#include "accel/sp_tree.h"

class BSPTree : public SPTree {
public:
    bool costDriven = false;
    float splitCostFactor = 0.001f;

    // Builds the whole tree and prints the construction and build-time lines.
    BSPTree(int maxDepth, Scene& scene, Box bounds, int leafSize, bool costDriven, float splitCostFactor);

    bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material) override;
};
