// Bounding volume hierarchy ("BVH"): a binary tree of boxes over the triangles, split where the
// binned surface-area heuristic prices it lowest.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "accel/sp_tree.h"

// One node of the query form. The nodes lie in one array in depth-first order by sibling pairs:
// the root at 0 (1 is unused), and a node's two children side by side at link and link + 1, an
// even index, so that both boxes a visit tests are one cache line; the children of the left
// child come next, then those of its subtree, then the right child's. The box is the node's
// triangles' bounding box, widened at the leaves by a bound on the rounding of an accepted hit
// point (see BVH::leafMargin), so that no box test can pass over a hit the leaf test would accept.
struct alignas(32) BvhNode {
    float lower[3];
    uint32_t link;      // inner node: index of the left child; leaf: its first leaf stream line
    float upper[3];
    uint32_t count;     // leaf: its triangles (at least one); inner node: kBvhInner
};
constexpr uint32_t kBvhInner = 0;
static_assert(sizeof(BvhNode) == 32, "two nodes to a cache line");
struct alignas(64) BvhNodePair {
    BvhNode node[2];
};

// The binned surface-area build's tree, before any query form is made of it: the nodes in plain
// depth-first order (the left child right after its parent, link the right child's index; a
// leaf's link is its first triangle's place in order, its count its triangles), their boxes as
// built (count is kBvhInner for an inner node), the triangle numbers in leaf order (each leaf's
// in increasing order), and the depth of the deepest leaf. Nothing for no triangles.
struct BinaryBvh {
    std::vector<BvhNode> nodes;
    std::vector<Box> tightBoxes;            // the nodes' boxes (also in nodes, as floats)
    std::vector<uint32_t> order;
    int deepest = 0;
};
// triangleCost: the heuristic's price of a triangle test against a node visit's 1 (BVH::kTriangleCost
// for the binary BVH's own use).
void buildBinaryBvh(const Triangle* triangles, uint32_t count, const BvhOptions& options, float triangleCost,
                    BinaryBvh& out);
// The next float above a positive finite one: std::nextafter(x, infinity), without the call.
// Both BVH kinds give it to the leaf test as its limit once they hold a hit, so that a hit at
// the same distance with a lower triangle number is still found.
inline float nextFloatUp(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    ++bits;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Half a box's surface area: the heuristic only compares areas.
inline float halfArea(const Box& box) {
    const float dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
    return dx * dy + dy * dz + dz * dx;
}

// Child slot k's box in a wide node whose children's faces lie side by side, face[2 * axis][k]
// the lower and face[2 * axis + 1][k] the upper (the four- and eight-wide BVHs' nodes).
template <class WideNode>
Box wideSlotBox(const WideNode& node, int k) {
    return Box{Vec3(node.face[0][k], node.face[2][k], node.face[4][k]),
               Vec3(node.face[1][k], node.face[3][k], node.face[5][k])};
}

// The box around such a node's children.
template <class WideNode>
Box wideChildrenBox(const WideNode& node) {
    Box box = wideSlotBox(node, 0);
    for (int k = 1; k < int(node.childCount); ++k) {
        const Box child = wideSlotBox(node, k);
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], child.min[a]);
            box.max[a] = std::max(box.max[a], child.max[a]);
        }
    }
    return box;
}

// How far a leaf's box is widened so that no box test passes over a hit the leaf test accepts
// within the scene box: a bound on the rounding of an accepted hit point of the leaf's triangles.
float bvhLeafMargin(const Triangle* triangles, const Box& sceneBox, const uint32_t* ids, uint32_t count);

// The binary nodes' boxes as the wide BVHs' queries test them: a leaf's widened by its margin
// (bvhLeafMargin), an inner node's the union of its children's. Also counts the leaves and their
// four-triangle leaf stream records.
std::vector<Box> bvhQueryBoxes(const BinaryBvh& binary, const Triangle* triangles, const Box& sceneBox,
                               size_t& leaves, size_t& records);

class BVH : public SPTree {
public:
    // Bins per axis of the split search. On the default scene 8, 16 and 32 bins build and render
    // in the same time within the noise, and 16 test the fewest triangles per pixel (about 2%
    // fewer than 8 or 32); 16 bins of three axes (a box and a count each) fit in 1.5 KB.
    static constexpr int kBins = 16;
    // A node of more triangles than this is split even where the heuristic would keep it whole
    // (by the heuristic's best bin, or at the median where no bin separates its triangles):
    // four leaf records at most, and never the chunk groups of large leaves.
    static constexpr int kMaxLeafTriangles = 16;
    // From this depth on every split is at the median of the node's triangles along their
    // widest centroid axis, which halves them: however unevenly the heuristic splits above it,
    // no leaf lies deeper than kMaxSahDepth + 32 (the traversal stack is sized by the deepest).
    static constexpr int kMaxSahDepth = BvhOptions::kSahDepth;
    // The heuristic's prices: one node visited (two child boxes tested, the nearer chosen)
    // against one triangle tested in a leaf, where four are tested at once. Renders measured
    // fastest with a triangle at about a tenth of a node (leaves of 8 to 16 triangles); at equal
    // prices the leaves hold 2 and the tree is six times larger and slower.
    static constexpr float kTraversalCost = 1.0f;
    static constexpr float kTriangleCost = 0.1f;

    // Builds the whole tree over the meshes (makeTree prints the build lines).
    // Like the kD-tree it takes neither the panel's depth limit nor its threshold; of the
    // options it reads the leaf records' and the median splits' (BvhOptions::sahDepth).
    BVH(PtrList<Mesh>* meshes, Box bounds, const TreeOptions& options);

    bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                   QueryContext& context) const override;
    // Stops at the first hit within reach (SPTree::occluded).
    bool occluded(const Ray& ray, float reachSquared, QueryContext& context) const override;
    // The nearest hit within tMax, its distance and triangle alone: the traversal of intersect,
    // which starts from tMax and makes no point, normal or material (SPTree::nearestHit).
    bool nearestHit(const Ray& ray, float tMax, QueryContext& context) const override;

    // The end-point overlap (EPO) of the tree's nodes: the part of the triangles' area that lies
    // inside the box of a node they do not belong to (not under it), each part priced as
    // SahCost prices the node (an inner node 1, a leaf 0.1 per triangle), over the whole area of
    // the triangles. A ray that ends on such a part enters that node for nothing; the surface-area
    // cost does not see it. From the tight boxes of the nodes (not the query form's widened ones);
    // each triangle is clipped against every box it reaches into, so the cost grows with the
    // triangles times the boxes each overlaps (measured in docs/reading-the-figures.md).
    double endPointOverlap() const;

    // The query nodes (above) and their number; none for a tree without triangles. A recorded
    // step's node number (TraversalStep::node) is its index here, its box the query box (a
    // leaf's widened by its margin); the children of a step are the two boxes tested there,
    // the one entered first before the other.

    const BvhNode* queryNodes() const { return pairs.empty() ? nullptr : pairs[0].node; }
    size_t queryNodeCount() const { return 2 * pairs.size(); }

private:
    std::vector<BvhNodePair> pairs;         // the query nodes, two to a cache line
    size_t stackEntries = 0;                // a query's stack of farther children (the depth)
    bool boxesOrdered = false;              // every query box has lower <= upper on every axis

    void build();
    // From the finished nodes (in plain depth-first order, the left child right after its parent
    // and link the right child): leaf records, the shape as TreeNodes, widened boxes, and the
    // query nodes in pairs.
    void buildQueryForm(std::vector<BvhNode>& nodes, const std::vector<Box>& tightBoxes,
                        const std::vector<uint32_t>& order, int deepest);
    bool plainRay(const Ray& ray) const;
    // The nearest hit; kOcclusion: only whether it lies within reach (see occluded), reach being
    // the squared distance; kDistance: the nearest hit within reach (a distance, see
    // nearestHit), with no point, normal or material; kRecord: appends a step per node entered
    // to context.recording (one source for all, so that a recorded query answers and counts as
    // any other).
    template <bool kPlain, bool kOcclusion, bool kRecord, bool kDistance = false>
    bool traverse(const Ray& ray, float reach, Vec3& point, Vec3& normal, Material*& material,
                  QueryContext& context) const;
};
