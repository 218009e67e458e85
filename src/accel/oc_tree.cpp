// OcTree: construction, octant subdivision and the nearest-first octant traversal.
#include "accel/oc_tree.h"

#include <deque>

#include "accel/leaf_intersect.h"
#include "app/console.h"
#include "app/scene.h"

namespace {
// The displacement of octant k from the node's minimum corner, in half extents.
constexpr int kOctantOffset[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                     {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
// At most this many child records per node visit; further children are not tested.
constexpr int kMaxChildHits = 4;
}  // namespace

void sortHitsByDistance(ChildHit* hits, int count) {
    for (int i = 1; i < count; ++i) {
        const ChildHit moving = hits[i];
        int j = i - 1;
        // Strictly greater only: equal distances keep ascending child order.
        while (j >= 0 && hits[j].boxDistance > moving.boxDistance) {
            hits[j + 1] = hits[j];
            --j;
        }
        hits[j + 1] = moving;
    }
}

OcTree::OcTree(int maxDepth, Scene& scene, Box bounds, int leafSize) {
    rootBox = bounds;
    animSpeed = 0.025f;
    meshes = scene.objects;
    childCount = 8;
    this->maxDepth = maxDepth;
    this->leafSize = leafSize;
    console() << "Tree construction has started." << std::endl;
    gatherTriangles();
    label = "OcTree";

    // A failure in here unwinds through ~SPTree, which tears the partial tree down.
    const long start = clockMilliseconds();
    octreeBuild(&root, 0);
    buildQueryForm();
    printBuildTime(start, clockMilliseconds());
}

void OcTree::octreeBuild(TreeNode** slot, int depth) {
    // Level by level from a queue, in child order: no recursion, so no depth limit can exhaust
    // the call stack, and a build stopped by the size limit is complete down to the level where
    // it stopped.
    struct Work {
        TreeNode* node;
        int depth;
    };
    std::deque<Work> work{{*slot, depth}};
    while (!work.empty()) {
        const Work item = work.front();
        work.pop_front();
        TreeNode* node = item.node;
        if (item.depth >= maxDepth) continue;
        const int n = node->triangles->length;
        if (n < leafSize) continue;
        if (!mayAddNodes(8)) continue;

        // Octants: each child's max is its own min plus the half extents, so neighbours share
        // exactly the same face coordinates.
        const Vec3 half = (node->box.max - node->box.min) * 0.5f;
        TreeNode* children[8];
        for (int k = 0; k < 8; ++k) {
            TreeNode* child = new TreeNode(8, n / 4 + 4);
            child->box = node->box;
            child->box.min = node->box.min + Vec3(kOctantOffset[k][0] ? half.x : 0.0f,
                                                  kOctantOffset[k][1] ? half.y : 0.0f,
                                                  kOctantOffset[k][2] ? half.z : 0.0f);
            child->box.max = child->box.min + half;
            children[k] = child;
        }

        // Distribute: a triangle goes to every octant whose box it overlaps
        Triangle** items = node->triangles->items;
        int64_t listed = 0;
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 8; ++k) {
                if (overlapsBox(children[k]->box, *items[i])) {
                    children[k]->triangles->push(items[i]);
                    ++listed;
                }
            }
        }
        if (!mayReplaceReferences(n, listed)) {
            for (TreeNode* child : children) delete child;
            continue;
        }
        commitSplit(8, n, listed);
        for (int k = 0; k < 8; ++k) node->children[k] = children[k];
        node->releaseTriangles();

        for (int k = 0; k < 8; ++k) work.push_back({children[k], item.depth + 1});
    }
}

void OcTree::buildQueryForm() {
    const size_t nodeCount = beginLeafCellsForBuiltTree();
    queryNodes.clear();
    queryNodes.reserve(nodeCount);
    struct Work {
        const TreeNode* node;
        uint32_t index;
        int depth;
    };
    int deepest = 0;
    queryNodes.push_back({root->box, 0, 1});
    std::vector<Work> work{{root, 0, 0}};
    while (!work.empty()) {
        const Work item = work.back();
        work.pop_back();
        if (item.depth > deepest) deepest = item.depth;
        const TreeNode* node = item.node;
        if (node->isLeaf()) {
            queryNodes[item.index].first = addLeafCell(*node);
            queryNodes[item.index].leaf = 1;
            continue;
        }
        const uint32_t first = uint32_t(queryNodes.size());
        queryNodes[item.index].first = first;
        queryNodes[item.index].leaf = 0;
        for (int k = 0; k < 8; ++k) queryNodes.push_back({node->children[k]->box, 0, 1});
        for (int k = 7; k >= 0; --k) work.push_back({node->children[k], first + uint32_t(k), item.depth + 1});
    }
    // Each level adds at most four entries and takes one.
    finishLeafCells();
    traversalStack.assign(size_t(deepest) * (kMaxChildHits - 1) + kMaxChildHits + 1, 0);
    nodeQueryBytes = int64_t(queryNodes.size() * sizeof(OcQueryNode) +
                             traversalStack.size() * sizeof(uint32_t));
}

bool OcTree::intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material) {
    ++currentRayId;
    float t;
    if (!rayBoxEntry(ray, root->box, t)) return false;
    return visitOctants(0, ray, point, normal, material);
}

bool OcTree::visitOctants(uint32_t node, const Ray& ray, Vec3& point, Vec3& normal,
                          Material*& material) {
    // Depth first, nearest recorded child first; the stack holds the children still to visit,
    // and the first leaf that reports a hit ends the query, as returning true up every level
    // would.
    const OcQueryNode* nodes = queryNodes.data();
    uint32_t* stack = traversalStack.data();
    int top = 0;
    stack[top++] = node;
    while (top > 0) {
        const OcQueryNode& current = nodes[stack[--top]];
        if (current.leaf) {
            const LeafCell& cell = leafCells[current.first];
            intersectionTestCount += int32_t(cell.count);
            if (leafIntersect(cell, ray, point, normal, material)) return true;
            continue;
        }
        ChildHit hits[kMaxChildHits];
        int count = 0;
        for (int k = 0; k < 8 && count < kMaxChildHits; ++k) {
            float t;
            if (rayBoxEntry(ray, nodes[current.first + uint32_t(k)].box, t)) hits[count++] = {t, k};
        }
        sortHitsByDistance(hits, count);
        for (int i = count - 1; i >= 0; --i) stack[top++] = current.first + uint32_t(hits[i].childIndex);
    }
    return false;
}
