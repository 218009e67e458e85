// Eight-child tree split at box centres ("OcTree").
#pragma once

#include "accel/sp_tree.h"

class OcTree : public SPTree {
public:
    // Builds the whole tree and prints the construction and build-time lines.
    OcTree(int maxDepth, Scene& scene, Box bounds, int leafSize);

    bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material) override;
};
