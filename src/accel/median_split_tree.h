// The median-split tree ("BSP tree"): node boxes halved at their middles, axes x, y, z in turn,
// down to the depth limit while a node holds at least the threshold's triangles.
#pragma once

#include <vector>

#include "accel/split_plane_tree.h"

class NodeMemory;
class SplitBudget;

class MedianSplitTree : public SplitPlaneTree {
public:
    // Builds the whole tree over the meshes within bounds (makeTree prints the build lines).
    MedianSplitTree(PtrList<Mesh>* meshes, const Box& bounds, const TreeOptions& options);

private:
    // The median build below one node, level by level, in `memory`: with the tree's own size
    // bookkeeping (budget null) or counted in a parallel builder's budget; with `cut`, nodes of
    // at most cutSize triangles are left for builders of their own. With detachedStart, the
    // start node's list is not released when it splits but handed out there.
    struct MedianWork {
        TreeNode* node;
        int depth = 0;
        int axis = 0;
        PtrList<Triangle>* detachedList = nullptr;
    };
    void medianSplit(MedianWork start, NodeMemory& memory, SplitBudget* budget, int cutSize,
                     std::vector<MedianWork>* cut, PtrList<Triangle>** detachedStart = nullptr);
    // The median build of the whole tree with its subtrees shared out among the options'
    // workers; false, with the tree as it was, with one worker, few triangles or at the limits.
    bool medianBuildInParallel();
};
