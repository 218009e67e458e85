// OcTree: construction, octant subdivision and the nearest-first octant traversal.
#include "accel/oc_tree.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <deque>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "accel/leaf_intersect.h"
#include "accel/node_memory.h"
#include "accel/parallel_build.h"
#include "accel/ray_box.h"
#include "accel/traversal_record.h"
#include "accel/tree_kinds.h"

namespace {
// The displacement of octant k from the node's minimum corner, in half extents.
constexpr int kOctantOffset[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                     {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
// At most this many child records per node visit; further children are not tested.
constexpr int kMaxChildHits = 4;
// The traversal stack's mark of a node around the ray's origin (node indices stay below it).
constexpr uint32_t kAroundOrigin = 1u << 31;
static_assert(TreeOptions::kMostBudgetNodes < int64_t(kAroundOrigin), "node indices leave the stack mark free");
// The two axes other than a face's axis, in increasing order.
constexpr int kOtherAxis[3][2] = {{1, 2}, {0, 2}, {0, 1}};

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether the closed box holds the point.
bool holds(const Box& box, const Vec3& p) {
    return (box.min.x <= p.x) & (p.x <= box.max.x) & (box.min.y <= p.y) & (p.y <= box.max.y) &
           (box.min.z <= p.z) & (p.z <= box.max.z);
}

// The children's hit records of an inner node, as rayBoxEntry (ray_box.h) on each child box in
// child order would make them, from the node's shared face planes. Each of the nine planes gives one
// distance d = (plane - o[a]) / dir[a] and one point o + d * dir on the other two axes: the same
// float values that rayBoxEntry computes for every child face on that plane. A child takes a
// face when 0 <= d < t and the point lies within the child's closed ranges on the other axes,
// faces in rayBoxEntry's order (x = min, x = max, y = min, ...): the same comparisons on the
// same values, so the same t, bit for bit.

// Children whose octant index on `axis` is `interval` (0: lower half, 1: upper half).
constexpr unsigned childrenIn(int axis, int interval) {
    unsigned mask = 0;
    for (int k = 0; k < 8; ++k) mask |= unsigned(kOctantOffset[k][axis] == interval) << k;
    return mask;
}
// Children that have plane i (0, 1 or 2) of `axis` as one of their two faces on that axis.
constexpr unsigned childrenWithFace(int axis, int i) {
    return (i < 2 ? childrenIn(axis, i) : 0u) | (i > 0 ? childrenIn(axis, i - 1) : 0u);
}

constexpr unsigned kIn[3][2] = {{childrenIn(0, 0), childrenIn(0, 1)},
                                {childrenIn(1, 0), childrenIn(1, 1)},
                                {childrenIn(2, 0), childrenIn(2, 1)}};

// Children whose closed box holds the ray's origin, as bits (several when it lies on a face they
// share): the same comparisons on the same values as holds() on each child box.
inline unsigned childrenAroundOrigin(const OcInnerNode& node, const Ray& ray) {
    unsigned around = 0xffu;
    for (int a = 0; a < 3; ++a) {
        const float o = ray.origin[a];
        const float* p = node.plane[a];
        const unsigned low = 0u - unsigned((p[0] <= o) & (o <= p[1]));
        const unsigned high = 0u - unsigned((p[1] <= o) & (o <= p[2]));
        around &= (low & kIn[a][0]) | (high & kIn[a][1]);
    }
    return around;
}

// The records of one node visit: first the children around the origin, then the other children
// the ray meets (bits of `met`, entry distances in t), each in child order, at most kMaxChildHits
// in all.
// Around the origin first, at 0: its hits lie before every other child's entry, so the first hit still ends the search.
inline int recordChildHits(unsigned around, unsigned met, const float* t, ChildHit* hits) {
    int count = 0;
    while (around != 0 && count < kMaxChildHits) {
        const int k = __builtin_ctz(around);
        around &= around - 1;
        hits[count++] = {0.0f, k};
    }
    while (met != 0 && count < kMaxChildHits) {
        const int k = __builtin_ctz(met);
        met &= met - 1;
        hits[count++] = {t[k], k};
    }
    return count;
}

#if defined(__SSE2__)
constexpr unsigned kFace[3][3] = {{childrenWithFace(0, 0), childrenWithFace(0, 1), childrenWithFace(0, 2)},
                                  {childrenWithFace(1, 0), childrenWithFace(1, 1), childrenWithFace(1, 2)},
                                  {childrenWithFace(2, 0), childrenWithFace(2, 1), childrenWithFace(2, 2)}};

// The three planes of axis A side by side (the last lane repeats the third): their distances,
// and per plane the children for which it is a face the ray crosses at or ahead of its origin.
template <int A>
inline __m128 planesOfAxis(const OcInnerNode& node, const Ray& ray, unsigned counted[3]) {
    constexpr int B = kOtherAxis[A][0], C = kOtherAxis[A][1];
    const float* p = node.plane[A];
    const __m128 d = _mm_div_ps(_mm_sub_ps(_mm_setr_ps(p[0], p[1], p[2], p[2]), _mm_set1_ps(ray.origin[A])),
                                _mm_set1_ps(ray.direction[A]));
    const __m128 onB = _mm_add_ps(_mm_set1_ps(ray.origin[B]), _mm_mul_ps(d, _mm_set1_ps(ray.direction[B])));
    const __m128 onC = _mm_add_ps(_mm_set1_ps(ray.origin[C]), _mm_mul_ps(d, _mm_set1_ps(ray.direction[C])));
    // Bit i: the point on plane i lies within [from, to].
    auto within = [](__m128 on, float from, float to) {
        return unsigned(
            _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(_mm_set1_ps(from), on), _mm_cmple_ps(on, _mm_set1_ps(to)))));
    };
    const float* pb = node.plane[B];
    const float* pc = node.plane[C];
    const unsigned b0 = within(onB, pb[0], pb[1]), b1 = within(onB, pb[1], pb[2]);
    const unsigned c0 = within(onC, pc[0], pc[1]), c1 = within(onC, pc[1], pc[2]);
    const unsigned ahead = unsigned(_mm_movemask_ps(_mm_cmple_ps(_mm_setzero_ps(), d)));
    for (int i = 0; i < 3; ++i) {
        auto all = [i](unsigned bits) { return 0u - ((bits >> i) & 1u); };
        counted[i] = kFace[A][i] & all(ahead) & ((all(b0) & kIn[B][0]) | (all(b1) & kIn[B][1])) &
                     ((all(c0) & kIn[C][0]) | (all(c1) & kIn[C][1]));
    }
    return d;
}

// Takes a plane's distance d into the entry t of the children named by `counted` (bits 0-7)
// where d < t, children 0-3 in tLow and 4-7 in tHigh.
inline void takePlane(__m128 d, unsigned counted, __m128& tLow, __m128& tHigh) {
    const __m128i lowBits = _mm_setr_epi32(1, 2, 4, 8), highBits = _mm_setr_epi32(16, 32, 64, 128);
    const __m128i children = _mm_set1_epi32(int(counted));
    const __m128 low = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(children, lowBits), lowBits));
    const __m128 high = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(children, highBits), highBits));
    const __m128 lowTaken = _mm_and_ps(low, _mm_cmplt_ps(d, tLow));
    const __m128 highTaken = _mm_and_ps(high, _mm_cmplt_ps(d, tHigh));
    tLow = _mm_or_ps(_mm_and_ps(lowTaken, d), _mm_andnot_ps(lowTaken, tLow));
    tHigh = _mm_or_ps(_mm_and_ps(highTaken, d), _mm_andnot_ps(highTaken, tHigh));
}

inline int childHitsFromPlanes(const OcQueryNode& node, const Ray& ray, unsigned around, ChildHit* hits) {
    unsigned counted[3][3];
    const __m128 dx = planesOfAxis<0>(node.inner, ray, counted[0]);
    const __m128 dy = planesOfAxis<1>(node.inner, ray, counted[1]);
    const __m128 dz = planesOfAxis<2>(node.inner, ray, counted[2]);
    // A child's entry is the first strictly smallest of its counted face distances in face
    // order, from 1e9 on. Taking the first strictly smaller value is associative, so the three
    // axes are folded apart (in plane order, which is each child's own face order on that axis,
    // an axis with no counted face leaving +infinity, which is never taken) and then in axis
    // order: the same t as face by face.
    const __m128 none = _mm_set1_ps(INFINITY);
    __m128 xLow = _mm_set1_ps(1e9f), xHigh = xLow, yLow = none, yHigh = none, zLow = none, zHigh = none;
    takePlane(_mm_shuffle_ps(dx, dx, 0x00), counted[0][0], xLow, xHigh);
    takePlane(_mm_shuffle_ps(dy, dy, 0x00), counted[1][0], yLow, yHigh);
    takePlane(_mm_shuffle_ps(dz, dz, 0x00), counted[2][0], zLow, zHigh);
    takePlane(_mm_shuffle_ps(dx, dx, 0x55), counted[0][1], xLow, xHigh);
    takePlane(_mm_shuffle_ps(dy, dy, 0x55), counted[1][1], yLow, yHigh);
    takePlane(_mm_shuffle_ps(dz, dz, 0x55), counted[2][1], zLow, zHigh);
    takePlane(_mm_shuffle_ps(dx, dx, 0xaa), counted[0][2], xLow, xHigh);
    takePlane(_mm_shuffle_ps(dy, dy, 0xaa), counted[1][2], yLow, yHigh);
    takePlane(_mm_shuffle_ps(dz, dz, 0xaa), counted[2][2], zLow, zHigh);
    auto takeSmaller = [](__m128 t, __m128 u) {
        const __m128 taken = _mm_cmplt_ps(u, t);
        return _mm_or_ps(_mm_and_ps(taken, u), _mm_andnot_ps(taken, t));
    };
    const __m128 tLow = takeSmaller(takeSmaller(xLow, yLow), zLow);
    const __m128 tHigh = takeSmaller(takeSmaller(xHigh, yHigh), zHigh);
    alignas(16) float t[8];
    _mm_store_ps(t, tLow);
    _mm_store_ps(t + 4, tHigh);
    const __m128 limit = _mm_set1_ps(1e7f);
    const unsigned met = unsigned(_mm_movemask_ps(_mm_cmplt_ps(tLow, limit))) |
                         unsigned(_mm_movemask_ps(_mm_cmplt_ps(tHigh, limit))) << 4;
    return recordChildHits(around, met & ~around, t, hits);
}
#else
inline int childHitsFromPlanes(const OcQueryNode& node, const Ray& ray, unsigned around, ChildHit* hits) {
    float distance[3][3];
    // Bits 0 and 1: the point on the first other axis lies in interval 0 or 1 of that axis;
    // bits 2 and 3: the same on the second other axis; bit 4: the plane is at or ahead of the
    // origin.
    unsigned where[3][3];
    for (int a = 0; a < 3; ++a) {
        const int b = kOtherAxis[a][0], c = kOtherAxis[a][1];
        const float* pb = node.inner.plane[b];
        const float* pc = node.inner.plane[c];
        for (int i = 0; i < 3; ++i) {
            const float d = (node.inner.plane[a][i] - ray.origin[a]) / ray.direction[a];
            const float onB = ray.origin[b] + d * ray.direction[b];
            const float onC = ray.origin[c] + d * ray.direction[c];
            distance[a][i] = d;
            where[a][i] = unsigned((pb[0] <= onB) & (onB <= pb[1])) | unsigned((pb[1] <= onB) & (onB <= pb[2])) << 1 |
                          unsigned((pc[0] <= onC) & (onC <= pc[1])) << 2 | unsigned((pc[1] <= onC) & (onC <= pc[2])) << 3 |
                          unsigned(0 <= d) << 4;
        }
    }
    float t[8];
    unsigned met = 0;
    for (int k = 0; k < 8; ++k) {
        const int* offset = kOctantOffset[k];
        t[k] = 1e9f;
        for (int a = 0; a < 3; ++a) {
            // The bits this child needs of a plane on axis a: ahead, and its own interval on
            // each of the other two axes.
            const unsigned need = 16u | 1u << offset[kOtherAxis[a][0]] | 4u << offset[kOtherAxis[a][1]];
            for (int side = 0; side < 2; ++side) {
                const int i = offset[a] + side;
                const float d = distance[a][i];
                const bool crossed = ((where[a][i] & need) == need) & (d < t[k]);
                t[k] = crossed ? d : t[k];
            }
        }
        met |= unsigned(t[k] < 1e7f) << k;
    }
    return recordChildHits(around, met & ~around, t, hits);
}
#endif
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

OcTree::OcTree(PtrList<Mesh>* meshes_, Box bounds, const TreeOptions& options_) : SPTree(options_) {
    rootBox = bounds;
    meshes = meshes_;
    childCount = 8;
    label = treeLabel(TreeKind::Oc);
    // Eight child slots (64 bytes) and a query box (24) per node, and seven leaves in eight.
    memoryFigures.perTriangle += 64;
    memoryFigures.perNode = int64_t(sizeof(TreeNode)) + 64 + 16 + 40 + 28 + 224;
    gatherTriangles();

    // A failure in here unwinds through ~SPTree, which tears the partial tree down.
    const long start = clockMilliseconds();
    octreeBuild(&root, 0);
    buildQueryForm();
    noteBuildTime(start, clockMilliseconds());
}

void OcTree::octreeBuild(TreeNode** slot, int depth) {
    if (*slot == root && depth == 0 && octreeBuildInParallel()) return;
    octreeSplit({*slot, depth}, nodeMemory(), nullptr, 0, nullptr);
}

void OcTree::octreeSplit(OcWork start, NodeMemory& memory, SplitBudget* budget, int cutSize, std::vector<OcWork>* cut,
                         PtrList<Triangle>** detachedStart) {
    // Level by level from a queue, in child order: no recursion, so no depth limit can exhaust
    // the call stack, and a build stopped by the size limit is complete down to the level where
    // it stopped.
    std::deque<OcWork> work{start};
    while (!work.empty()) {
        const OcWork item = work.front();
        work.pop_front();
        TreeNode* node = item.node;
        if (item.depth >= maxDepth) continue;
        const int n = node->triangles->length;
        if (n < leafSize) continue;
        if (cut != nullptr && n <= cutSize) {
            cut->push_back(item);   // a subtree of its own
            continue;
        }
        if (budget == nullptr && !mayAddNodes(8)) continue;

        // Octants: each child's max is its own min plus the half extents, so neighbours share
        // exactly the same face coordinates.
        const Vec3 half = (node->box.max - node->box.min) * 0.5f;
        TreeNode* children[8];
        for (int k = 0; k < 8; ++k) {
            TreeNode* child = memory.makeNode(8, n / 4 + 4);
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
        const bool fits = budget != nullptr ? budget->take(8, n, listed) : mayReplaceReferences(n, listed);
        if (!fits) {
            for (TreeNode* child : children) memory.freeNode(child);
            if (budget != nullptr) return;   // given up: the attempt is dropped
            continue;
        }
        if (budget == nullptr) commitSplit(8, n, listed);
        for (int k = 0; k < 8; ++k) node->children[k] = children[k];
        if (detachedStart != nullptr && node == start.node) {
            *detachedStart = node->triangles;
            node->triangles = nullptr;
        } else {
            memory.releaseTriangles(*node);
        }

        for (int k = 0; k < 8; ++k) work.push_back({children[k], item.depth + 1});
    }
}

bool OcTree::octreeBuildInParallel() {
    return splitListsInParallel<OcWork>(
        8, [this](OcWork w, NodeMemory& memory, SplitBudget* budget, int cutSize, std::vector<OcWork>* cut,
                  PtrList<Triangle>** detachedStart) { octreeSplit(w, memory, budget, cutSize, cut, detachedStart); });
}

void OcTree::buildQueryForm() {
    const size_t nodeCount = beginLeafCellsForBuiltTree();
    queryNodes.clear();
    queryNodes.reserve(nodeCount);
    queryBoxes.clear();
    queryBoxes.reserve(nodeCount);
    struct Work {
        const TreeNode* node;
        uint32_t index;
        int depth;
    };
    int deepest = 0;
    queryNodes.emplace_back();
    queryBoxes.push_back(root->box);
    std::vector<uint32_t> leafNodes;   // query nodes that are leaves; inner.first holds the cell
    std::vector<Work> work{{root, 0, 0}};
    while (!work.empty()) {
        const Work item = work.back();
        work.pop_back();
        if (item.depth > deepest) deepest = item.depth;
        const TreeNode* node = item.node;
        if (node->isLeaf()) {
            queryNodes[item.index].inner.first = addLeafCell(*node);
            queryNodes[item.index].kind = kOcLeaf;
            leafNodes.push_back(item.index);
            continue;
        }
        const uint32_t first = uint32_t(queryNodes.size());
        OcInnerNode& inner = queryNodes[item.index].inner;
        inner.first = first;
        inner.emptyLeaves = 0;
        // The planes from child 0's box and child 7's far corner; the node shares them only if
        // every child box is made of exactly these values.
        bool shared = true;
        for (int a = 0; a < 3; ++a) {
            inner.plane[a][0] = node->children[0]->box.min[a];
            inner.plane[a][1] = node->children[0]->box.max[a];
            inner.plane[a][2] = node->children[7]->box.max[a];
            for (int k = 0; k < 8; ++k) {
                const Box& box = node->children[k]->box;
                shared = shared && sameBits(box.min[a], inner.plane[a][kOctantOffset[k][a]]) &&
                         sameBits(box.max[a], inner.plane[a][kOctantOffset[k][a] + 1]);
            }
        }
        queryNodes[item.index].kind = shared ? kOcInner : kOcInnerBoxes;
        for (int k = 0; k < 8; ++k) {
            queryNodes.emplace_back();
            queryBoxes.push_back(node->children[k]->box);
        }
        for (int k = 7; k >= 0; --k) work.push_back({node->children[k], first + uint32_t(k), item.depth + 1});
    }
    finishLeafCells();
    for (uint32_t index : leafNodes) {
        OcQueryNode& node = queryNodes[index];
        const LeafCell cell = leafStream->cells[node.inner.first];
        node.leaf = cell;
    }
    // An empty leaf's test finds nothing and counts nothing: a query need not go there (it still
    // counts among the node's recorded children).
    for (OcQueryNode& node : queryNodes) {
        if (node.kind == kOcLeaf) continue;
        for (int k = 0; k < 8; ++k) {
            const OcQueryNode& child = queryNodes[node.inner.first + uint32_t(k)];
            if (child.kind == kOcLeaf && child.leaf.count == 0) node.inner.emptyLeaves |= 1u << k;
        }
    }
    // Each level adds at most four entries and takes one.
    stackEntries = size_t(deepest) * (kMaxChildHits - 1) + kMaxChildHits + 1;
    nodeQueryBytes = int64_t(queryNodes.size() * sizeof(OcQueryNode) + queryBoxes.size() * sizeof(Box));
}

bool OcTree::intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                       QueryContext& context) const {
    ++context.currentRayId;
    // A root around the origin is searched like a child around it, whatever the face test says.
    // Either way the root's box counts as one box test.
    ++context.boxTestCount;
    float t;
    if (!holds(root->box, ray.origin) && !rayBoxEntry(ray, root->box, t)) return false;
    if (context.recording) {
        return options.oc.shareChildFaces ? visitOctants<true, true>(0, ray, point, normal, material, context)
                                          : visitOctants<false, true>(0, ray, point, normal, material, context);
    }
    return options.oc.shareChildFaces ? visitOctants<true, false>(0, ray, point, normal, material, context)
                                   : visitOctants<false, false>(0, ray, point, normal, material, context);
}

template <bool kShared, bool kRecord>
bool OcTree::visitOctants(uint32_t node, const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                          QueryContext& context) const {
    // Depth first, nearest recorded child first; the stack holds the children still to visit,
    // and the first leaf that reports a hit ends the query, as returning true up every level
    // would.
    // A stack entry is a node index, with kAroundOrigin set when the node's box holds the origin:
    // only such a node can have children around it, so only such a node looks for them.
    const OcQueryNode* nodes = queryNodes.data();
    uint32_t* stack = context.childStack(stackEntries);
    int top = 0;
    stack[top++] = node | (holds(queryBoxes[node], ray.origin) ? kAroundOrigin : 0u);
    // Nodes entered and inner nodes among them, added to the context when the query ends: an
    // inner node tests the ray against its eight children's boxes (from shared faces all eight
    // at once; box by box, the same eight boxes in the counts).
    int32_t visits = 0, inner = 0;
    // A recorded query: the depth of each waiting node beside the stack, and the tests as they
    // stood when the query began.
    TraversalRecording* recording = context.recording;
    std::vector<int> depths;
    const int32_t testsBefore = context.intersectionTestCount;
    if constexpr (kRecord) depths.assign(stackEntries, 0);
    auto beginStep = [&](uint32_t number, bool leaf, int depth) -> TraversalStep& {
        recording->steps.emplace_back();
        TraversalStep& step = recording->steps.back();
        step.node = number;
        step.leaf = leaf;
        step.depth = depth;
        step.box = queryBoxes[number];
        float tNear = 0, tFar = 0;
        rayBoxSpan(ray, step.box, tNear, tFar);
        step.tEnter = std::max(tNear, 0.0f);
        step.tExit = tFar;
        step.tests = context.intersectionTestCount - testsBefore;
        step.nodeVisits = visits;
        step.boxTests = 1 + 8 * inner;
        return step;
    };
    while (top > 0) {
        const uint32_t entry = stack[--top];
        const uint32_t index = entry & ~kAroundOrigin;
        const OcQueryNode& current = nodes[index];
        ++visits;
        int depth = 0;
        if constexpr (kRecord) depth = depths[size_t(top)];
        if (current.kind == kOcLeaf) {
            const LeafCell& cell = current.leaf;
            context.intersectionTestCount += int32_t(cell.count);
            const bool hit = leafIntersect(cell, ray, point, normal, material, context);
            if constexpr (kRecord) {
                TraversalStep& step = beginStep(index, true, depth);
                leafTriangleIds(cell, *leafStream, step.triangles);
                if (hit) {
                    step.acceptedTriangle = context.hitTriangle;
                    step.nearestHit = context.hitDistance;
                }
            }
            if (hit) {
                context.nodeVisitCount += visits;
                context.boxTestCount += 8 * inner;
                return true;
            }
            continue;
        }
        ++inner;
        ChildHit hits[kMaxChildHits];
        int count = 0;
#if defined(__SSE2__)
        // The children's block while their hits are worked out: the nearest is read next.
        const char* block = reinterpret_cast<const char*>(nodes + current.inner.first);
        for (size_t offset = 0; offset < 8 * sizeof(OcQueryNode); offset += 64) {
            _mm_prefetch(block + offset, _MM_HINT_T0);
        }
#endif
        const bool aroundOrigin = (entry & kAroundOrigin) != 0;
        unsigned around = 0;
        if (kShared && current.kind == kOcInner) {
            if (aroundOrigin) around = childrenAroundOrigin(current.inner, ray);
            count = childHitsFromPlanes(current, ray, around, hits);
        } else {
            const Box* boxes = queryBoxes.data() + current.inner.first;
            for (int k = 0; k < 8 && aroundOrigin; ++k) around |= unsigned(holds(boxes[k], ray.origin)) << k;
            count = recordChildHits(around, 0, nullptr, hits);
            for (int k = 0; k < 8 && count < kMaxChildHits; ++k) {
                float t;
                if (!((around >> k) & 1u) && rayBoxEntry(ray, boxes[k], t)) hits[count++] = {t, k};
            }
        }
        assert(count <= kMaxChildHits && size_t(top + count) <= stackEntries && "four records per node");
        sortHitsByDistance(hits, count);
        const uint32_t first = current.inner.first;
        const uint32_t passed = kShared ? current.inner.emptyLeaves : 0u;
        if constexpr (kRecord) {
            // The eight children: those stacked (met: entered next, nearest first, unless a hit
            // ends the query), then the others (the ray misses them, or they are empty leaves,
            // which the query passes over).
            TraversalStep& step = beginStep(index, false, depth);
            unsigned stacked = 0;
            for (int i = 0; i < count; ++i) {
                const int k = hits[i].childIndex;
                if ((passed >> k) & 1u) continue;
                stacked |= 1u << k;
                step.children.push_back({first + uint32_t(k), queryBoxes[first + k], true, hits[i].boxDistance});
            }
            for (int k = 0; k < 8; ++k) {
                if (!((stacked >> k) & 1u)) step.children.push_back({first + uint32_t(k), queryBoxes[first + k], false, 0});
            }
        }
        for (int i = count - 1; i >= 0; --i) {
            const int k = hits[i].childIndex;
            stack[top] = (first + uint32_t(k)) | (((around >> k) & 1u) ? kAroundOrigin : 0u);
            if constexpr (kRecord) depths[size_t(top)] = depth + 1;
            top += int(((passed >> k) & 1u) ^ 1u);
        }
    }
    context.nodeVisitCount += visits;
    context.boxTestCount += 8 * inner;
    return false;
}
