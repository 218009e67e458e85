// The table of tree kinds and makeTree, which builds any of them and prints the build lines.
#include "accel/tree_kinds.h"

#include "accel/bvh.h"
#include "accel/bvh4.h"
#include "accel/bvh8.h"
#include "accel/kd_tree.h"
#include "accel/median_split_tree.h"
#include "accel/oc_tree.h"
#include "core/console.h"

namespace {

// Each make function adapts one tree class's constructor to the shared MakeTreeFunction signature,
// so that a table row can hold it as a plain pointer. makeTree reads the cost and build time right
// after the call, so the tree must be complete when its make function returns.
std::unique_ptr<SPTree> makeOctree(PtrList<Mesh>* meshes, const Box& bounds, const TreeOptions& options) {
    return std::make_unique<OcTree>(meshes, bounds, options);
}

std::unique_ptr<SPTree> makeMedianTree(PtrList<Mesh>* meshes, const Box& bounds, const TreeOptions& options) {
    return std::make_unique<MedianSplitTree>(meshes, bounds, options);
}

std::unique_ptr<SPTree> makeCostTree(PtrList<Mesh>* meshes, const Box& bounds, const TreeOptions& options) {
    return std::make_unique<KdTree>(meshes, bounds, options);
}

std::unique_ptr<SPTree> makeBvh(PtrList<Mesh>* meshes, const Box& bounds, const TreeOptions& options) {
    return std::make_unique<BVH>(meshes, bounds, options);
}

std::unique_ptr<SPTree> makeBvh4(PtrList<Mesh>* meshes, const Box& bounds, const TreeOptions& options) {
    return std::make_unique<BVH4>(meshes, bounds, options);
}

std::unique_ptr<SPTree> makeBvh8(PtrList<Mesh>* meshes, const Box& bounds, const TreeOptions& options) {
    return std::make_unique<BVH8>(meshes, bounds, options);
}

// The kD-tree prices a split at this fraction of a leaf's cost.
void costOptions(TreeOptions& options) { options.kd.splitCostFactor = 0.05f; }

// The rows are a function-local static, made on the first call, so addTreeKind works from another
// source's static initializer whatever the order. The built-in rows must stand in the enum's
// order, because treeKindRow uses the kind as an index: KD is 2, the third row.
std::vector<TreeKindRow>& table() {
    // Colours: the Okabe-Ito palette (colour-blind safe), the report's first five, then its seventh (the
    // sixth stays the Embree row's, as before this kind).
    static std::vector<TreeKindRow> rows = {
        {TreeKind::Oc, "oc", "Oc", "OcTree", true, true, true, TreeOptions::kOctreeNodesPerTriangle, nullptr,
         "#e69f00", makeOctree},
        {TreeKind::BSP, "bsp", "BSP", "BSP tree", true, true, true, TreeOptions::kMedianNodesPerTriangle, nullptr,
         "#56b4e9", makeMedianTree},
        {TreeKind::KD, "kd", "kD", "kD-Tree", false, false, true, TreeOptions::kCostNodesPerTriangle, costOptions,
         "#009e73", makeCostTree},
        {TreeKind::BVH, "bvh", "BVH", "BVH", false, false, false, 0, nullptr, "#d55e00", makeBvh},
        {TreeKind::BVH4, "bvh4", "BVH4", "BVH4", false, false, false, 0, nullptr, "#cc79a7", makeBvh4},
        {TreeKind::BVH8, "bvh8", "BVH8", "BVH8", false, false, false, 0, nullptr, "#f0e442", makeBvh8},
    };
    return rows;
}

}  // namespace

const std::vector<TreeKindRow>& treeKinds() { return table(); }

// A kind outside the table makes at() throw std::out_of_range.
const TreeKindRow& treeKindRow(TreeKind kind) { return table().at(static_cast<size_t>(kind)); }

// The match is exact, case included: "bvh4" finds a row, "BVH4" gives null. Of two rows with one
// name, the first wins.
const TreeKindRow* findTreeKind(const std::string& name) {
    for (const TreeKindRow& row : table()) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

TreeKind addTreeKind(TreeKindRow row) {
    std::vector<TreeKindRow>& rows = table();
    // Taken before the push, so the size is the new row's index: the first kind added after the
    // six built-in ones gets 6, whatever the caller had set.
    row.kind = static_cast<TreeKind>(rows.size());
    // May move the rows, which leaves references and pointers from treeKindRow and findTreeKind
    // dangling. The row's strings are kept as pointers, so they must outlive the table.
    rows.push_back(row);
    return row.kind;
}

const char* treeLabel(TreeKind kind) { return treeKindRow(kind).label; }

std::unique_ptr<SPTree> makeTree(TreeKind kind, const TreeOptions& options, PtrList<Mesh>* meshes, const Box& bounds) {
    const TreeKindRow& row = treeKindRow(kind);
    TreeOptions kindOptions = options;
    // A negative value asks for the kind's own budget; 0 or more from the caller stands. The row's
    // kindOptions function is not run here, so a caller that wants its changes applies them first.
    if (kindOptions.nodesPerTriangle < 0) kindOptions.nodesPerTriangle = row.nodesPerTriangle;
    console() << "Tree construction has started." << std::endl;
    std::unique_ptr<SPTree> tree = row.make(meshes, bounds, kindOptions);
    // Set only after make returns, so a tree's constructor cannot rely on its label.
    tree->label = row.label;
    tree->sah = tree->surfaceAreaCost();
    console() << tree->label << " is built in " << tree->buildSeconds << " seconds" << std::endl;
    return tree;
}
