// The kD-tree ("kD-Tree"): two children where the surface-area cost sweep over the triangles'
// extents finds the cheapest split (kd_tree.cpp), kept in its compact query form once built.
#pragma once

#include "accel/split_plane_tree.h"

class KdTree : public SplitPlaneTree {
public:
    float splitCostFactor = 0.05f;          // options.kd.splitCostFactor

    // Builds the whole tree over the meshes within bounds (makeTree prints the build lines).
    KdTree(PtrList<Mesh>* meshes, const Box& bounds, const TreeOptions& options);

private:
    friend class CostBuilder;               // kd_tree.cpp
    // Per triangle and axis, the corners with the smallest and largest coordinate.
    void computeExtremeVertices();
    // The cost-driven build of the whole tree with its subtrees shared out among the options'
    // workers; false, with the tree as it was, where that is not worth it (one worker, few
    // triangles, a root that stays a leaf) or it would reach the size limits.
    bool costBuildInParallel();
};
