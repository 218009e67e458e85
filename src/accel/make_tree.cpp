// One function that builds every tree kind, for the panel, the tools, the tests and the benchmarks.
#include "accel/make_tree.h"

#include "accel/bsp_tree.h"
#include "accel/bvh.h"
#include "accel/oc_tree.h"

const char* treeLabel(TreeKind kind) {
    switch (kind) {
    case TreeKind::Oc: return "OcTree";
    case TreeKind::BSP: return "BSP tree";
    case TreeKind::KD: return "kD-Tree";
    case TreeKind::BVH: return "BVH";
    }
    return "";
}

std::unique_ptr<SPTree> makeTree(TreeKind kind, const TreeOptions& options, PtrList<Mesh>* meshes, const Box& bounds) {
    switch (kind) {
    case TreeKind::Oc: return std::make_unique<OcTree>(meshes, bounds, options);
    case TreeKind::BSP: return std::make_unique<BSPTree>(meshes, bounds, options, false);
    case TreeKind::KD: return std::make_unique<BSPTree>(meshes, bounds, options, true);
    case TreeKind::BVH: return std::make_unique<BVH>(meshes, bounds, options);
    }
    return nullptr;
}
