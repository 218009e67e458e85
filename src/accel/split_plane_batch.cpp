// SplitPlaneTree's batch query: 32 rays followed at once, one to a lane of the processor's 512-bit
// registers (two registers' worth, stepped side by side so that their latencies overlap), each
// lane taking exactly the steps the one-ray traversal takes.
//
// One ray's walk down the tree is a chain of near/far decisions that no predictor guesses well,
// and each wrong guess waits for a division before the walk can go on. Many walks side by
// side need no guesses: every lane computes its own decision with masks, and the next nodes of
// all lanes are fetched at once. A lane that reaches a leaf with triangles waits; once enough
// lanes wait, their leaves are tested one by one with the one-ray leaf test, and a lane whose
// ray is answered takes the next ray of the batch.
//
// Every lane runs the one-ray traversal's operations on the same values (IEEE single-precision
// subtraction and division, ordered comparisons, the same case order), so each ray visits the
// same leaves in the same order and gets the same answer and test count.
#include "accel/split_plane_tree.h"

#include <cassert>
#include <cstddef>
#include <cstring>

#include "accel/batch_lanes.h"
#include "accel/leaf_intersect.h"
#include "accel/leaf_stream.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TOLVANNE_WIDE_BATCH_QUERY 1
#endif

namespace {

#if TOLVANNE_WIDE_BATCH_QUERY
bool processorHasWideBatchQuery() {
    static const bool has = __builtin_cpu_supports("avx512f");
    return has;
}
#endif

// A batch this small is followed one ray at a time: too few rays to fill the lanes.
constexpr size_t kSmallestWideBatch = 8;

}  // namespace

bool SplitPlaneTree::wideBatchQueryAvailable() {
#if TOLVANNE_WIDE_BATCH_QUERY
    return processorHasWideBatchQuery();
#else
    return false;
#endif
}

#if TOLVANNE_WIDE_BATCH_QUERY
namespace {

// Whether the batch is made of long runs of rays that start at one point each, such as the
// shadow rays of surface points towards the samples of area lights. The rays of such a run take
// nearly the same path through the tree one after another, the one-ray traversal's branches are
// then predicted well, and it measured faster than the lanes. (A batch from a single point, the
// primary rays of a row, spreads across the whole image: there the lanes measured faster.)
bool longRunsFromOnePoint(const Ray* rays, size_t count) {
    constexpr size_t kLongRun = 16;
    size_t runs = 1;
    for (size_t i = 1; i < count; ++i) {
        runs += std::memcmp(&rays[i].origin, &rays[i - 1].origin, sizeof(Vec3)) != 0;
    }
    return runs >= 2 && count >= kLongRun * runs;
}

}  // namespace
#endif

void SplitPlaneTree::intersectBatch(const Ray* rays, size_t count, RayAnswer* answers, QueryContext& context) const {
#if TOLVANNE_WIDE_BATCH_QUERY
    if (options.planes.wideBatchQuery && batchInLanes && count >= kSmallestWideBatch && processorHasWideBatchQuery() &&
        !longRunsFromOnePoint(rays, count)) {
        intersectBatchWide(rays, count, answers, context);
        return;
    }
#endif
    SPTree::intersectBatch(rays, count, answers, context);
}

// A lane's leaf with triangles, tested as the one-ray query tests it, and a hit's answer. Kept
// out of the vector loop (inlined there, they measured slower) and compiled for AVX2, which only
// the wide path (on AVX-512 processors) calls: the one-ray query's operations, in three-operand
// encodings that spare register copies. The build keeps every multiply and add rounding on its
// own (no fused multiply-add in any target), so the results are the one-ray query's to the bit.
#if TOLVANNE_WIDE_BATCH_QUERY
#define TOLVANNE_LEAF_TARGET __attribute__((noinline, target("avx2,bmi,popcnt")))
#else
#define TOLVANNE_LEAF_TARGET __attribute__((noinline))
#endif
TOLVANNE_LEAF_TARGET bool SplitPlaneTree::batchLeafHit(uint32_t cellIndex, const Ray& ray, int32_t& tests,
                                                 ChunkRay& chunk, bool& chunkReady, LeafHit& found) const {
    const LeafCell& cell = leafStream->cells[cellIndex];
    tests += int32_t(cell.count);
    if (leafStream->indexed) return indexedLeafHit(cell, *leafStream, LeafRay(ray, chunk, chunkReady), found, 1e10f);
    return leafHit(cell, *leafStream, LeafRay(ray, chunk, chunkReady), found);
}

TOLVANNE_LEAF_TARGET void SplitPlaneTree::batchAnswer(const LeafHit& found, const Ray& ray, RayAnswer& answer) const {
    leafHitAnswer(triangleBlock, found, LeafRay(ray), answer.point, answer.normal, answer.material);
    answer.hit = true;
    answer.distance = found.best;
    answer.triangle = uint32_t(found.id);
}

#if TOLVANNE_WIDE_BATCH_QUERY

namespace {

constexpr int kGroupLanes = kBatchGroupLanes;
constexpr int kGroups = kBatchGroups;

// One group of sixteen lanes in registers.
struct LaneGroup {
    __m512i node, top, laneNumbers;
    __m512i heldNode;
    __m512 heldEnter, heldExit;
    __mmask16 held;
    __m512 tEnter, tExit;
    __m512 ox, oy, oz, dx, dy, dz;
    __m512i visits;                         // nodes each lane's ray has entered
    __mmask16 moving, atLeaf, finished;
    int first;                              // the group's first lane
};

// The vector steps stop for the waiting lanes' leaves once fewer than this many of the 32 lanes
// can still move (measured: fewer stops cost more idle lanes, more stops more leaf rounds).
constexpr int kLeastMovingLanes = 20;

// What every step reads.
struct StepData {
    const long long* nodes;
    uint32_t* leafBlock;                    // BatchLanes::leafBlock
    uint32_t* stackNode;
    float* stackEnter;
    float* stackExit;
    int32_t stackRows;                      // entries each lane's stack has room for
};


__attribute__((target("avx512f"))) inline void loadGroup(LaneGroup& g, const BatchLanes& lanes, int first,
                                                        uint32_t live) {
    g.node = _mm512_load_si512(lanes.node + first);
    g.top = _mm512_load_si512(lanes.top + first);
    g.heldNode = _mm512_load_si512(lanes.heldNode + first);
    g.heldEnter = _mm512_load_ps(lanes.heldEnter + first);
    g.heldExit = _mm512_load_ps(lanes.heldExit + first);
    g.held = __mmask16(lanes.held >> first);
    g.tEnter = _mm512_load_ps(lanes.tEnter + first);
    g.tExit = _mm512_load_ps(lanes.tExit + first);
    g.ox = _mm512_load_ps(lanes.origin[0] + first);
    g.oy = _mm512_load_ps(lanes.origin[1] + first);
    g.oz = _mm512_load_ps(lanes.origin[2] + first);
    g.dx = _mm512_load_ps(lanes.direction[0] + first);
    g.dy = _mm512_load_ps(lanes.direction[1] + first);
    g.dz = _mm512_load_ps(lanes.direction[2] + first);
    g.visits = _mm512_load_si512(lanes.visits + first);
    g.laneNumbers = _mm512_add_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                     _mm512_set1_epi32(first));
    g.moving = __mmask16(live >> first);
    g.first = first;
    g.atLeaf = 0;
    g.finished = 0;
}

__attribute__((target("avx512f"))) inline void storeGroup(const LaneGroup& g, BatchLanes& lanes, int first) {
    _mm512_store_si512(lanes.node + first, g.node);
    _mm512_store_si512(lanes.top + first, g.top);
    _mm512_store_si512(lanes.heldNode + first, g.heldNode);
    _mm512_store_ps(lanes.heldEnter + first, g.heldEnter);
    _mm512_store_ps(lanes.heldExit + first, g.heldExit);
    lanes.held = (lanes.held & ~(0xFFFFu << first)) | uint32_t(g.held) << first;
    _mm512_store_ps(lanes.tEnter + first, g.tEnter);
    _mm512_store_ps(lanes.tExit + first, g.tExit);
    _mm512_store_si512(lanes.visits + first, g.visits);
}

// Where entry `top` of each lane's stack lies: one column per lane, rows of kBatchLanes entries.
__attribute__((target("avx512f"), always_inline)) inline __m512i stackSlot(__m512i top, __m512i laneNumbers) {
    static_assert(kGroups * kGroupLanes == 32, "a stack row is 32 entries: top << 5");
    return _mm512_add_epi32(_mm512_maskz_slli_epi32(0xFFFF, top, 5), laneNumbers);
}

// The 32-bit words 0, 2, 4, ... (the splits) and 1, 3, 5, ... (the infos) of two registers.
__attribute__((target("avx512f"), always_inline)) inline __m512i evenWords() {
    return _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
}
__attribute__((target("avx512f"), always_inline)) inline __m512i oddWords() {
    return _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
}

// One node for every moving lane of the group: an inner node's decision, exactly the one-ray
// traversal's; an empty leaf's pop; a leaf with triangles, or an empty leaf with nothing left to
// pop, stops the lane.
__attribute__((target("avx512f"), always_inline)) inline void stepGroup(LaneGroup& g, const StepData& data) {
    const __m512i three = _mm512_set1_epi32(3), one = _mm512_set1_epi32(1);
    const __m512 zero = _mm512_setzero_ps();
    const __mmask16 moving = g.moving;
    // Every moving lane enters one node in this step.
    g.visits = _mm512_mask_add_epi32(g.visits, moving, g.visits, one);
    // Each node's two words in one 64-bit element, read lane by lane with plain loads (on the
    // AMD processor measured, two 8-element gathers took longer: 0.97 of the render at 1.1 M
    // triangles, 0.985 at 70 k, without them). A lane not moving reads as a leaf.
    const __m512i notMoving = _mm512_set1_epi64(int64_t(3) << 32);
    alignas(64) uint32_t index[16];
    alignas(64) long long entry[16];
    _mm512_store_si512(index, g.node);
    for (int k = 0; k < 16; ++k) entry[k] = data.nodes[index[k]];
    const __m512i lowHalf = _mm512_mask_blend_epi64(__mmask8(moving), notMoving, _mm512_load_si512(entry));
    const __m512i highHalf = _mm512_mask_blend_epi64(__mmask8(moving >> 8), notMoving, _mm512_load_si512(entry + 8));
    const __m512i words = _mm512_permutex2var_epi32(lowHalf, evenWords(), highHalf);
    const __m512 split = _mm512_castsi512_ps(words);
    const __m512i info = _mm512_permutex2var_epi32(lowHalf, oddWords(), highHalf);
    const __m512i axis = _mm512_and_si512(info, three);
    const __mmask16 leaf = _mm512_mask_cmpeq_epi32_mask(moving, axis, three);
    const __mmask16 inner = moving & __mmask16(~leaf);
    // (The masked shifts, with every lane set, leave no lane undefined for the compiler.)
    const __m512i code = _mm512_maskz_srli_epi32(0xFFFF, info, 2);
    const __mmask16 empty = _mm512_mask_cmpeq_epi32_mask(leaf, code, _mm512_set1_epi32(int(kEmptyLeafCell)));
    const __mmask16 full = leaf & __mmask16(~empty);
    const __mmask16 pop = (empty & g.held) | _mm512_mask_cmpgt_epi32_mask(empty, g.top, _mm512_setzero_si512());
    const __mmask16 done = empty & __mmask16(~pop);

    // Inner nodes: the split plane's distance along the lane's ray, on the node's axis.
    const __mmask16 onY = _mm512_cmpeq_epi32_mask(axis, one);
    const __mmask16 onZ = _mm512_cmpeq_epi32_mask(axis, _mm512_set1_epi32(2));
    const __m512 o = _mm512_mask_blend_ps(onZ, _mm512_mask_blend_ps(onY, g.ox, g.oy), g.oz);
    const __m512 d = _mm512_mask_blend_ps(onZ, _mm512_mask_blend_ps(onY, g.dx, g.dy), g.dz);
    const __m512 tSplit = _mm512_maskz_div_ps(inner, _mm512_maskz_sub_ps(inner, split, o), d);
    // An origin exactly on the plane starts in the upper child.
    const __m512i lower = _mm512_add_epi32(g.node, one);
    const __mmask16 originBelow = _mm512_cmp_ps_mask(o, split, _CMP_LT_OQ);
    const __m512i nearChild = _mm512_mask_blend_epi32(originBelow, code, lower);
    const __m512i farChild = _mm512_mask_blend_epi32(originBelow, lower, code);

    // The one-ray traversal's cases, in its order.
    const __mmask16 nearOnly = _mm512_mask_cmp_ps_mask(inner, g.tExit, tSplit, _CMP_LT_OQ);
    const __mmask16 rest = inner & __mmask16(~nearOnly);
    const __mmask16 oneSide = _mm512_mask_cmp_ps_mask(rest, g.tEnter, tSplit, _CMP_GT_OQ);
    const __mmask16 ahead = _mm512_cmp_ps_mask(tSplit, zero, _CMP_GT_OQ);
    const __mmask16 behind = _mm512_cmp_ps_mask(tSplit, zero, _CMP_LT_OQ);
    const __mmask16 onPlane = _mm512_cmp_ps_mask(tSplit, zero, _CMP_EQ_OQ);
    const __mmask16 heading = _mm512_cmp_ps_mask(d, zero, _CMP_LT_OQ);
    // One side only: far when the plane is ahead, near when behind, and on the plane far when
    // the ray heads down.
    const __mmask16 oneSideFar = oneSide & (ahead | (__mmask16(~behind) & heading));
    const __mmask16 both = rest & __mmask16(~oneSide);
    const __mmask16 push = both & ahead;
    const __mmask16 downFromPlane = both & __mmask16(~ahead) & onPlane & heading;
    const __mmask16 nearBeyond = both & __mmask16(~ahead) & __mmask16(~downFromPlane);

    __m512i next = _mm512_mask_blend_epi32(oneSideFar | downFromPlane, nearChild, farChild);
    __m512 tEnter = _mm512_mask_blend_ps(downFromPlane | nearBeyond, g.tEnter, tSplit);
    __m512 tExit = g.tExit;
    __m512i top = g.top;
    __m512i heldNode = g.heldNode;
    __m512 heldEnter = g.heldEnter, heldExit = g.heldExit;
    __mmask16 held = g.held;
    {
        // The far child from the plane to the exit becomes the held entry; one held before goes
        // to the lane's own memory stack.
        const __mmask16 spill = push & held;
        if (spill != 0) {
            assert(_mm512_mask_cmpge_epi32_mask(spill, top, _mm512_set1_epi32(data.stackRows)) == 0 &&
                   "a pending child per level, within the tree's depth");
            // Lane by lane (few lanes spill in a step; scatters cost more).
            alignas(64) int32_t slot[16], nodeOut[16];
            alignas(64) float enterOut[16], exitOut[16];
            _mm512_store_si512(slot, stackSlot(top, g.laneNumbers));
            _mm512_store_si512(nodeOut, heldNode);
            _mm512_store_ps(enterOut, heldEnter);
            _mm512_store_ps(exitOut, heldExit);
            for (uint32_t lanes = spill; lanes != 0; lanes &= lanes - 1) {
                const int k = __builtin_ctz(lanes);
                data.stackNode[slot[k]] = uint32_t(nodeOut[k]);
                data.stackEnter[slot[k]] = enterOut[k];
                data.stackExit[slot[k]] = exitOut[k];
            }
            top = _mm512_mask_add_epi32(top, spill, top, one);
        }
        heldNode = _mm512_mask_blend_epi32(push, heldNode, farChild);
        heldEnter = _mm512_mask_blend_ps(push, heldEnter, tSplit);
        heldExit = _mm512_mask_blend_ps(push, heldExit, tExit);
        held |= push;
        tExit = _mm512_mask_blend_ps(push, tExit, tSplit);
    }
    {
        // Empty leaves: the next pending child, the held one if there is one.
        const __mmask16 fromHeld = pop & held;
        const __mmask16 fromMemory = pop & __mmask16(~held);
        next = _mm512_mask_blend_epi32(fromHeld, next, heldNode);
        tEnter = _mm512_mask_blend_ps(fromHeld, tEnter, heldEnter);
        tExit = _mm512_mask_blend_ps(fromHeld, tExit, heldExit);
        held &= __mmask16(~fromHeld);
        if (fromMemory != 0) {
            top = _mm512_mask_sub_epi32(top, fromMemory, top, one);
            alignas(64) int32_t slot[16], nodeIn[16];
            alignas(64) float enterIn[16], exitIn[16];
            _mm512_store_si512(slot, stackSlot(top, g.laneNumbers));
            for (uint32_t lanes = fromMemory; lanes != 0; lanes &= lanes - 1) {
                const int k = __builtin_ctz(lanes);
                nodeIn[k] = int32_t(data.stackNode[slot[k]]);
                enterIn[k] = data.stackEnter[slot[k]];
                exitIn[k] = data.stackExit[slot[k]];
            }
            next = _mm512_mask_load_epi32(next, fromMemory, nodeIn);
            tEnter = _mm512_mask_load_ps(tEnter, fromMemory, enterIn);
            tExit = _mm512_mask_load_ps(tExit, fromMemory, exitIn);
        }
    }
    g.heldNode = heldNode;
    g.heldEnter = heldEnter;
    g.heldExit = heldExit;
    g.held = held;
    g.node = _mm512_mask_blend_epi32(inner | pop, g.node, next);
    g.tEnter = tEnter;
    g.tExit = tExit;
    g.top = top;
    // A leaf's first stream line, for the leaf round to ask for before it reads the cell.
    _mm512_mask_storeu_epi32(data.leafBlock + g.first, full, words);
    g.atLeaf |= full;
    g.finished |= done;
    g.moving = moving & __mmask16(~(full | done));
}

}  // namespace

__attribute__((target("avx512f"))) void SplitPlaneTree::intersectBatchWide(const Ray* rays, size_t count,
                                                                    RayAnswer* answers, QueryContext& context) const {
    static_assert(kBatchLanes == kGroups * kGroupLanes, "one stack column per lane");
    const BspQueryNode* nodes = queryNodes.data();
    static_assert(sizeof(BspQueryNode) == 8, "a node is one 64-bit element");
    const LaneStacks stacks = context.laneStacks(stackEntries * kBatchLanes);
    const LeafBlock* leafBlocks = leafStream->blocks.data();
    const uint32_t* leafRefs = leafStream->indexed ? leafStream->refs.data() : nullptr;
    const LeafBlock* leafLines = leafStream->lanes.data();
    const AlignedLeafCell* leafCells = leafStream->cells.data();
    StepData data{reinterpret_cast<const long long*>(nodes), nullptr, stacks.node, stacks.tEnter, stacks.tExit,
                  int32_t(stackEntries)};

    BatchLanes& lanes = context.batchLanes();
    lanes.clear();
    data.leafBlock = lanes.leafBlock;
    size_t nextRay = 0;
    // Gives the lane the next ray whose line meets the root box, answering the ones that miss
    // it on the way, as the one-ray query does; false when the batch has no rays left.
    auto takeRay = [&](int lane) {
        while (nextRay < count) {
            const size_t i = nextRay++;
            const Ray& ray = rays[i];
            ++context.currentRayId;
            ++context.boxTestCount;   // the root's box, as in the one-ray query
            float tNear, tFar;
            if (!rayBoxSpanLanes(ray, rootLanes, tNear, tFar)) {
                answers[i].hit = false;
                answers[i].tests = 0;
                answers[i].nodeVisits = 0;
                answers[i].boxTests = 1;
                continue;
            }
            lanes.node[lane] = 0;
            lanes.tEnter[lane] = tNear;
            lanes.tExit[lane] = tFar;
            lanes.top[lane] = 0;
            lanes.held &= ~(1u << lane);
            lanes.tests[lane] = 0;
            lanes.visits[lane] = 0;
            lanes.chunkReady[lane] = false;
            lanes.ray[lane] = i;
            for (int a = 0; a < 3; ++a) {
                lanes.origin[a][lane] = ray.origin[a];
                lanes.direction[a][lane] = ray.direction[a];
            }
            return true;
        }
        return false;
    };
    auto answerMiss = [&](int lane) {
        RayAnswer& answer = answers[lanes.ray[lane]];
        answer.hit = false;
        answer.tests = lanes.tests[lane];
        answer.nodeVisits = lanes.visits[lane];
        answer.boxTests = 1;
        context.intersectionTestCount += lanes.tests[lane];
        context.nodeVisitCount += lanes.visits[lane];
    };

    uint32_t live = 0;   // lanes with a ray, bit per lane
    for (int lane = 0; lane < int(kBatchLanes); ++lane) {
        if (takeRay(lane)) live |= 1u << lane;
    }

    while (live != 0) {
        LaneGroup first, second;
        loadGroup(first, lanes, 0, live);
        loadGroup(second, lanes, kGroupLanes, live);
        do {
            stepGroup(first, data);
            stepGroup(second, data);
        } while (__builtin_popcount(uint32_t(first.moving) | uint32_t(second.moving) << kGroupLanes) >=
                 kLeastMovingLanes);
        storeGroup(first, lanes, 0);
        storeGroup(second, lanes, kGroupLanes);
        const uint32_t atLeaf = uint32_t(first.atLeaf) | uint32_t(second.atLeaf) << kGroupLanes;
        const uint32_t finished = uint32_t(first.finished) | uint32_t(second.finished) << kGroupLanes;

        // Leaves with triangles: first every waiting lane's lines are asked for, so that their
        // fetches overlap, then each is tested with the one-ray leaf test.
        for (uint32_t waiting = atLeaf; waiting != 0; waiting &= waiting - 1) {
            const int lane = __builtin_ctz(waiting);
            if (leafRefs != nullptr) {
                // The indexed form: a one-triangle leaf's line, or the leaf's line numbers.
                const uint32_t first = lanes.leafBlock[lane];
                const char* at = (first & kSingleLineLeaf) != 0
                                     ? reinterpret_cast<const char*>(leafLines + (first & ~kSingleLineLeaf))
                                     : reinterpret_cast<const char*>(leafRefs + first);
                _mm_prefetch(at, _MM_HINT_T0);
            } else {
                const char* lines = reinterpret_cast<const char*>(leafBlocks + lanes.leafBlock[lane]);
                _mm_prefetch(lines, _MM_HINT_T0);
                _mm_prefetch(lines + 64, _MM_HINT_T0);
            }
            _mm_prefetch(reinterpret_cast<const char*>(&leafCells[nodes[lanes.node[lane]].info >> 2]), _MM_HINT_T0);
        }
        // A hit's triangle record is read for its normals and material only once every waiting
        // lane has been tested, for the same reason.
        uint32_t answered = 0;
        for (uint32_t waiting = atLeaf; waiting != 0; waiting &= waiting - 1) {
            const int lane = __builtin_ctz(waiting);
            if (batchLeafHit(nodes[lanes.node[lane]].info >> 2, rays[lanes.ray[lane]], lanes.tests[lane],
                             lanes.chunk[lane], lanes.chunkReady[lane], lanes.found[lane])) {
                const char* record = reinterpret_cast<const char*>(triangleBlock + lanes.found[lane].id);
                _mm_prefetch(record + offsetof(Triangle, vertexNormal), _MM_HINT_T0);
                _mm_prefetch(record + offsetof(Triangle, material), _MM_HINT_T0);
                answered |= 1u << lane;
            } else if (lanes.held & (1u << lane)) {
                // On to the next pending child
                lanes.node[lane] = lanes.heldNode[lane];
                lanes.tEnter[lane] = lanes.heldEnter[lane];
                lanes.tExit[lane] = lanes.heldExit[lane];
                lanes.held &= ~(1u << lane);
            } else if (lanes.top[lane] > 0) {
                const int32_t slot = --lanes.top[lane] * int32_t(kBatchLanes) + lane;
                lanes.node[lane] = stacks.node[slot];
                lanes.tEnter[lane] = stacks.tEnter[slot];
                lanes.tExit[lane] = stacks.tExit[slot];
            } else {
                answerMiss(lane);
                if (!takeRay(lane)) live &= ~(1u << lane);
            }
        }
        for (; answered != 0; answered &= answered - 1) {
            const int lane = __builtin_ctz(answered);
            RayAnswer& answer = answers[lanes.ray[lane]];
            batchAnswer(lanes.found[lane], rays[lanes.ray[lane]], answer);
            answer.tests = lanes.tests[lane];
            answer.nodeVisits = lanes.visits[lane];
            answer.boxTests = 1;
            context.intersectionTestCount += lanes.tests[lane];
            context.nodeVisitCount += lanes.visits[lane];
            if (!takeRay(lane)) live &= ~(1u << lane);
        }
        for (uint32_t ended = finished; ended != 0; ended &= ended - 1) {
            const int lane = __builtin_ctz(ended);
            answerMiss(lane);
            if (!takeRay(lane)) live &= ~(1u << lane);
        }
    }
}

#endif
