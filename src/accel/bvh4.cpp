// BVH4: the collapse of the binary BVH into four-wide nodes, and the nearest-first traversal.
#include "accel/bvh4.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "accel/bvh.h"
#include "accel/leaf_intersect.h"
#include "accel/leaf_stream.h"
#include "accel/node_memory.h"
#include "accel/ray_box.h"
#include "accel/traversal_record.h"
#include "accel/wide_bvh_collapse.h"

#include <emmintrin.h>

static_assert(BVH::kMaxLeafTriangles <= 16, "a leaf's triangle count fits the child link's four bits");

namespace {

// The ray as the four-box test reads it: the binary BVH's box test (BvhBoxRay) lane by lane.
// Per axis the face met first (lower for a direction of +0 or more, upper for -0 or less) and
// the one met last, each with the origin moved out by the same margin for the rounding of points
// far from the origin and of this test; a 0 * infinity (a ray in a face's plane) is NaN and
// leaves the span as it is, max and min returning their second operand for a NaN.
struct WideBoxRay {
    __m128 originNear[3], originFar[3], inverse[3];
    int nearFace[3], farFace[3];

    explicit WideBoxRay(const Ray& ray) {
        const Vec3& o = ray.origin;
        const float margin = 1e-5f * (1 + std::max(std::fabs(o.x), std::max(std::fabs(o.y), std::fabs(o.z))));
        for (int a = 0; a < 3; ++a) {
            const bool fromUpper = std::signbit(ray.direction[a]);
            inverse[a] = _mm_set1_ps(1 / ray.direction[a]);
            originNear[a] = _mm_set1_ps(fromUpper ? o[a] - margin : o[a] + margin);
            originFar[a] = _mm_set1_ps(fromUpper ? o[a] + margin : o[a] - margin);
            nearFace[a] = 2 * a + (fromUpper ? 1 : 0);
            farFace[a] = 2 * a + (fromUpper ? 0 : 1);
        }
    }

    // The children whose boxes the ray enters at or before tLimit (bit k: child k), and where
    // it enters them (at or after 0).
    __attribute__((always_inline)) int enter(const Bvh4Node& node, float tLimit, float* tEnter) const {
        __m128 tNear = _mm_setzero_ps(), tFar = _mm_set1_ps(tLimit);
        for (int a = 0; a < 3; ++a) {
            const __m128 t0 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.face[nearFace[a]]), originNear[a]), inverse[a]);
            const __m128 t1 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.face[farFace[a]]), originFar[a]), inverse[a]);
            tNear = _mm_max_ps(t0, tNear);
            tFar = _mm_min_ps(t1, tFar);
        }
        _mm_store_ps(tEnter, tNear);
        return _mm_movemask_ps(_mm_cmple_ps(tNear, tFar)) & ((1 << node.childCount) - 1);
    }
};

// A child waiting on the traversal's stack: its link (as in Bvh4Node::child) and entry distance.
struct Waiting {
    uint32_t link;
    float tEnter;
};

}  // namespace

BVH4::BVH4(PtrList<Mesh>* meshes_, Box bounds, const TreeOptions& options_) : SPTree(options_) {
    rootBox = bounds;
    meshes = meshes_;
    childCount = kWidth;
    gatherTriangles();

    const long start = clockMilliseconds();
    build();
    noteBuildTime(start, clockMilliseconds());
}

void BVH4::build() {
    nodes.clear();
    if (triangleCount == 0) return;  // the root stays an empty leaf; every query misses
    BinaryBvh binary;
    // The binary BVH's own prices: with a triangle at 0.2 to 0.5 of a node (leaves of fewer
    // triangles, up to four times the nodes) the default scene rendered no faster here.
    buildBinaryBvh(triangleBlock, uint32_t(triangleCount), options.bvh, BVH::kTriangleCost, binary);
    const std::vector<BvhNode>& tree = binary.nodes;

    size_t leaves = 0, records = 0;
    const std::vector<Box> boxes = bvhQueryBoxes(binary, triangleBlock, rootBox, leaves, records);
    beginLeafCells(leaves, records);

    // A leaf of the binary tree: its TreeNode (for the statistics and the animation, listing its
    // triangles in slots lent by the tree), its leaf cell, and its link.
    nodeMemory().releaseTriangles(*root);
    auto makeLeaf = [&](size_t b, TreeNode* treeNode) -> uint32_t {
        const BvhNode& node = tree[b];
        const uint32_t* ids = binary.order.data() + node.link;
        const int n = int(node.count);
        treeNode->box = binary.tightBoxes[b];
        nodeMemory().lendTriangles(*treeNode, lendListSlots(n), n, n);
        for (int k = 0; k < n; ++k) treeNode->triangles->items[k] = &triangleBlock[ids[k]];
        // Every hit inside the scene box is accepted, as it is in some cell of the other trees.
        const uint32_t line = leafStream->cells[addLeafCell(*treeNode, rootBox)].firstBlock;
        if (line > kBvh4LineMask) throw std::length_error("BVH4: the leaf stream outgrows the child links");
        return kBvh4Leaf | (node.count - 1) << kBvh4CountShift | line;
    };

    const WideCollapseResult shape = collapseBinaryBvh<Bvh4Node, kWidth>(
        binary, boxes, root, nodes, makeLeaf, [this](int children) { return nodeMemory().makeNodeWithoutList(children); },
        [this](TreeNode* treeNode) {
            nodeMemory().freeNode(root);
            root = treeNode;
        });
    finishLeafCells();

    stackEntries = size_t(kWidth - 1) * size_t(shape.deepest + 1) + 1;
    nodeQueryBytes = int64_t(nodes.size() * sizeof(Bvh4Node));
    // The build's counts, which the tree's teardown reads: a node per TreeNode, each triangle
    // listed once.
    commitSplit(shape.treeNodes - 1, 0, 0);
}

bool BVH4::intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material, QueryContext& context) const {
    ++context.currentRayId;
    if (nodes.empty()) return false;
    if (context.recording) return traverse<false, true>(ray, 0, point, normal, material, context);
    return traverse<false, false>(ray, 0, point, normal, material, context);
}

bool BVH4::occluded(const Ray& ray, float reachSquared, QueryContext& context) const {
    ++context.currentRayId;
    if (nodes.empty()) return false;
    Vec3 point, normal;
    Material* material = nullptr;
    if (context.recording) return traverse<true, true>(ray, reachSquared, point, normal, material, context);
    return traverse<true, false>(ray, reachSquared, point, normal, material, context);
}

bool BVH4::nearestHit(const Ray& ray, float tMax, QueryContext& context) const {
    // A recorded query takes intersect's path, which records its steps.
    if (context.recording || std::isnan(tMax)) return SPTree::nearestHit(ray, tMax, context);
    ++context.currentRayId;
    if (nodes.empty()) return false;
    Vec3 point, normal;
    Material* material = nullptr;
    return traverse<false, false, true>(ray, tMax, point, normal, material, context);
}

uint32_t BVH4::recordedNumber(uint32_t link) const {
    return (link & kBvh4Leaf) == 0 ? link : uint32_t(nodes.size()) + (link & kBvh4LineMask);
}

template <bool kOcclusion, bool kRecord, bool kDistanceOnly>
bool BVH4::traverse(const Ray& ray, float reachSquared, Vec3& point, Vec3& normal, Material*& material,
                    QueryContext& context) const {
    // Front to back: a node's children's boxes are tested at once, the nearest entered child
    // visited next and the others left on the stack, farthest deepest, with their entry
    // distances; a box entered beyond the best hit so far is not visited. Among hits at one
    // distance the lowest triangle index wins, so the order in which leaves are reached changes
    // no answer.
    const WideBoxRay boxRay(ray);
    const Bvh4Node* nodeArray = nodes.data();
    const LeafStream& stream = *leafStream;
    const float* lines = reinterpret_cast<const float*>(stream.blocks.data());
    const LeafRay lanes(ray);
    const LeafBounds sceneBounds(rootBox);  // every leaf's cell: hits are accepted in the scene box
    static_assert(sizeof(Waiting) == sizeof(PendingBox), "the stack is the context's box stack");
    Waiting* stack = reinterpret_cast<Waiting*>(context.pendingBoxes(stackEntries));
    int top = 0;
    LeafHit best;                           // best.best: 1e10 until a hit, as in every leaf test
    if constexpr (kOcclusion) best.best = occlusionSearchDistance(ray, reachSquared);
    // A distance-only query: reachSquared is its tMax, the best distance before any hit, and a
    // hit at tMax itself counts; a tMax at or past intersect's reach (1e10) is that reach.
    const bool bounded = kDistanceOnly && reachSquared < best.best;
    if constexpr (kDistanceOnly) best.best = std::min(reachSquared, best.best);
    int32_t tests = 0, visits = 0, boxTests = 0;
    uint32_t link = 0;
    // A recorded query: the box, depth and entry distance of the node being entered and of each
    // waiting one beside the stack.
    TraversalRecording* recording = context.recording;
    std::vector<Box> boxStack;
    std::vector<int> depthStack;
    Box box;
    int depth = 0;
    float enter = 0;
    if constexpr (kRecord) {
        boxStack.resize(stackEntries);
        depthStack.resize(stackEntries);
        box = wideChildrenBox(nodeArray[0]);
        float tNear = 0, tFar = 0;
        rayBoxSpan(ray, box, tNear, tFar);
        enter = std::max(tNear, 0.0f);
    }
    auto beginStep = [&](bool leaf) -> TraversalStep& {
        recording->steps.emplace_back();
        TraversalStep& step = recording->steps.back();
        step.node = recordedNumber(link);
        step.leaf = leaf;
        step.depth = depth;
        step.box = box;
        float tNear = 0, tFar = 0;
        step.tEnter = enter;
        step.tExit = rayBoxSpan(ray, box, tNear, tFar) ? tFar : enter;
        return step;
    };
    auto endStep = [&](TraversalStep& step) {
        step.nearestHit = best.id >= 0 ? best.best : INFINITY;
        step.tests = tests;
        step.nodeVisits = visits;
        step.boxTests = boxTests;
    };
    for (;;) {
        ++visits;
        if ((link & kBvh4Leaf) == 0) {
            const Bvh4Node& node = nodeArray[link];
            boxTests += int32_t(node.childCount);
            alignas(16) float tEnter[4];
            int met = boxRay.enter(node, best.best, tEnter);
            if constexpr (kRecord) {
                // The children the ray enters, nearest first (the order they are taken in), then
                // the others.
                TraversalStep& step = beginStep(false);
                for (int k = 0; k < int(node.childCount); ++k) {
                    if ((met >> k) & 1) {
                        step.children.push_back({recordedNumber(node.child[k]), wideSlotBox(node, k), true, tEnter[k]});
                    }
                }
                std::stable_sort(step.children.begin(), step.children.end(),
                                 [](const TraversalStep::Child& a, const TraversalStep::Child& b) {
                                     return a.tEnter < b.tEnter;
                                 });
                for (int k = 0; k < int(node.childCount); ++k) {
                    if (!((met >> k) & 1)) step.children.push_back({recordedNumber(node.child[k]), wideSlotBox(node, k), false, 0});
                }
                endStep(step);
            }
            if (met != 0) {
                const uint32_t first = uint32_t(__builtin_ctz(unsigned(met)));
                met &= met - 1;
                if (met == 0) {
                    link = node.child[first];
                    if constexpr (kRecord) box = wideSlotBox(node, int(first)), ++depth, enter = tEnter[first];
                    continue;
                }
                // Two or more: sorted by entry, nearest last, then all but the nearest pushed
                // (the farthest first)
                Waiting entered[4];
                int slots[4];
                int n = 0;
                slots[n] = int(first);
                entered[n++] = {node.child[first], tEnter[first]};
                while (met != 0) {
                    const uint32_t k = uint32_t(__builtin_ctz(unsigned(met)));
                    met &= met - 1;
                    Waiting item{node.child[k], tEnter[k]};
                    int j = n++;
                    while (j > 0 && entered[j - 1].tEnter < item.tEnter) {
                        entered[j] = entered[j - 1];
                        if constexpr (kRecord) slots[j] = slots[j - 1];
                        --j;
                    }
                    entered[j] = item;
                    if constexpr (kRecord) slots[j] = int(k);
                }
                for (int j = 0; j < n - 1; ++j) {
                    if constexpr (kRecord) {
                        boxStack[size_t(top)] = wideSlotBox(node, slots[j]);
                        depthStack[size_t(top)] = depth + 1;
                    }
                    stack[top++] = entered[j];
                }
                link = entered[n - 1].link;
                if constexpr (kRecord) box = wideSlotBox(node, slots[n - 1]), ++depth, enter = entered[n - 1].tEnter;
                continue;
            }
        } else {
            // The leaf test takes distances up to and including the best one (the next float
            // above it as its limit), and a hit at the same distance wins only with a lower index.
            const uint32_t count = ((link >> kBvh4CountShift) & 15u) + 1;
            tests += int32_t(count);
            LeafHit found;
            const float limit = best.id >= 0 || bounded ? nextFloatUp(best.best) : best.best;
            const float* records = lines + size_t(link & kBvh4LineMask) * 16;
            const bool accepted =
                leafRecordsHit(records, count, stream.tailWidth, sceneBounds, lanes, found, limit) &&
                (found.best < best.best || found.id < best.id || (kDistanceOnly && best.id < 0));
            if (accepted) best = found;
            if constexpr (kRecord) {
                TraversalStep& step = beginStep(true);
                recordTriangleIds(records, count, stream.tailWidth, step.triangles);
                if (accepted) step.acceptedTriangle = int32_t(found.id);
                endStep(step);
            }
            if (accepted && !kDistanceOnly) {
                if constexpr (kOcclusion) {
                    // Within reach: the nearest hit is no farther, so it is within reach too (the
                    // point's distance grows with t through every rounding step), and the answer
                    // is known. The point as leafHitAnswer makes it.
                    const Vec3 way = (lanes.o + lanes.d * best.best) - ray.origin;
                    if (!(reachSquared < dot(way, way))) {
                        context.intersectionTestCount += tests;
                        context.nodeVisitCount += visits;
                        context.boxTestCount += boxTests;
                        return true;
                    }
                }
                const Triangle& answer = triangleBlock[found.id];
                __builtin_prefetch(&answer.vertexNormal[0]);
                __builtin_prefetch(reinterpret_cast<const char*>(&answer.material + 1) - 1);
            }
        }
        // The next waiting child that the ray enters at or before the best hit
        for (;;) {
            if (top == 0) {
                context.intersectionTestCount += tests;
                context.nodeVisitCount += visits;
                context.boxTestCount += boxTests;
                if (kOcclusion || best.id < 0) return false;
                if constexpr (kDistanceOnly) {
                    noteHit(context, best);
                    return true;
                }
                leafHitAnswer(triangleBlock, best, lanes, point, normal, material);
                noteHit(context, best);
                return true;
            }
            --top;
            if (stack[top].tEnter <= best.best) break;
        }
        link = stack[top].link;
        if constexpr (kRecord) box = boxStack[size_t(top)], depth = depthStack[size_t(top)], enter = stack[top].tEnter;
    }
}
