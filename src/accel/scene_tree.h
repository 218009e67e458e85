// The Scene's tree: the panel's depth limit and threshold with a tree kind's own options, and the
// tree built over the Scene's meshes with them (makeTree in accel/tree_kinds.h builds it).
#pragma once

#include <new>
#include <string>

#include "accel/tree_kinds.h"

struct Scene;
class SPTree;

// The Scene's "Tree depth" and "Threshold", the kind's own options (its row's kindOptions) and
// the shared workers (core/worker_threads.h); the other options keep their defaults.
TreeOptions sceneTreeOptions(const Scene& scene, TreeKind kind);
// A new tree of that kind over the scene's meshes within its bounds, with sceneTreeOptions; it
// prints its build lines. The caller owns it.
SPTree* buildSceneTree(Scene& scene, TreeKind kind);
// "Oc", "BSP", "kD", "BVH": updates the scene's bounds, builds the new tree, frees the previous
// one and counts the new one in treeRebuilds. A build that runs out of memory keeps the previous
// tree, prints its one line (treeShortfallText) on the error stream, sets *error to it (where
// given) and returns false.
bool rebuildTree(Scene& scene, TreeKind kind, std::string* error = nullptr);
// "cannot build the kD-Tree over 10,000,800 triangles: about 9.1 GB needed, 6.2 GB available":
// a MemoryShortfall's own line, or for any other std::bad_alloc the estimate of the tree at the
// size budget its build would have had.
std::string treeShortfallText(const std::bad_alloc& shortfall, const Scene& scene, TreeKind kind);
