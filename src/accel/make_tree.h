// The tree kinds of the panel's "Oc", "BSP" and "kD" buttons, and the one way to build any of them.
#pragma once

#include <memory>

#include "accel/sp_tree.h"

enum class TreeKind { Oc, BSP, KD };    // in the panel's order

// The label a tree of that kind prints in its build line: "OcTree", "BSP tree", "kD-Tree".
const char* treeLabel(TreeKind kind);

// Builds a tree of that kind over the meshes, within bounds (the scene's bounds), printing the
// construction and build-time lines: an octree, a median-split tree, or a cost-driven tree.
std::unique_ptr<SPTree> makeTree(TreeKind kind, const TreeOptions& options, PtrList<Mesh>* meshes, const Box& bounds);
