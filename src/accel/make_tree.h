// The tree kinds of the panel's "Oc", "BSP", "kD" and "BVH" buttons, and the one way to build any of them.
#pragma once

#include <memory>

#include "accel/sp_tree.h"

enum class TreeKind { Oc, BSP, KD, BVH };    // in the panel's order

// The label a tree of that kind prints in its build line: "OcTree", "BSP tree", "kD-Tree", "BVH".
const char* treeLabel(TreeKind kind);

// Builds a tree of that kind over the meshes, within bounds (the scene's bounds), printing the
// construction and build-time lines: an octree, a median-split tree, a cost-driven tree, or a
// bounding volume hierarchy (which takes neither the depth limit nor the threshold).
std::unique_ptr<SPTree> makeTree(TreeKind kind, const TreeOptions& options, PtrList<Mesh>* meshes, const Box& bounds);
