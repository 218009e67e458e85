// The panel's three tree kinds and their build parameters.
#include "accel/tree_kinds.h"

#include "accel/bsp_tree.h"
#include "accel/oc_tree.h"
#include "scene/scene.h"

namespace {

constexpr float kMedianSplitCostFactor = 0.001f;      // "BSP tree"
constexpr float kCostDrivenSplitCostFactor = 0.05f;   // "kD-Tree"

}  // namespace

SPTree* makeTree(Scene& scene, TreeKind kind) {
    switch (kind) {
    case TreeKind::Oc:
        return new OcTree(scene.treeDepth, scene, scene.bounds, scene.leafSize);
    case TreeKind::BSP:
        return new BSPTree(scene.treeDepth, scene, scene.bounds, scene.leafSize, false, kMedianSplitCostFactor);
    case TreeKind::KD:
        return new BSPTree(scene.treeDepth, scene, scene.bounds, scene.leafSize, true,
                           kCostDrivenSplitCostFactor);
    }
    return nullptr;
}

void rebuildTree(Scene& scene, TreeKind kind) {
    delete scene.tree;  // the virtual destructor tears down nodes and triangle copies
    scene.tree = nullptr;
    updateSceneBounds(scene);
    scene.tree = makeTree(scene, kind);
}
