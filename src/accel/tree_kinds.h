// The three kinds of tree the panel offers, built over a Scene's meshes.
#pragma once

struct Scene;
class SPTree;

enum class TreeKind { Oc, BSP, KD };

// A new tree of that kind over the scene's meshes, with the scene's depth limit and threshold
// (the kD-tree takes neither); it prints its build lines. The caller owns it.
SPTree* makeTree(Scene& scene, TreeKind kind);
// "Oc", "BSP", "kD": frees the scene's tree, updates its bounds and builds the new tree.
void rebuildTree(Scene& scene, TreeKind kind);
