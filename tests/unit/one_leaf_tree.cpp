// The one-leaf toy kind and its row of the table of kinds.
#include "one_leaf_tree.h"

#include "accel/leaf_intersect.h"
#include "accel/leaf_stream.h"
#include "accel/traversal_record.h"

// Makes a tree whose root is its one leaf and answers a ray by testing that leaf's triangles. The
// constructor gathers the triangles and then passes the root through the begin, add and finish
// calls for leaf cells; intersect reads the resulting single cell from leafStream. Initialising
// the constant at the end adds the kind to the table, with a factory that builds the tree on
// request.
OneLeafTree::OneLeafTree(PtrList<Mesh>* meshes_, const Box& bounds, const TreeOptions& options_)
    : SPTree(options_) {
    rootBox = bounds;
    meshes = meshes_;
    childCount = 2;
    gatherTriangles();
    // The clock starts after the triangles are gathered, so the reported build time leaves the
    // gathering out.
    const long start = clockMilliseconds();
    // The division drops its remainder and the + 1 keeps the figure above zero: 10 triangles give
    // 3, none gives 1.
    beginLeafCells(1, size_t(triangleCount) / 4 + 1);
    addLeafCell(*root);
    finishLeafCells();
    noteBuildTime(start, clockMilliseconds());
}

bool OneLeafTree::intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                            QueryContext& context) const {
    const LeafCell& leaf = leafStream->cells[0];
    // Counted before the test and whatever its outcome, so a miss costs the same as a hit.
    context.intersectionTestCount += int32_t(leaf.count);
    ++context.nodeVisitCount;   // the one leaf, entered without a box test

    const bool hit = leafIntersect(leaf, ray, point, normal, material, context);
    if (context.recording) {
        // Its one step: the leaf, node 0, its triangles tested and the one it accepted.
        TraversalStep step;
        step.leaf = true;
        step.box = leaf.box;
        leafTriangleIds(leaf, *leafStream, step.triangles);
        // On a miss the step keeps its own initial values for these two fields.
        if (hit) {
            step.acceptedTriangle = context.hitTriangle;
            step.nearestHit = context.hitDistance;
        }
        step.tests = int32_t(leaf.count);
        step.nodeVisits = 1;
        context.recording->steps.push_back(std::move(step));
    }
    return hit;
}

namespace {

std::unique_ptr<SPTree> makeOneLeafTree(PtrList<Mesh>* meshes, const Box& bounds, const TreeOptions& options) {
    return std::make_unique<OneLeafTree>(meshes, bounds, options);
}

TreeKindRow oneLeafRow() {
    TreeKindRow row;
    row.name = "one";
    row.caption = "1L";
    row.label = "One-leaf tree";
    row.colour = "#7f7f7f";
    row.make = makeOneLeafTree;
    return row;
}

}  // namespace

const TreeKind kOneLeafKind = addTreeKind(oneLeafRow());
