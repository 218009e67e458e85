// The panel's tree kinds over the Scene, with their build parameters.
#include "accel/scene_tree.h"

#include <algorithm>
#include <new>

#include "accel/sp_tree.h"
#include "core/console.h"
#include "core/memory_available.h"
#include "core/worker_threads.h"
#include "scene/mesh.h"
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

bool rebuildTree(Scene& scene, TreeKind kind, std::string* error) {
    updateSceneBounds(scene);
    SPTree* tree = nullptr;
    try {
        tree = buildSceneTree(scene, kind);
    } catch (const std::bad_alloc& shortfall) {
        // The build's partial tree went as the exception left it; the previous tree stays.
        const std::string message = treeShortfallText(shortfall, scene, kind);
        errorConsole() << message << std::endl;
        if (error != nullptr) *error = message;
        return false;
    }
    delete scene.tree;  // the virtual destructor tears down nodes and triangle copies
    scene.tree = tree;
    scene.treeRebuilds += 1;
    return true;
}

std::string treeShortfallText(const std::bad_alloc& shortfall, const Scene& scene, TreeKind kind) {
    // The estimate of a tree the build could not make: its kind's records at the size budget
    // the build would have had (as SPTree::setBudget sets it, before memory lowers it).
    int64_t triangles = 0;
    for (const Mesh* mesh : *scene.objects) triangles += mesh->triangleCount;
    const TreeOptions options = sceneTreeOptions(scene, kind);
    const int64_t perTriangle = treeKindRow(kind).nodesPerTriangle;
    const int64_t nodes = std::max(options.nodeLimit, std::min(TreeOptions::kMostBudgetNodes, perTriangle * triangles));
    const int64_t references = std::max(options.referenceLimit,
                                        std::min(TreeOptions::kMostBudgetReferences,
                                                 options.referencesPerTriangle * triangles));
    // The figures of the median-split tree, the middle of the kinds' records.
    const TreeMemoryFigures figures;
    // A kind without a size budget (the BVH) at its triangles and root alone.
    const int64_t needed = perTriangle == 0 ? treeBytesAtBudget(figures, triangles, 1, triangles)
                                                 : treeBytesAtBudget(figures, triangles, nodes, references);
    return outOfMemoryText(shortfall,
                           "build the " + std::string(treeLabel(kind)) + " over " + groupedCount(triangles) +
                               " triangles",
                           needed);
}
