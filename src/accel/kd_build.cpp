// The cost-driven ("kD-Tree") builder of BSPTree: a surface-area cost sweep over triangle extents.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TOLVANNE_WIDE_EVENT_SPLIT 1
#endif

#include "accel/bsp_tree.h"
#include "accel/huge_pages.h"
#include "accel/node_memory.h"

namespace {

// A triangle's start or end on one axis. Which of its two events is the start is decided once,
// after the root's sort: the first one met in sorted order. Filtering keeps the order of the
// events, so it stays the first one met in every node below.
struct SplitEvent {
    float position;
    uint32_t triangle;   // index into the tree's triangle block, kStartEvent set on the start
};

constexpr uint32_t kStartEvent = 0x80000000u;
constexpr uint32_t kTriangleBits = ~kStartEvent;

// Where a triangle goes at a split, as bits: the lower child, the upper child or both. A
// triangle not marked goes above only.
constexpr uint8_t kToLower = 1;
constexpr uint8_t kToUpper = 2;

// Maps a float to an unsigned key whose order is the float order (NaNs at the ends), and back.
inline uint32_t sortKey(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

inline float keyValue(uint32_t key) {
    const uint32_t bits = (key & 0x80000000u) ? (key & 0x7FFFFFFFu) : ~key;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Ascending by position: three stable 11-bit radix passes over the float keys. Equal positions
// may come in any order; the sweep only needs some ascending order and follows it consistently.
// The keys are made once and turned back into positions on the last copy; the three passes'
// counts are taken in one read.
struct KeyedEvent {
    uint32_t key;
    uint32_t triangle;
};

void sortEvents(SplitEvent* events, size_t count, std::vector<KeyedEvent>& scratch) {
    if (count == 0) return;
    scratch.resize(2 * count);
    KeyedEvent* from = scratch.data();
    KeyedEvent* to = scratch.data() + count;
    std::vector<size_t> histograms(3 * 2048, 0);
    size_t* histogram[3] = {histograms.data(), histograms.data() + 2048, histograms.data() + 4096};
    for (size_t i = 0; i < count; ++i) {
        const uint32_t key = sortKey(events[i].position);
        from[i] = {key, events[i].triangle};
        ++histogram[0][key & 2047u];
        ++histogram[1][(key >> 11) & 2047u];
        ++histogram[2][key >> 22];
    }
    for (int pass = 0; pass < 3; ++pass) {
        size_t sum = 0;
        for (size_t b = 0; b < 2048; ++b) {
            const size_t n = histogram[pass][b];
            histogram[pass][b] = sum;
            sum += n;
        }
        const int shift = pass * 11;
        size_t* offsets = histogram[pass];
        for (size_t i = 0; i < count; ++i) to[offsets[(from[i].key >> shift) & 2047u]++] = from[i];
        std::swap(from, to);
    }
    for (size_t i = 0; i < count; ++i) events[i] = {keyValue(from[i].key), from[i].triangle};
}

// An allocator whose value-less construct leaves an element unset, so that growing a work array
// does not first clear memory every element of which is written before it is read.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

// The capacity a list made with room for `initial` reaches after `count` appends, each doubling
// it when full.
inline int grownCapacity(int initial, int count) {
    int capacity = initial > 0 ? initial : 1;
    while (capacity < count) capacity *= 2;
    return capacity;
}

// Copies events, in order, into the lower child's list and the upper child's, by where their
// triangle goes (`sides`, kToLower and kToUpper bits). The upper list may be the source itself:
// no write passes the event being read.
void splitEvents(const SplitEvent* source, size_t count, const uint8_t* sides, SplitEvent* lowerOut,
                 SplitEvent* upperOut) {
    // The event is moved as one 8-byte word, and both outputs are written every time and moved
    // on by their bit (no unpredictable branch): the lower list needs a spare slot at its end.
    for (size_t i = 0; i < count; ++i) {
        uint64_t word;
        std::memcpy(&word, source + i, sizeof word);
        const uint32_t to = sides[uint32_t(word >> 32) & kTriangleBits];
        std::memcpy(lowerOut, &word, sizeof word);
        lowerOut += to & kToLower;
        std::memcpy(upperOut, &word, sizeof word);
        upperOut += to >> 1;
    }
}

#if TOLVANNE_WIDE_EVENT_SPLIT
// The same, eight events at a time with AVX-512, for processors that have it. The marks of a
// run of rows are gathered first, so that the gathers overlap instead of each waiting for the
// previous row's stores to know where they go; then each output takes its row's events
// compacted in order, stored as a whole 64-byte row, and moves on by their number. A row may
// reach seven slots past what its list keeps: the lower list needs eight spare slots at its
// end, and the upper list's row never passes the eight events just read. `sides` must be
// readable three bytes past its last triangle (a gather reads four bytes).
__attribute__((target("avx512f,avx512vl,popcnt"))) void splitEventsWide(const SplitEvent* source, size_t count,
                                                                       const uint8_t* sides, SplitEvent* lowerOut,
                                                                       SplitEvent* upperOut) {
    const __m512i idMask = _mm512_set1_epi64(kTriangleBits);
    // A gathered mark is the low byte of four read from its triangle's place.
    const __m256i lowerBit = _mm256_set1_epi32(kToLower), upperBit = _mm256_set1_epi32(kToUpper);
    constexpr size_t kRun = 32;   // rows whose marks are gathered together
    __mmask8 toLower[kRun], toUpper[kRun];
    size_t i = 0;
    while (i + 8 <= count) {
        const size_t rows = std::min(kRun, (count - i) / 8);
        for (size_t r = 0; r < rows; ++r) {
            const __m512i events = _mm512_loadu_si512(source + i + 8 * r);
            // (The masked forms, with every lane set, leave no lane undefined for the compiler.)
            const __m512i ids = _mm512_and_si512(_mm512_maskz_srli_epi64(0xFF, events, 32), idMask);
            const __m256i to = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), 0xFF, ids, sides, 1);
            toLower[r] = _mm256_test_epi32_mask(to, lowerBit);
            toUpper[r] = _mm256_test_epi32_mask(to, upperBit);
        }
        for (size_t r = 0; r < rows; ++r, i += 8) {
            const __m512i events = _mm512_loadu_si512(source + i);
            _mm512_storeu_si512(lowerOut, _mm512_maskz_compress_epi64(toLower[r], events));
            lowerOut += _mm_popcnt_u32(toLower[r]);
            _mm512_storeu_si512(upperOut, _mm512_maskz_compress_epi64(toUpper[r], events));
            upperOut += _mm_popcnt_u32(toUpper[r]);
        }
    }
    splitEvents(source + i, count - i, sides, lowerOut, upperOut);
}

bool processorHasWideEventSplit() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("popcnt");
    return has;
}
#endif

}  // namespace

bool BSPTree::wideEventSplit = true;

void BSPTree::computeExtremeVertices() {
    // Ties keep the earlier corner: only a strictly smaller or larger coordinate replaces it.
    PtrList<Triangle>& list = *root->triangles;
    for (int i = 0; i < list.length; ++i) {
        Triangle& triangle = *list.items[i];
        for (int a = 0; a < 3; ++a) {
            // The corners' values are carried along with their numbers, so that each step is a
            // comparison and two selects rather than a branch the data decides.
            const float c0 = triangle.vertex[0][a], c1 = triangle.vertex[1][a], c2 = triangle.vertex[2][a];
            int16_t lowest = c1 < c0 ? 1 : 0, highest = c1 > c0 ? 1 : 0;
            const float low = c1 < c0 ? c1 : c0, high = c1 > c0 ? c1 : c0;
            if (c2 < low) lowest = 2;
            if (c2 > high) highest = 2;
            triangle.minIndex[a] = lowest;
            triangle.maxIndex[a] = highest;
        }
    }
}

void BSPTree::costBuild(TreeNode** slot, int depth, int axis) {
    // Events are sorted once per axis at the start; a split keeps their order by filtering each
    // axis's sorted list into the two children, so no node sorts again. The three lists of a
    // pending node sit in one arena, used as a stack: [axis x | axis y | axis z], 2n each.
    // The query form is made on the way: nodes are finished here in depth-first order, lower
    // child first, which is its order, and a leaf's list is in cache when its cell is made.
    // A node's triangle list also lives in an arena used as a stack (items), in the same way,
    // until the node is split or found to be a leaf: only leaves get a list of their own, in
    // slots lent by the tree, with the capacity a list grown from its parent's size would have.
    struct Work {
        TreeNode* node;
        int depth;
        int axis;
        size_t offset;   // of the node's event lists in the arena
        size_t itemOffset;   // of the node's triangle list in the item arena
        int n;
        int listCapacity;   // of the list the node gets as a leaf; -1: it has its own already
        int64_t patch;   // query node whose upper-child index this node fills, or -1
    };
    const size_t triangleTotal = size_t(triangleCount);
    // Where a triangle goes at the split being made; kToUpper between splits.
    std::vector<uint8_t> sides(triangleTotal + 3, kToUpper);   // 3 spare bytes for gathers
#if TOLVANNE_WIDE_EVENT_SPLIT
    const bool wide = wideEventSplit && processorHasWideEventSplit();
#endif
    std::vector<SplitEvent, UnsetAllocator<SplitEvent>> arena;
    std::vector<KeyedEvent> scratch;

    TreeNode* start = *slot;
    const int n0 = start->triangles->length;
    // Both arenas get room for about what the deepest chain of pending nodes needs (a node's
    // lists, then half as much per level below, with triangles shared by both children), backed
    // by huge pages where granted.
    // The item arena holds triangle indices, turned into Triangle pointers for the leaves.
    std::vector<uint32_t, UnsetAllocator<uint32_t>> itemArena;
    itemArena.reserve(size_t(n0) * 4 + 64);
    adviseHugePages(itemArena);
    itemArena.resize(size_t(n0) * 2 + 64);
    for (int i = 0; i < n0; ++i) itemArena[size_t(i)] = triangleId(start->triangles->items[i]);
    arena.reserve(size_t(6) * size_t(n0) * 4 + 64);
    adviseHugePages(arena);
    arena.resize(size_t(6) * size_t(n0) * 2 + 64);
    // Each axis's list: every triangle's largest coordinate, then every triangle's smallest,
    // in list order (the triangle records are read once for all three axes).
    for (int i = 0; i < n0; ++i) {
        const Triangle& triangle = *start->triangles->items[i];
        const uint32_t id = itemArena[size_t(i)];
        for (int a = 0; a < 3; ++a) {
            SplitEvent* events = arena.data() + size_t(a) * 2 * size_t(n0);
            events[i] = {triangle.vertex[triangle.maxIndex[a]][a], id};
            events[n0 + i] = {triangle.vertex[triangle.minIndex[a]][a], id};
        }
    }
    for (int a = 0; a < 3; ++a) {
        SplitEvent* events = arena.data() + size_t(a) * 2 * size_t(n0);
        sortEvents(events, size_t(2) * size_t(n0), scratch);
        for (int i = 0; i < 2 * n0; ++i) {
            uint8_t& seen = sides[events[i].triangle];
            events[i].triangle |= uint32_t(seen == kToUpper) << 31;   // the first one met starts it
            seen = 0;
        }
        for (int i = 0; i < n0; ++i) sides[itemArena[size_t(i)]] = kToUpper;
    }
    std::vector<KeyedEvent>().swap(scratch);

    // Room reserved (not yet touched) for about twice what scanned meshes need, so the arrays
    // rarely regrow: a regrowth copies and faults in tens of megabytes.
    beginLeafCells(size_t(triangleTotal) * 6 + 16, size_t(triangleTotal) * 4 + 16);
    queryNodes.clear();
    queryNodes.reserve(size_t(triangleTotal) * 12 + 16);
    adviseHugePages(leafBlocks);
    adviseHugePages(leafCells);
    adviseHugePages(queryNodes);
    int deepest = 0;
    // A node that stays a leaf gets its list: the start node has its own, the others are given
    // one with their entries from the item arena.
    auto finishLeaf = [&](const Work& item) {
        if (item.listCapacity >= 0) {
            Triangle** slots = lendListSlots(item.listCapacity);
            const uint32_t* ids = itemArena.data() + item.itemOffset;
            for (int i = 0; i < item.n; ++i) slots[i] = triangleBlock + ids[i];
            nodeMemory().lendTriangles(*item.node, slots, item.listCapacity, item.n);
        }
        addQueryNode(*item.node, item.patch, item.depth);
    };

    // The node being built, and the upper children waiting for their turn, a stack (grown by
    // hand). A split goes on with its lower child at once: only the upper one waits.
    Work item = {start, depth, axis, 0, 0, n0, -1, -1};
    std::vector<Work> work(64);
    size_t pending = 0;
    for (;;) {
        TreeNode* node = item.node;
        if (item.depth > deepest) deepest = item.depth;
        const int n = item.n;
        const int a = item.axis;
        SplitEvent* events = arena.data() + item.offset + size_t(a) * 2 * size_t(n);

        // Costs
        const Box& box = node->box;
        const float lo = box.min[a], hi = box.max[a];
        const float dx = box.max.x - box.min.x, dy = box.max.y - box.min.y,
                    dz = box.max.z - box.min.z;
        const float area = 2 * (dx * dy + dx * dz + dy * dz);
        const float leafCost = area * float(n);
        const float e1 = a == 0 ? dy : dx;
        const float e2 = a == 2 ? dy : dz;
        const float cap = 2 * e1 * e2;
        const float perim = 2 * (e1 + e2);
        const float splitOverhead = leafCost * splitCostFactor;

        // Sweep: the start event of a triangle counts it below, its end event stops counting it
        // above. Strict comparisons: a cost tie keeps the earlier event, and a position on the
        // box boundary never splits (which is what ends the recursion).
        // The counts are kept as integers, so that the chain from one event to the next is an
        // integer add; their float values are exact below 2^24.
        float best = leafCost;
        int chosen = -1;
        int below = 0, above = n;
        int chosenBelow = 0, chosenAbove = 0;   // the counts at the chosen event
        int i = 0;
#if defined(__SSE2__) && !defined(__FMA__)
        // Four events at a time: each lane computes the cost in the same operations as the
        // loop below (no fused multiply-add on this target), so the costs are the same bits;
        // only a block holding a lane that beats the best so far is looked at event by event,
        // in order, with the same comparisons.
        {
            const __m128 capLanes = _mm_set1_ps(cap), perimLanes = _mm_set1_ps(perim);
            const __m128 loLanes = _mm_set1_ps(lo), hiLanes = _mm_set1_ps(hi);
            const __m128 overheadLanes = _mm_set1_ps(splitOverhead);
            const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
            const __m128i metSoFar = _mm_setr_epi32(1, 2, 3, 4);
            // The running counts stay in all lanes of a register between blocks, so the chain
            // from one block to the next is an add and a shuffle.
            __m128i belowSoFar = _mm_set1_epi32(below), aboveSoFar = _mm_set1_epi32(above);
            // The best cost so far, in every lane, stays in a register too.
            __m128 bestLanes = _mm_set1_ps(best);
            for (; i + 4 <= 2 * n; i += 4) {
                const __m128 first = _mm_loadu_ps(&events[i].position);        // p0 t0 p1 t1
                const __m128 second = _mm_loadu_ps(&events[i + 2].position);   // p2 t2 p3 t3
                const __m128 pos = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
                const __m128i tags = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
                // Starts up to and including each lane, and the ends as the rest of the events.
                __m128i starts = _mm_srli_epi32(tags, 31);
                starts = _mm_add_epi32(starts, _mm_slli_si128(starts, 4));
                starts = _mm_add_epi32(starts, _mm_slli_si128(starts, 8));
                const __m128i belowLanes = _mm_add_epi32(belowSoFar, starts);
                const __m128i aboveLanes = _mm_sub_epi32(aboveSoFar, _mm_sub_epi32(metSoFar, starts));
                const __m128 upperPart = _mm_mul_ps(
                    _mm_add_ps(capLanes, _mm_mul_ps(perimLanes, _mm_and_ps(_mm_sub_ps(hiLanes, pos), magnitude))),
                    _mm_cvtepi32_ps(aboveLanes));
                const __m128 lowerPart = _mm_add_ps(
                    overheadLanes,
                    _mm_mul_ps(_mm_add_ps(capLanes, _mm_mul_ps(perimLanes, _mm_and_ps(_mm_sub_ps(pos, loLanes), magnitude))),
                               _mm_cvtepi32_ps(belowLanes)));
                const __m128 cost = _mm_add_ps(upperPart, lowerPart);
                const __m128 better = _mm_and_ps(_mm_cmplt_ps(cost, bestLanes),
                                                 _mm_and_ps(_mm_cmplt_ps(loLanes, pos), _mm_cmplt_ps(pos, hiLanes)));
                const int betterLanes = _mm_movemask_ps(better);
                if (betterLanes != 0) {
                    // Taking the lanes in order, each against the best so far, ends on the first
                    // lane holding the least of their costs (a later equal cost is no better).
                    const __m128 candidates = _mm_or_ps(_mm_and_ps(better, cost), _mm_andnot_ps(better, _mm_set1_ps(INFINITY)));
                    __m128 least = _mm_min_ps(candidates, _mm_shuffle_ps(candidates, candidates, _MM_SHUFFLE(2, 3, 0, 1)));
                    least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
                    const int k = __builtin_ctz(unsigned(_mm_movemask_ps(_mm_cmpeq_ps(candidates, least)) & betterLanes));
                    // least holds that cost in every lane; on a tie of +0 and -0 the lane's own
                    // value is taken from the block, as the scalar sweep would keep it.
                    float costs[4];
                    int belows[4], aboves[4];
                    _mm_storeu_ps(costs, cost);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(belows), belowLanes);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(aboves), aboveLanes);
                    bestLanes = least;
                    best = costs[k];
                    chosen = i + k;
                    chosenBelow = belows[k];
                    chosenAbove = aboves[k];
                }
                belowSoFar = _mm_shuffle_epi32(belowLanes, _MM_SHUFFLE(3, 3, 3, 3));
                aboveSoFar = _mm_shuffle_epi32(aboveLanes, _MM_SHUFFLE(3, 3, 3, 3));
            }
            below = _mm_cvtsi128_si32(belowSoFar);
            above = _mm_cvtsi128_si32(aboveSoFar);
        }
#endif
        for (; i < 2 * n; ++i) {
            const float pos = events[i].position;
            const int startEvent = int(events[i].triangle >> 31);
            below += startEvent;
            above -= startEvent ^ 1;
            const float cost = (cap + perim * std::fabs(hi - pos)) * float(above) +
                               (splitOverhead + (cap + perim * std::fabs(pos - lo)) * float(below));
            if (cost < best && lo < pos && pos < hi) {
                best = cost;
                chosen = i;
                chosenBelow = below;
                chosenAbove = above;
            }
        }
        if (chosen < 0) {  // leaf
            finishLeaf(item);
            if (pending == 0) break;
            item = work[--pending];
            continue;
        }

        // The children's sizes follow from the counts there: below, the triangles started
        // before the chosen event (a triangle whose end is the split goes below, one whose start
        // is the split does not); above, those not ended up to and including it.
        const int nLower = chosenBelow - int(events[chosen].triangle >> 31);
        const int nUpper = chosenAbove;
        if (!mayAddNodes(2) || !mayReplaceReferences(n, int64_t(nLower) + nUpper)) {
            finishLeaf(item);
            if (pending == 0) break;
            item = work[--pending];
            continue;
        }
        commitSplit(2, n, int64_t(nLower) + nUpper);

        // Room for the lower child's lists above the node's (see below), made before anything
        // points into the arenas or a child exists that nothing owns yet.
        const size_t lowerOffset = item.offset + size_t(6) * size_t(n);
        const size_t needed = lowerOffset + size_t(6) * size_t(nLower) + 8;   // spare slots
        if (needed > arena.size()) {
            arena.resize(needed + needed / 2);
            events = arena.data() + item.offset + size_t(a) * 2 * size_t(n);
        }
        const size_t lowerItemOffset = item.itemOffset + size_t(n);
        if (lowerItemOffset + size_t(nLower) + 1 > itemArena.size()) {   // one spare slot
            itemArena.resize((lowerItemOffset + size_t(nLower) + 1) * 3 / 2);
        }

        // Sides, from the events before the chosen one (every triangle is marked kToUpper here):
        // both children after a triangle's start, the lower one after its end, which comes later.
        // A triangle whose end is the split goes below.
        for (int i = 0; i < chosen; ++i) {
            const uint32_t tagged = events[i].triangle;
            sides[tagged & kTriangleBits] = uint8_t(kToLower | (tagged >> 31) << 1);   // no branch
        }
        if ((events[chosen].triangle & kStartEvent) == 0) sides[events[chosen].triangle & kTriangleBits] = kToLower;

        const float pos = events[chosen].position;
        // A child that stays a leaf gets a list of the capacity that growing one from n / 2 + 1
        // by doubling would reach: the size the list would have if filled by pushes.
        // Each child is owned by the node as soon as it is made.
        TreeNode* lower = node->children[0] = nodeMemory().makeNodeWithoutList(2);
        TreeNode* upper = node->children[1] = nodeMemory().makeNodeWithoutList(2);
        lower->box = box;
        upper->box = box;
        lower->box.max[a] = pos;
        upper->box.min[a] = pos;

        // Event lists of the children, order kept: the upper child's are compacted in place,
        // the lower child's are written right after the node's own lists (lower on top of the
        // stack, so it is built first). The room between the two is free again once the lower
        // child's subtree is done, before the upper child's lists grow into it: the arena is
        // still used as a stack, with at most one node's lists of slack per level.
        // Both outputs are written every time and advanced only when the event belongs there (no
        // unpredictable branch): the lower lists get spare slots at the end for that, and the
        // upper lists' in-place writes never pass the events being read.
        SplitEvent* base = arena.data() + item.offset;
        // Every axis's list holds the same triangles, so a child's list for one axis ends exactly
        // where its list for the next begins: the three lists are split in one pass.
#if TOLVANNE_WIDE_EVENT_SPLIT
        if (wide) splitEventsWide(base, size_t(6) * size_t(n), sides.data(), arena.data() + lowerOffset, base);
        else
#endif
            splitEvents(base, size_t(6) * size_t(n), sides.data(), arena.data() + lowerOffset, base);
        // The triangle lists, in the node's order, with the same stack discipline as the event
        // lists: the upper child's in place, the lower child's right after the node's. The
        // marks go back to kToUpper on the way.
        {
            uint32_t* items = itemArena.data() + item.itemOffset;
            uint32_t* lowerItems = itemArena.data() + lowerItemOffset;
            int lowerLength = 0, upperLength = 0;
            for (int j = 0; j < n; ++j) {
                const uint32_t id = items[j];
                const uint32_t to = sides[id];
                sides[id] = kToUpper;
                lowerItems[lowerLength] = id;
                lowerLength += to & kToLower;
                items[upperLength] = id;
                upperLength += to >> 1;
            }
        }

        node->split = pos;
        nodeMemory().releaseTriangles(*node);

        const int64_t index = int64_t(addQueryNode(*node, item.patch, item.depth));
        const int next = (a + 1) % 3;
        const int listBase = n / 2 + 1;
        if (pending == work.size()) work.resize(work.size() * 2);
        work[pending++] = {upper, item.depth + 1, next, item.offset, item.itemOffset, nUpper,
                           grownCapacity(listBase, nUpper), index};
        item = {lower, item.depth + 1, next, lowerOffset, lowerItemOffset, nLower,
                grownCapacity(listBase, nLower), -1};
    }
    finishQueryForm(deepest);
}
