// The Scene's tree: the panel's depth limit and threshold with a tree kind's own options, and the
// tree built over the Scene's meshes with them (makeTree in accel/tree_kinds.h builds it).
#pragma once

#include "accel/tree_kinds.h"

struct Scene;
class SPTree;

// The Scene's "Tree depth" and "Threshold", the kind's own options (its row's kindOptions) and
// the shared workers (core/worker_threads.h); the other options keep their defaults.
TreeOptions sceneTreeOptions(const Scene& scene, TreeKind kind);
// A new tree of that kind over the scene's meshes within its bounds, with sceneTreeOptions; it
// prints its build lines. The caller owns it.
SPTree* buildSceneTree(Scene& scene, TreeKind kind);
// A tree button ("Oc", "BSP", "kD", "BVH", ...): frees the scene's tree, updates its bounds, builds the new tree and
// counts it in treeRebuilds.
void rebuildTree(Scene& scene, TreeKind kind);
