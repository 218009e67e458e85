// MedianSplitTree: the median-split build, level by level, on one thread or with its subtrees
// shared out among workers.
#include "accel/median_split_tree.h"

#include <algorithm>
#include <atomic>
#include <deque>

#include "accel/node_memory.h"
#include "accel/parallel_build.h"
#include "accel/tree_kinds.h"

namespace {

// The lane sources the query form's records are made from: 64 bytes a triangle.
TreeMemoryFigures medianMemoryFigures() {
    TreeMemoryFigures figures;
    figures.perTriangle += 64;
    return figures;
}

}  // namespace

MedianSplitTree::MedianSplitTree(PtrList<Mesh>* meshes, const Box& bounds, const TreeOptions& options)
    : SplitPlaneTree(meshes, bounds, options, treeLabel(TreeKind::BSP), medianMemoryFigures()) {
    // A failure in here unwinds through ~SPTree, which tears the partial tree down.
    const long start = clockMilliseconds();
    if (!medianBuildInParallel()) medianSplit({root, 0, 0}, nodeMemory(), nullptr, 0, nullptr);
    buildQueryForm();
    noteBuildTime(start, clockMilliseconds());
}

void MedianSplitTree::medianSplit(MedianWork start, NodeMemory& memory, SplitBudget* budget, int cutSize,
                                  std::vector<MedianWork>* cut, PtrList<Triangle>** detachedStart) {
    // Level by level from a queue, lower child before upper: no recursion, so a deep depth limit
    // over degenerate input cannot exhaust the call stack, and a build stopped by the size limit
    // is complete down to the level where it stopped rather than deep on one side only.
    std::deque<MedianWork> work{start};
    while (!work.empty()) {
        const MedianWork item = work.front();
        work.pop_front();
        TreeNode* node = item.node;
        if (item.depth >= maxDepth) continue;
        const int n = node->triangles->length;
        if (n < leafSize) continue;
        if (cut != nullptr && n <= cutSize) {
            cut->push_back(item);   // a subtree of its own
            continue;
        }
        if (budget == nullptr && !mayAddNodes(2)) continue;

        // Two halves of the box; split at the middle of the box, never of the triangles
        const int a = item.axis;
        TreeNode* lower = memory.makeNode(2, n / 2 + 1);
        TreeNode* upper = memory.makeNode(2, n / 2 + 1);
        lower->box = node->box;
        upper->box = node->box;
        const float half = (node->box.max[a] - node->box.min[a]) * 0.5f;
        lower->box.max[a] = node->box.max[a] - half;
        upper->box.min[a] = node->box.min[a] + half;

        // Distribute: a triangle reaching into both halves, or touching the plane, goes to both
        Triangle** items = node->triangles->items;
        for (int i = 0; i < n; ++i) {
            if (overlapsBox(lower->box, *items[i])) lower->triangles->push(items[i]);
            if (overlapsBox(upper->box, *items[i])) upper->triangles->push(items[i]);
        }
        const int64_t listed = int64_t(lower->triangles->length) + upper->triangles->length;
        const bool fits = budget != nullptr ? budget->take(2, n, listed) : mayReplaceReferences(n, listed);
        if (!fits) {
            memory.freeNode(lower);
            memory.freeNode(upper);
            if (budget != nullptr) return;   // given up: the attempt is dropped
            continue;
        }
        if (budget == nullptr) commitSplit(2, n, listed);
        node->children[0] = lower;
        node->children[1] = upper;
        node->split = lower->box.max[a];
        if (detachedStart != nullptr && node == start.node) {
            *detachedStart = node->triangles;
            node->triangles = nullptr;
        } else {
            memory.releaseTriangles(*node);
        }

        const int next = a == 2 ? 0 : a + 1;
        work.push_back({lower, item.depth + 1, next});
        work.push_back({upper, item.depth + 1, next});
    }
}

bool MedianSplitTree::medianBuildInParallel() {
    return splitListsInParallel<MedianWork>(
        2, [this](MedianWork w, NodeMemory& memory, SplitBudget* budget, int cutSize, std::vector<MedianWork>* cut,
                  PtrList<Triangle>** detachedStart) { medianSplit(w, memory, budget, cutSize, cut, detachedStart); });
}
