// The panel's tree kinds over the Scene, with their build parameters.
#include "accel/scene_tree.h"

#include "accel/sp_tree.h"
#include "core/worker_threads.h"
#include "scene/scene.h"

TreeOptions sceneTreeOptions(const Scene& scene, TreeKind kind) {
    TreeOptions options;
    options.maxDepth = scene.treeDepth;
    options.leafSize = scene.leafSize;
    const TreeKindRow& row = treeKindRow(kind);
    if (row.kindOptions != nullptr) row.kindOptions(options);
    options.workers = &sharedWorkers();
    return options;
}

SPTree* buildSceneTree(Scene& scene, TreeKind kind) {
    return makeTree(kind, sceneTreeOptions(scene, kind), scene.objects, scene.bounds).release();
}

void rebuildTree(Scene& scene, TreeKind kind) {
    delete scene.tree;  // the virtual destructor tears down nodes and triangle copies
    scene.tree = nullptr;
    updateSceneBounds(scene);
    scene.tree = buildSceneTree(scene, kind);
    scene.treeRebuilds += 1;
}
