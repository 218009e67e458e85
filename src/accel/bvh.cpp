// BVH: the binned surface-area build, the query form and the front-to-back traversal.
#include "accel/bvh.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>

#include "accel/huge_pages.h"
#include "accel/leaf_intersect.h"
#include "accel/leaf_stream.h"
#include "accel/node_memory.h"
#include "accel/ray_box.h"
#include "accel/traversal_record.h"
#include "accel/tree_kinds.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(BVH::kMaxLeafTriangles <= int(kLeafTrianglesPerChunk), "a leaf's records have no chunk groups");

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A triangle as the build sorts it: its bounding box and its index in the triangle block.
struct PrimRef {
    float lower[3];
    uint32_t id;
    float upper[3];
    uint32_t unused;
};

static_assert(sizeof(PrimRef) == 32 && offsetof(PrimRef, upper) == 16, "two halves of four lanes each");

// Twice the centre of a triangle's box on one axis: what the bins sort by.
inline float centroid(const PrimRef& ref, int axis) { return ref.lower[axis] + ref.upper[axis]; }

Box emptyBox() { return Box{Vec3(kInfinity, kInfinity, kInfinity), Vec3(-kInfinity, -kInfinity, -kInfinity)}; }

inline void grow(Box& box, const float lower[3], const float upper[3]) {
    for (int a = 0; a < 3; ++a) {
        box.min[a] = std::min(box.min[a], lower[a]);
        box.max[a] = std::max(box.max[a], upper[a]);
    }
}

inline void grow(Box& box, const Box& other) {
    for (int a = 0; a < 3; ++a) {
        box.min[a] = std::min(box.min[a], other.min[a]);
        box.max[a] = std::max(box.max[a], other.max[a]);
    }
}

inline void growByCentroid(Box& box, const PrimRef& ref) {
    for (int a = 0; a < 3; ++a) {
        const float c = centroid(ref, a);
        box.min[a] = std::min(box.min[a], c);
        box.max[a] = std::max(box.max[a], c);
    }
}

// The bin of a centroid along one axis of a node's centroid bounds; the split and the partition
// both use it, so every triangle lands on the side its bin was counted on. NaN goes to bin 0.
struct BinMapping {
    float start[3];
    float scale[3];      // 0 on an axis where every centroid is the same
    int bin(const PrimRef& ref, int axis) const {
        const float f = (centroid(ref, axis) - start[axis]) * scale[axis];
        return f > 0 ? (f < float(BVH::kBins) ? int(f) : BVH::kBins - 1) : 0;
    }
};

struct Bin {
    Box box = emptyBox();
    uint32_t count = 0;
};

// The cheapest split of a node by the heuristic: children of left bins [0, bin] and right bins
// above it on one axis; cost is the sum of area times triangles over both children.
struct SahSplit {
    int axis = -1;                          // -1: no bin boundary separates the triangles
    int bin = 0;
    float cost = kInfinity;
    Box left, right;
};

SahSplit findSahSplit(const PrimRef* refs, uint32_t count, const Box& centroids, BinMapping& mapping) {
    SahSplit best;
    bool axisUsed[3];
    for (int a = 0; a < 3; ++a) {
        const float extent = centroids.max[a] - centroids.min[a];
        axisUsed[a] = extent > 0 && std::isfinite(extent);
        mapping.start[a] = centroids.min[a];
        // Just under kBins / extent, so that the largest centroid falls in the last bin.
        mapping.scale[a] = axisUsed[a] ? float(BVH::kBins) * (1 - 1e-6f) / extent : 0;
    }
    if (!axisUsed[0] && !axisUsed[1] && !axisUsed[2]) return best;

    // Binning: all three axes in one pass over the node's triangles
#if defined(__SSE2__)
    // The three axes in lanes, each step the scalar one (BinMapping::bin, grow) lane by lane:
    // max(f, 0) gives 0 for a NaN as the scalar test does, and min(f, kBins - 1) before the
    // truncation gives the last bin from kBins - 1 on. Lane 3 of a PrimRef's lower corner is its
    // id: masked off before any arithmetic, so that it is never read as a (denormal) float.
    // Two sets of bins, the even triangles' and the odd ones': neighbouring triangles, which
    // often fall in the same bins, then grow different records, so that one's update need not
    // wait for the other's. Boxes are merged by min and max, so the sets' union is exact.
    struct alignas(16) SimdBin {
        __m128 lower, upper;
    };
    SimdBin simdBins[2][3][BVH::kBins];
    uint32_t binCounts[2][3][BVH::kBins] = {};
    const int sets = count >= 32 ? 2 : 1;
    for (int s = 0; s < sets; ++s) {
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < BVH::kBins; ++b) {
                simdBins[s][a][b].lower = _mm_set1_ps(kInfinity);
                simdBins[s][a][b].upper = _mm_set1_ps(-kInfinity);
            }
        }
    }
    const __m128 firstThree = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 start = _mm_setr_ps(mapping.start[0], mapping.start[1], mapping.start[2], 0);
    const __m128 scale = _mm_setr_ps(mapping.scale[0], mapping.scale[1], mapping.scale[2], 0);
    const __m128 lastBin = _mm_set1_ps(float(BVH::kBins - 1));
    auto binOne = [&](const PrimRef& ref, SimdBin (&set)[3][BVH::kBins], uint32_t (&counts)[3][BVH::kBins]) {
        const __m128 lower = _mm_loadu_ps(ref.lower), upper = _mm_loadu_ps(ref.upper);
        const __m128 centre = _mm_add_ps(_mm_and_ps(lower, firstThree), _mm_and_ps(upper, firstThree));
        const __m128 f = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_sub_ps(centre, start), scale), _mm_setzero_ps()), lastBin);
        const __m128i bin = _mm_cvttps_epi32(f);
        const int b0 = _mm_cvtsi128_si32(bin), b1 = _mm_extract_epi16(bin, 2), b2 = _mm_extract_epi16(bin, 4);
        SimdBin& x = set[0][b0];
        SimdBin& y = set[1][b1];
        SimdBin& z = set[2][b2];
        x.lower = _mm_min_ps(lower, x.lower);
        x.upper = _mm_max_ps(upper, x.upper);
        y.lower = _mm_min_ps(lower, y.lower);
        y.upper = _mm_max_ps(upper, y.upper);
        z.lower = _mm_min_ps(lower, z.lower);
        z.upper = _mm_max_ps(upper, z.upper);
        ++counts[0][b0];
        ++counts[1][b1];
        ++counts[2][b2];
    };
    uint32_t i = 0;
    if (sets == 2) {
        for (; i + 2 <= count; i += 2) {
            binOne(refs[i], simdBins[0], binCounts[0]);
            binOne(refs[i + 1], simdBins[1], binCounts[1]);
        }
    }
    for (; i < count; ++i) binOne(refs[i], simdBins[0], binCounts[0]);
    if (sets == 2) {
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < BVH::kBins; ++b) {
                simdBins[0][a][b].lower = _mm_min_ps(simdBins[1][a][b].lower, simdBins[0][a][b].lower);
                simdBins[0][a][b].upper = _mm_max_ps(simdBins[1][a][b].upper, simdBins[0][a][b].upper);
                binCounts[0][a][b] += binCounts[1][a][b];
            }
        }
    }

    // The sweep below (the scalar one's steps, lane by lane on the bins' boxes): grow's min and
    // max as min(bin, box) and max(bin, box), and halfArea's products in lanes, (dx dy, dy dz,
    // dz dx), added in its order.
    auto area = [](__m128 lower, __m128 upper) {
        const __m128 d = _mm_sub_ps(upper, lower);
        alignas(16) float p[4];
        _mm_store_ps(p, _mm_mul_ps(d, _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 0, 2, 1))));
        return p[0] + p[1] + p[2];
    };
    auto toBox = [](__m128 lower, __m128 upper) {
        alignas(16) float l[4], u[4];
        _mm_store_ps(l, lower);
        _mm_store_ps(u, upper);
        return Box{Vec3(l[0], l[1], l[2]), Vec3(u[0], u[1], u[2])};
    };
    for (int a = 0; a < 3; ++a) {
        if (!axisUsed[a]) continue;
        const SimdBin* axisBins = simdBins[0][a];
        const uint32_t* counts = binCounts[0][a];
        float rightArea[BVH::kBins];
        uint32_t rightCount[BVH::kBins];
        SimdBin rightBoxes[BVH::kBins];
        __m128 lower = _mm_set1_ps(kInfinity), upper = _mm_set1_ps(-kInfinity);
        uint32_t rightSum = 0;
        for (int b = BVH::kBins - 1; b > 0; --b) {
            lower = _mm_min_ps(axisBins[b].lower, lower);
            upper = _mm_max_ps(axisBins[b].upper, upper);
            rightSum += counts[b];
            rightBoxes[b] = SimdBin{lower, upper};
            rightArea[b] = area(lower, upper);
            rightCount[b] = rightSum;
        }
        lower = _mm_set1_ps(kInfinity);
        upper = _mm_set1_ps(-kInfinity);
        uint32_t leftSum = 0;
        for (int b = 0; b < BVH::kBins - 1; ++b) {
            lower = _mm_min_ps(axisBins[b].lower, lower);
            upper = _mm_max_ps(axisBins[b].upper, upper);
            leftSum += counts[b];
            if (leftSum == 0 || rightCount[b + 1] == 0) continue;
            const float cost = area(lower, upper) * float(leftSum) + rightArea[b + 1] * float(rightCount[b + 1]);
            if (cost < best.cost) {
                best.axis = a;
                best.bin = b;
                best.cost = cost;
                best.left = toBox(lower, upper);
                best.right = toBox(rightBoxes[b + 1].lower, rightBoxes[b + 1].upper);
            }
        }
    }
    return best;
#else
    Bin bins[3][BVH::kBins];
    for (uint32_t i = 0; i < count; ++i) {
        const PrimRef& ref = refs[i];
        for (int a = 0; a < 3; ++a) {
            Bin& bin = bins[a][mapping.bin(ref, a)];
            grow(bin.box, ref.lower, ref.upper);
            ++bin.count;
        }
    }

    // Sweep: right-hand sums from the top, then the left-hand side bin by bin
    for (int a = 0; a < 3; ++a) {
        if (!axisUsed[a]) continue;
        float rightArea[BVH::kBins];
        uint32_t rightCount[BVH::kBins];
        Box rightBoxes[BVH::kBins];
        Box right = emptyBox();
        uint32_t rightSum = 0;
        for (int b = BVH::kBins - 1; b > 0; --b) {
            grow(right, bins[a][b].box);
            rightSum += bins[a][b].count;
            rightBoxes[b] = right;
            rightArea[b] = halfArea(right);
            rightCount[b] = rightSum;
        }
        Box left = emptyBox();
        uint32_t leftSum = 0;
        for (int b = 0; b < BVH::kBins - 1; ++b) {
            grow(left, bins[a][b].box);
            leftSum += bins[a][b].count;
            if (leftSum == 0 || rightCount[b + 1] == 0) continue;
            const float cost = halfArea(left) * float(leftSum) + rightArea[b + 1] * float(rightCount[b + 1]);
            if (cost < best.cost) {
                best.axis = a;
                best.bin = b;
                best.cost = cost;
                best.left = left;
                best.right = rightBoxes[b + 1];
            }
        }
    }
    return best;
#endif
}


// The area of the part of a triangle inside a box: the triangle clipped by the box's six planes
// (at most nine corners), in double precision.
double clippedArea(const Triangle& triangle, const Box& box) {
    double polygon[2][12][3];
    int count = 3, current = 0;
    for (int k = 0; k < 3; ++k) {
        for (int a = 0; a < 3; ++a) polygon[0][k][a] = triangle.vertex[k][a];
    }
    for (int a = 0; a < 3; ++a) {
        for (int side = 0; side < 2; ++side) {
            const double plane = side == 0 ? box.min[a] : box.max[a];
            const double(*in)[3] = polygon[current];
            double(*out)[3] = polygon[1 - current];
            int kept = 0;
            for (int i = 0; i < count; ++i) {
                const double* p = in[i];
                const double* q = in[(i + 1) % count];
                const double dp = side == 0 ? p[a] - plane : plane - p[a];
                const double dq = side == 0 ? q[a] - plane : plane - q[a];
                if (dp >= 0) {
                    for (int c = 0; c < 3; ++c) out[kept][c] = p[c];
                    ++kept;
                }
                if ((dp >= 0) != (dq >= 0)) {
                    const double t = dp / (dp - dq);
                    for (int c = 0; c < 3; ++c) out[kept][c] = p[c] + t * (q[c] - p[c]);
                    ++kept;
                }
            }
            count = kept;
            current = 1 - current;
            if (count < 3) return 0;
        }
    }
    const double(*v)[3] = polygon[current];
    double n[3] = {0, 0, 0};
    for (int i = 1; i + 1 < count; ++i) {
        const double e[3] = {v[i][0] - v[0][0], v[i][1] - v[0][1], v[i][2] - v[0][2]};
        const double f[3] = {v[i + 1][0] - v[0][0], v[i + 1][1] - v[0][1], v[i + 1][2] - v[0][2]};
        n[0] += e[1] * f[2] - e[2] * f[1];
        n[1] += e[2] * f[0] - e[0] * f[2];
        n[2] += e[0] * f[1] - e[1] * f[0];
    }
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Whether the triangle's bounds meet the box: the cheap test before the clip.
bool reaches(const Triangle& triangle, const Box& box) {
    for (int a = 0; a < 3; ++a) {
        const float lo = std::min({triangle.vertex[0][a], triangle.vertex[1][a], triangle.vertex[2][a]});
        const float hi = std::max({triangle.vertex[0][a], triangle.vertex[1][a], triangle.vertex[2][a]});
        if (hi < box.min[a] || lo > box.max[a]) return false;
    }
    return true;
}

}  // namespace

double BVH::endPointOverlap() const {
    if (root == nullptr || triangleCount == 0) return 0;
    // The nodes in depth-first order, each with the range of leaf numbers under it, and each
    // triangle's leaf.
    struct Node {
        const TreeNode* node;
        uint32_t firstLeaf = 0, endLeaf = 0;
        int32_t children[2] = {-1, -1};
    };
    std::vector<Node> nodes;
    std::vector<uint32_t> leafOf(size_t(triangleCount), 0);
    uint32_t leaves = 0;
    struct Step {
        const TreeNode* node;
        int32_t parentSlot;   // the parent's child slot to fill: index * 2 + k, or -1
    };
    std::vector<Step> work{{root, -1}};
    std::vector<int32_t> order;   // nodes in depth-first order, for the ranges afterwards
    while (!work.empty()) {
        const Step step = work.back();
        work.pop_back();
        const int32_t index = int32_t(nodes.size());
        nodes.push_back({step.node});
        if (step.parentSlot >= 0) nodes[size_t(step.parentSlot / 2)].children[step.parentSlot % 2] = index;
        if (step.node->isLeaf()) {
            nodes.back().firstLeaf = leaves;
            nodes.back().endLeaf = leaves + 1;
            const PtrList<Triangle>* list = step.node->triangles;
            for (int i = 0; list != nullptr && i < list->length; ++i) leafOf[triangleId(list->items[i])] = leaves;
            ++leaves;
            continue;
        }
        for (int k = 1; k >= 0; --k) work.push_back({step.node->children[k], index * 2 + k});
    }
    // Children come after their parents: the ranges from the last node back.
    for (size_t i = nodes.size(); i-- > 0;) {
        Node& node = nodes[i];
        if (node.children[0] < 0) continue;
        node.firstLeaf = std::min(nodes[size_t(node.children[0])].firstLeaf, nodes[size_t(node.children[1])].firstLeaf);
        node.endLeaf = std::max(nodes[size_t(node.children[0])].endLeaf, nodes[size_t(node.children[1])].endLeaf);
    }

    double overlap = 0, area = 0;
    std::vector<int32_t> pending;
    for (int t = 0; t < triangleCount; ++t) {
        const Triangle& triangle = triangleBlock[t];
        area += clippedArea(triangle, root->box);   // all of it: the root's box holds every triangle
        const uint32_t leaf = leafOf[size_t(t)];
        pending.assign(1, 0);
        while (!pending.empty()) {
            const Node& node = nodes[size_t(pending.back())];
            pending.pop_back();
            if (!reaches(triangle, node.node->box)) continue;
            const bool under = node.firstLeaf <= leaf && leaf < node.endLeaf;
            if (!under) {
                const double part = clippedArea(triangle, node.node->box);
                // A box inside a box the triangle misses: nothing below it either.
                if (part <= 0) continue;
                const double price = node.children[0] < 0
                                         ? SahCost::kTriangleCost * (node.node->triangles ? node.node->triangles->length : 0)
                                         : SahCost::kNodeCost;
                overlap += price * part;
            }
            if (node.children[0] >= 0) {
                pending.push_back(node.children[0]);
                pending.push_back(node.children[1]);
            }
        }
    }
    return area > 0 ? overlap / area : 0;
}

BVH::BVH(PtrList<Mesh>* meshes_, Box bounds, const TreeOptions& options_) : SPTree(options_) {
    rootBox = bounds;
    meshes = meshes_;
    childCount = 2;
    label = treeLabel(TreeKind::BVH);
    // The hierarchy takes no size budget: about half a node (32 bytes) and half a tight box (24)
    // per triangle, and about two lines of leaf records (128).
    memoryFigures.perTriangle += 16 + 12 + 128;
    memoryFigures.perNode = 0;
    memoryFigures.perReference = 0;
    gatherTriangles();

    const long start = clockMilliseconds();
    build();
    noteBuildTime(start, clockMilliseconds());
}

float bvhLeafMargin(const Triangle* triangleBlock, const Box& rootBox, const uint32_t* ids, uint32_t count) {
    // The bound the chunk boxes of large leaves are widened by (LeafStream::chunkGroups): an
    // accepted point lies within a few units of rounding, relative to the coordinates involved,
    // of its triangle, and beyond the short edge of a sliver by up to the edge ratio times that.
    // Accepted points lie in the cell box, the scene box here, whose largest coordinate bounds
    // the coordinates. A triangle without a normal (zero area) is never hit and needs none.
    float extent = 0;
    for (int a = 0; a < 3; ++a) extent = std::max(extent, std::max(std::fabs(rootBox.min[a]), std::fabs(rootBox.max[a])));
    const float epsilon = 1.0f / 8388608.0f;  // 2^-23
    float margin = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Triangle& triangle = triangleBlock[ids[i]];
        if (!std::isfinite(triangle.normal.x + triangle.normal.y + triangle.normal.z)) continue;
        float longest = 0, shortest = kInfinity;
#if defined(__SSE2__)
        // The three edges' lengths in lanes, each length() as the scalar one computes it (corners
        // of a triangle with a finite normal are finite, so no lane is NaN and the order of the
        // min and max steps does not matter).
        const Vec3* v = triangle.vertex;
        const __m128 dx = _mm_sub_ps(_mm_setr_ps(v[1].x, v[2].x, v[0].x, 0), _mm_setr_ps(v[0].x, v[1].x, v[2].x, 0));
        const __m128 dy = _mm_sub_ps(_mm_setr_ps(v[1].y, v[2].y, v[0].y, 0), _mm_setr_ps(v[0].y, v[1].y, v[2].y, 0));
        const __m128 dz = _mm_sub_ps(_mm_setr_ps(v[1].z, v[2].z, v[0].z, 0), _mm_setr_ps(v[0].z, v[1].z, v[2].z, 0));
        const __m128 edges = _mm_sqrt_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz)));
        alignas(16) float edge[4];
        _mm_store_ps(edge, edges);
        longest = std::max(std::max(edge[0], edge[1]), edge[2]);
        shortest = std::min(std::min(edge[0], edge[1]), edge[2]);
#else
        for (int k = 0; k < 3; ++k) {
            const float edge = length(triangle.vertex[(k + 1) % 3] - triangle.vertex[k]);
            longest = std::max(longest, edge);
            shortest = std::min(shortest, edge);
        }
#endif
        const float bound = 64 * epsilon * (3 * extent + longest) * (1 + longest / shortest);
        margin = std::max(margin, std::isfinite(bound) ? bound : kInfinity);
    }
    return margin;
}

std::vector<Box> bvhQueryBoxes(const BinaryBvh& binary, const Triangle* triangles, const Box& sceneBox,
                               size_t& leaves, size_t& records) {
    const std::vector<BvhNode>& tree = binary.nodes;
    std::vector<Box> boxes(binary.tightBoxes);
    leaves = 0;
    records = 0;
    // Children come after their parent: from the last node back, a node's children are done.
    for (size_t i = tree.size(); i-- > 0;) {
        const BvhNode& node = tree[i];
        if (node.count != kBvhInner) {
            const float margin = bvhLeafMargin(triangles, sceneBox, binary.order.data() + node.link, node.count);
            for (int a = 0; a < 3; ++a) {
                boxes[i].min[a] -= margin;
                boxes[i].max[a] += margin;
            }
            ++leaves;
            records += (node.count + 3) / 4;
            continue;
        }
        const Box& left = boxes[i + 1];
        const Box& right = boxes[node.link];
        for (int a = 0; a < 3; ++a) {
            boxes[i].min[a] = std::min(left.min[a], right.min[a]);
            boxes[i].max[a] = std::max(left.max[a], right.max[a]);
        }
    }
    return boxes;
}

void buildBinaryBvh(const Triangle* triangleBlock, uint32_t n, const BvhOptions& options, float triangleCost,
                    BinaryBvh& out) {
    out = BinaryBvh();
    if (n == 0) return;

    // Triangle boxes and the root's bounds
    // Left unset until written below (no pass of zeroes over fresh pages), on huge pages.
    std::unique_ptr<PrimRef[]> refStore(new PrimRef[n]);
    PrimRef* const refs = refStore.get();
    adviseHugePages(refs, size_t(n) * sizeof(PrimRef));
    Box rootBounds = emptyBox(), rootCentroids = emptyBox();
    for (uint32_t i = 0; i < n; ++i) {
        const Triangle& triangle = triangleBlock[i];
        PrimRef& ref = refs[i];
        for (int a = 0; a < 3; ++a) {
            ref.lower[a] = std::min(triangle.vertex[0][a], std::min(triangle.vertex[1][a], triangle.vertex[2][a]));
            ref.upper[a] = std::max(triangle.vertex[0][a], std::max(triangle.vertex[1][a], triangle.vertex[2][a]));
        }
        ref.id = i;
        ref.unused = 0;
        grow(rootBounds, ref.lower, ref.upper);
        growByCentroid(rootCentroids, ref);
    }

    // Splits, depth first from a work stack: a node is numbered when it is taken, the right
    // child is pushed before the left one, so the left child is numbered right after its parent
    // and the right child's number is written into the parent when it is taken.
    struct Task {
        uint32_t begin, end;
        int depth;
        int64_t parent;         // the node whose right child this is, or -1
        Box bounds, centroids;
    };
    std::vector<Task> work{{0, n, 0, -1, rootBounds, rootCentroids}};
    std::vector<BvhNode>& nodes = out.nodes;
    std::vector<Box>& tightBoxes = out.tightBoxes;
    nodes.reserve(size_t(n) / 2 + 1);
    tightBoxes.reserve(size_t(n) / 2 + 1);
    int& deepest = out.deepest;
    while (!work.empty()) {
        const Task task = work.back();
        work.pop_back();
        const uint32_t index = uint32_t(nodes.size());
        if (task.parent >= 0) nodes[size_t(task.parent)].link = index;
        BvhNode node;
        for (int a = 0; a < 3; ++a) {
            node.lower[a] = task.bounds.min[a];
            node.upper[a] = task.bounds.max[a];
        }
        node.link = 0;
        node.count = kBvhInner;
        nodes.push_back(node);
        tightBoxes.push_back(task.bounds);
        deepest = std::max(deepest, task.depth);
        const uint32_t count = task.end - task.begin;
        PrimRef* range = refs + task.begin;

        // Where to split: the heuristic's cheapest bin boundary, while the split costs less than
        // testing the node's triangles or the node is over the leaf cap
        bool split = false;
        uint32_t middle = 0;
        Box leftBounds, rightBounds, leftCentroids = emptyBox(), rightCentroids = emptyBox();
        if (count > 1 && task.depth < options.sahDepth) {
            BinMapping mapping;
            const SahSplit sah = findSahSplit(range, count, task.centroids, mapping);
            const float area = halfArea(task.bounds);
            const float splitCost = BVH::kTraversalCost + triangleCost * sah.cost / area;
            const float leafCost = triangleCost * float(count);
            if (sah.axis >= 0 && (splitCost < leafCost || count > uint32_t(BVH::kMaxLeafTriangles))) {
                // Partition by bin, gathering each side's centroid bounds on the way
                uint32_t i = 0, j = count;
#if defined(__SSE2__)
                // The centroid bounds in lanes, each lane growByCentroid's step (min(c, box) is
                // c < box ? c : box, as std::min(box, c)); lane 3 of the lower corner (the id) is
                // masked off.
                const __m128 firstThree = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
                __m128 leftLow = _mm_set1_ps(kInfinity), leftHigh = _mm_set1_ps(-kInfinity);
                __m128 rightLow = leftLow, rightHigh = leftHigh;
                // A reference is moved as its two halves in registers, and its centroid taken from
                // them: read back from memory just after the swap's narrower stores, it would wait
                // for them (a failed store forward).
                while (i < j) {
                    float* here = range[i].lower;
                    const __m128 lower = _mm_loadu_ps(here), upper = _mm_loadu_ps(here + 4);
                    const __m128 c = _mm_add_ps(_mm_and_ps(lower, firstThree), _mm_and_ps(upper, firstThree));
                    if (mapping.bin(range[i], sah.axis) <= sah.bin) {
                        leftLow = _mm_min_ps(c, leftLow);
                        leftHigh = _mm_max_ps(c, leftHigh);
                        ++i;
                    } else {
                        --j;
                        float* there = range[j].lower;
                        _mm_storeu_ps(here, _mm_loadu_ps(there));
                        _mm_storeu_ps(here + 4, _mm_loadu_ps(there + 4));
                        _mm_storeu_ps(there, lower);
                        _mm_storeu_ps(there + 4, upper);
                        rightLow = _mm_min_ps(c, rightLow);
                        rightHigh = _mm_max_ps(c, rightHigh);
                    }
                }
                alignas(16) float lanes[4][4];
                _mm_store_ps(lanes[0], leftLow);
                _mm_store_ps(lanes[1], leftHigh);
                _mm_store_ps(lanes[2], rightLow);
                _mm_store_ps(lanes[3], rightHigh);
                leftCentroids = Box{Vec3(lanes[0][0], lanes[0][1], lanes[0][2]), Vec3(lanes[1][0], lanes[1][1], lanes[1][2])};
                rightCentroids = Box{Vec3(lanes[2][0], lanes[2][1], lanes[2][2]), Vec3(lanes[3][0], lanes[3][1], lanes[3][2])};
#else
                while (i < j) {
                    if (mapping.bin(range[i], sah.axis) <= sah.bin) {
                        growByCentroid(leftCentroids, range[i]);
                        ++i;
                    } else {
                        --j;
                        std::swap(range[i], range[j]);
                        growByCentroid(rightCentroids, range[j]);
                    }
                }
#endif
                split = true;
                middle = i;
                leftBounds = sah.left;
                rightBounds = sah.right;
            }
        }
        if (!split && count > uint32_t(BVH::kMaxLeafTriangles)) {
            // At the median along the widest centroid axis: past the depth bound, or where no
            // bin boundary separates the triangles (all centroids alike)
            int axis = 0;
            for (int a = 1; a < 3; ++a) {
                if (task.centroids.max[a] - task.centroids.min[a] > task.centroids.max[axis] - task.centroids.min[axis]) axis = a;
            }
            middle = count / 2;
            std::nth_element(range, range + middle, range + count, [axis](const PrimRef& p, const PrimRef& q) {
                return centroid(p, axis) < centroid(q, axis);
            });
            leftBounds = emptyBox();
            rightBounds = emptyBox();
            for (uint32_t i = 0; i < count; ++i) {
                grow(i < middle ? leftBounds : rightBounds, range[i].lower, range[i].upper);
                growByCentroid(i < middle ? leftCentroids : rightCentroids, range[i]);
            }
            split = true;
        }

        if (split) {
            work.push_back({task.begin + middle, task.end, task.depth + 1, int64_t(index), rightBounds, rightCentroids});
            work.push_back({task.begin, task.begin + middle, task.depth + 1, -1, leftBounds, leftCentroids});
            continue;
        }
        // A leaf: its triangles in index order (among hits at one distance the lowest index
        // wins, as in the other trees' leaves, whose lists keep the gathering order)
        std::sort(range, range + count, [](const PrimRef& p, const PrimRef& q) { return p.id < q.id; });
        nodes.back().count = count;
        nodes.back().link = task.begin;   // the leaf's first triangle in order, until its cell is made
    }

    out.order.resize(n);
    for (uint32_t i = 0; i < n; ++i) out.order[i] = refs[i].id;
}

void BVH::build() {
    pairs.clear();
    if (triangleCount == 0) return;  // the root stays an empty leaf; every query misses
    BinaryBvh binary;
    buildBinaryBvh(triangleBlock, uint32_t(triangleCount), options.bvh, kTriangleCost, binary);
    buildQueryForm(binary.nodes, binary.tightBoxes, binary.order, binary.deepest);
}

void BVH::buildQueryForm(std::vector<BvhNode>& nodes, const std::vector<Box>& tightBoxes,
                         const std::vector<uint32_t>& order, int deepest) {
    // Room for the leaf stream
    size_t leaves = 0, records = 0;
    for (const BvhNode& node : nodes) {
        if (node.count == kBvhInner) continue;
        ++leaves;
        records += (node.count + 3) / 4;
    }
    // Each triangle is listed by one leaf: its lanes are made as its leaf's records are written.
    leafStream->begin(triangleBlock, triangleCount, leaves, records, options, false, true);

    // The shape as TreeNodes, for the statistics and the construction animation: the gathering's
    // root and one node per BVH node, made by its parent (parents come first in depth-first
    // order), each leaf listing its triangles in slots lent by the tree. Leaf cells are made in
    // the same order, so that the leaf stream follows the nodes.
    std::vector<TreeNode*> mirror(nodes.size(), nullptr);
    mirror[0] = root;
    nodeMemory().releaseTriangles(*root);
    for (size_t i = 0; i < nodes.size(); ++i) {
        BvhNode& node = nodes[i];
        TreeNode* treeNode = mirror[i];
        treeNode->box = tightBoxes[i];
        if (node.count == kBvhInner) {
            const size_t children[2] = {i + 1, node.link};
            for (int k = 0; k < 2; ++k) {
                treeNode->children[k] = nodeMemory().makeNodeWithoutList(2);
                mirror[children[k]] = treeNode->children[k];
            }
            continue;
        }
        const uint32_t* ids = order.data() + node.link;
        const int count = int(node.count);
        nodeMemory().lendTriangles(*treeNode, lendListSlots(count), count, count);
        for (int k = 0; k < count; ++k) treeNode->triangles->items[k] = &triangleBlock[ids[k]];
        // Every hit inside the scene box is accepted, as it is in some cell of the other trees.
        node.link = leafStream->cells[addLeafCell(*treeNode, rootBox)].firstBlock;
        const float margin = bvhLeafMargin(triangleBlock, rootBox, ids, node.count);
        for (int a = 0; a < 3; ++a) {
            node.lower[a] -= margin;
            node.upper[a] += margin;
        }
    }
    finishLeafCells();

    // Inner boxes: the union of their children's widened boxes, children before parents
    for (size_t i = nodes.size(); i-- > 0;) {
        BvhNode& node = nodes[i];
        if (node.count != kBvhInner) continue;
        const BvhNode& left = nodes[i + 1];
        const BvhNode& right = nodes[node.link];
        for (int a = 0; a < 3; ++a) {
            node.lower[a] = std::min(left.lower[a], right.lower[a]);
            node.upper[a] = std::max(left.upper[a], right.upper[a]);
        }
    }

    // The query nodes by sibling pairs, depth first: a node's children are placed when the node
    // is taken, the left child's subtree is taken before the right child's.
    pairs.assign(1 + (nodes.size() - 1) / 2, BvhNodePair{});   // a binary tree: an odd node count
    BvhNode* placed = pairs[0].node;
    placed[0] = nodes[0];
    placed[1] = BvhNode{{0, 0, 0}, 0, {0, 0, 0}, 1};   // unused
    struct Place {
        uint32_t from, to;
    };
    std::vector<Place> work{{0, 0}};
    uint32_t next = 2;
    while (!work.empty()) {
        const Place item = work.back();
        work.pop_back();
        const BvhNode& node = nodes[item.from];
        if (node.count != kBvhInner) continue;
        const uint32_t left = item.from + 1, right = node.link;
        placed[item.to].link = next;
        placed[next] = nodes[left];
        placed[next + 1] = nodes[right];
        work.push_back({right, next + 1});
        work.push_back({left, next});
        next += 2;
    }
    assert(next == queryNodeCount());
    boxesOrdered = true;
    for (size_t i = 0; i < queryNodeCount(); ++i) {
        if (i == 1) continue;   // unused
        for (int a = 0; a < 3; ++a) boxesOrdered = boxesOrdered && placed[i].lower[a] <= placed[i].upper[a];
    }

    stackEntries = size_t(deepest) + 2;
    nodeQueryBytes = int64_t(pairs.size() * sizeof(BvhNodePair));
    // The build's counts, which the tree's teardown reads: a node per query node, each triangle
    // listed once.
    commitSplit(int64_t(nodes.size()) - 1, 0, 0);
}

bool BVH::plainRay(const Ray& ray) const {
    // Direction components well inside the normal range have finite, non-zero inverses.
    bool plain = boxesOrdered && options.bvh.signFreeBoxTest;
    for (int a = 0; a < 3; ++a) {
        const float size = std::fabs(ray.direction[a]);
        plain = plain && size >= 1e-37f && size <= 1e37f;
    }
    return plain;
}

bool BVH::intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                     QueryContext& context) const {
    ++context.currentRayId;
    if (pairs.empty()) return false;
    if (context.recording) {
        return plainRay(ray) ? traverse<true, false, true>(ray, 0, point, normal, material, context)
                             : traverse<false, false, true>(ray, 0, point, normal, material, context);
    }
    return plainRay(ray) ? traverse<true, false, false>(ray, 0, point, normal, material, context)
                         : traverse<false, false, false>(ray, 0, point, normal, material, context);
}

bool BVH::occluded(const Ray& ray, float reachSquared, QueryContext& context) const {
    ++context.currentRayId;
    if (pairs.empty()) return false;
    Vec3 point, normal;
    Material* material = nullptr;
    if (context.recording) {
        return plainRay(ray) ? traverse<true, true, true>(ray, reachSquared, point, normal, material, context)
                             : traverse<false, true, true>(ray, reachSquared, point, normal, material, context);
    }
    return plainRay(ray) ? traverse<true, true, false>(ray, reachSquared, point, normal, material, context)
                         : traverse<false, true, false>(ray, reachSquared, point, normal, material, context);
}

bool BVH::nearestHit(const Ray& ray, float tMax, QueryContext& context) const {
    ++context.currentRayId;
    if (pairs.empty() || !(tMax > 0)) return false;   // NaN too; every hit lies beyond 0
    Vec3 point, normal;
    Material* material = nullptr;
    if (context.recording) {
        return plainRay(ray) ? traverse<true, false, true, true>(ray, tMax, point, normal, material, context)
                             : traverse<false, false, true, true>(ray, tMax, point, normal, material, context);
    }
    return plainRay(ray) ? traverse<true, false, false, true>(ray, tMax, point, normal, material, context)
                         : traverse<false, false, false, true>(ray, tMax, point, normal, material, context);
}

namespace {

Box nodeBox(const BvhNode& node) {
    return Box{Vec3(node.lower[0], node.lower[1], node.lower[2]), Vec3(node.upper[0], node.upper[1], node.upper[2])};
}

}  // namespace

template <bool kPlain, bool kOcclusion, bool kRecord, bool kDistance>
bool BVH::traverse(const Ray& ray, float reach, Vec3& point, Vec3& normal, Material*& material,
                   QueryContext& context) const {
    // Front to back: both children's boxes are tested at their parent, the nearer entered first
    // and the farther left on the stack with its entry distance; a box entered beyond the best
    // hit so far is not visited. Among hits at one distance the lowest triangle index wins, so
    // the order in which leaves are reached changes no answer.
    const BvhBoxRay boxRay(ray);
    const BvhNode* nodeArray = pairs[0].node;
    const LeafStream& stream = *leafStream;
    const float* lines = reinterpret_cast<const float*>(stream.blocks.data());
    const LeafRay lanes(ray);
    const LeafBounds sceneBounds(rootBox);  // every leaf's cell: hits are accepted in the scene box
    PendingBox* stack = context.pendingBoxes(stackEntries);
    int top = 0;
    LeafHit best;                           // best.best: 1e10 until a hit, as in every leaf test
    // An occlusion query: no hit beyond reach counts, and the first within it answers.
    if constexpr (kOcclusion) best.best = occlusionSearchDistance(ray, reach);
    // A bounded query: nothing beyond tMax (reach) counts, a hit at tMax does. Below 1e10 the
    // search starts at tMax, its leaf tests' limit the next float above it, as after a hit;
    // from 1e10 on it is the unbounded search.
    const bool bounded = kDistance && reach < best.best;
    if (bounded) best.best = reach;
    int32_t tests = 0;
    // Nodes entered, inner ones among them (each tests its two children's boxes), added to the
    // context with the tests when the query ends; the root's box is one test more.
    int32_t visits = 0, inner = 0;
    uint32_t node = 0;
    ++context.boxTestCount;
    float rootEnter = boxRay.entry(nodeArray[0], best.best);
    if (rootEnter == kInfinity) return false;
    // A recorded query: the depth of each waiting box beside the stack, the entry distance of
    // the node being entered, and each step's counters as the query has counted so far.
    std::vector<int> depths;
    int depth = 0;
    float enter = rootEnter;
    TraversalRecording* recording = context.recording;
    if constexpr (kRecord) depths.resize(stackEntries);
    auto beginStep = [&](const BvhNode& current) -> TraversalStep& {
        recording->steps.emplace_back();
        TraversalStep& step = recording->steps.back();
        step.node = node;
        step.leaf = current.count != kBvhInner;
        step.depth = depth;
        step.box = nodeBox(current);
        float tNear, tFar;
        step.tEnter = enter;
        step.tExit = rayBoxSpan(ray, step.box, tNear, tFar) ? tFar : enter;
        return step;
    };
    auto endStep = [&](TraversalStep& step) {
        step.nearestHit = best.id >= 0 ? best.best : INFINITY;
        step.tests = tests;
        step.nodeVisits = visits;
        step.boxTests = 1 + 2 * inner;
    };
    for (;;) {
        const BvhNode& current = nodeArray[node];
        ++visits;
        if (current.count == kBvhInner) {
            ++inner;
            const uint32_t left = current.link, right = left + 1;
            float tLeft, tRight;
            boxRay.template entries<kPlain>(nodeArray[left], nodeArray[right], best.best, tLeft, tRight);
            if constexpr (kRecord) {
                TraversalStep& step = beginStep(current);
                const bool leftFirst = tLeft <= tRight;
                const uint32_t order[2] = {leftFirst ? left : right, leftFirst ? right : left};
                const float entries[2] = {leftFirst ? tLeft : tRight, leftFirst ? tRight : tLeft};
                for (int c = 0; c < 2; ++c) {
                    const bool met = entries[c] != kInfinity;
                    step.children.push_back({order[c], nodeBox(nodeArray[order[c]]), met, met ? entries[c] : 0});
                }
                endStep(step);
            }
            if (tLeft <= tRight) {
                if (tLeft != kInfinity) {
                    if (tRight != kInfinity) {
                        if constexpr (kRecord) depths[top] = depth + 1;
                        stack[top++] = {right, tRight};
                    }
                    node = left;
                    if constexpr (kRecord) ++depth, enter = tLeft;
                    continue;
                }
            } else {
                if (tLeft != kInfinity) {
                    if constexpr (kRecord) depths[top] = depth + 1;
                    stack[top++] = {left, tLeft};
                }
                node = right;
                if constexpr (kRecord) ++depth, enter = tRight;
                continue;
            }
        } else {
            // The leaf test takes distances up to and including the best one (the next float
            // above it as its limit), and a hit at the same distance wins only with a lower index.
            tests += int32_t(current.count);
            LeafHit found;
            const float limit = best.id >= 0 || bounded ? nextFloatUp(best.best) : best.best;
            const float* records = lines + size_t(current.link) * 16;
            const bool accepted = leafRecordsHit(records, current.count, stream.tailWidth, sceneBounds, lanes, found,
                                                 limit) &&
                                  (found.best < best.best || found.id < best.id || (kDistance && best.id < 0));
            if (accepted) best = found;
            if constexpr (kRecord) {
                TraversalStep& step = beginStep(current);
                recordTriangleIds(records, current.count, stream.tailWidth, step.triangles);
                if (accepted) step.acceptedTriangle = int32_t(found.id);
                endStep(step);
            }
            if (accepted) {
                if constexpr (kOcclusion) {
                    // The nearest hit is no farther, so within reach too (a point's distance
                    // grows with t through every rounding step). The point as leafHitAnswer
                    // makes it.
                    const Vec3 way = (lanes.o + lanes.d * best.best) - ray.origin;
                    if (!(reach < dot(way, way))) {
                        context.intersectionTestCount += tests;
                        context.nodeVisitCount += visits;
                        context.boxTestCount += 2 * inner;
                        return true;
                    }
                }
                // Most often the answer: the lines of its corner normals and material (the
                // answer's reads) are fetched while the traversal goes on. A distance query
                // reads neither.
                if constexpr (!kDistance) {
                    const Triangle& answer = triangleBlock[found.id];
                    __builtin_prefetch(&answer.vertexNormal[0]);
                    __builtin_prefetch(reinterpret_cast<const char*>(&answer.material + 1) - 1);
                }
            }
        }
        // The next waiting box that the ray enters at or before the best hit
        for (;;) {
            if (top == 0) {
                context.intersectionTestCount += tests;
                context.nodeVisitCount += visits;
                context.boxTestCount += 2 * inner;
                if (kOcclusion || best.id < 0) return false;
                if constexpr (!kDistance) leafHitAnswer(triangleBlock, best, lanes, point, normal, material);
                noteHit(context, best);
                return true;
            }
            --top;
            if (stack[top].tEnter <= best.best) break;
        }
        node = stack[top].node;
        if constexpr (kRecord) depth = depths[top], enter = stack[top].tEnter;
    }
}
