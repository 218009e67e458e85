// KdTree: the cost-driven build, a surface-area cost sweep over triangle extents.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "accel/kd_tree.h"
#include "accel/huge_pages.h"
#include "accel/leaf_stream.h"
#include "accel/node_memory.h"
#include "accel/parallel_build.h"
#include "accel/tree_kinds.h"
#include "core/worker_threads.h"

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

// The figures of one node's sweep that every event's cost reads.
struct SweepCosts {
    float lo, hi;                           // the node's box on the split axis
    float cap;                              // twice the area of the box's face across the axis
    float perim;                            // twice the perimeter of that face
    float splitOverhead;                    // splitCostFactor times the cost of a leaf
};

// The sweep's running counts and the cheapest event so far.
struct SweepState {
    float best;                             // the cost to beat: at first that of a leaf
    int chosen = -1;                        // the cheapest event, or -1
    int below = 0, above = 0;               // triangles started, and not yet ended
    int chosenBelow = 0, chosenAbove = 0;   // the counts at the chosen event
};

// Events [i, count) in order, one at a time: the start event of a triangle counts it below, its
// end event stops counting it above. Strict comparisons: a cost tie keeps the earlier event, and
// a position on the box boundary never splits (which is what ends the recursion). The counts
// are kept as integers, so that the chain from one event to the next is an integer add; their
// float values are exact below 2^24.
void sweepEvents(const SplitEvent* events, int i, int count, const SweepCosts& c, SweepState& s) {
    for (; i < count; ++i) {
        const float pos = events[i].position;
        const int startEvent = int(events[i].triangle >> 31);
        s.below += startEvent;
        s.above -= startEvent ^ 1;
        const float cost = (c.cap + c.perim * std::fabs(c.hi - pos)) * float(s.above) +
                           (c.splitOverhead + (c.cap + c.perim * std::fabs(pos - c.lo)) * float(s.below));
        if (cost < s.best && c.lo < pos && pos < c.hi) {
            s.best = cost;
            s.chosen = i;
            s.chosenBelow = s.below;
            s.chosenAbove = s.above;
        }
    }
}

// The same over the events four at a time, as far as whole blocks of four reach; returns where
// it stopped. Each lane computes the cost in the same operations as sweepEvents (no fused
// multiply-add on this target), so the costs are the same bits; only a block holding a lane
// that beats the best so far is looked at event by event, in order, with the same comparisons.
int sweepEventsByFour(const SplitEvent* events, int count, const SweepCosts& c, SweepState& s) {
    int i = 0;
#if defined(__SSE2__) && !defined(__FMA__)
    const __m128 capLanes = _mm_set1_ps(c.cap), perimLanes = _mm_set1_ps(c.perim);
    const __m128 loLanes = _mm_set1_ps(c.lo), hiLanes = _mm_set1_ps(c.hi);
    const __m128 overheadLanes = _mm_set1_ps(c.splitOverhead);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128i metSoFar = _mm_setr_epi32(1, 2, 3, 4);
    // The running counts stay in all lanes of a register between blocks, so the chain from one
    // block to the next is an add and a shuffle; the best cost so far, in every lane, too.
    __m128i belowSoFar = _mm_set1_epi32(s.below), aboveSoFar = _mm_set1_epi32(s.above);
    __m128 bestLanes = _mm_set1_ps(s.best);
    for (; i + 4 <= count; i += 4) {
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
            // Taking the lanes in order, each against the best so far, ends on the first lane
            // holding the least of their costs (a later equal cost is no better).
            const __m128 candidates = _mm_or_ps(_mm_and_ps(better, cost), _mm_andnot_ps(better, _mm_set1_ps(INFINITY)));
            __m128 least = _mm_min_ps(candidates, _mm_shuffle_ps(candidates, candidates, _MM_SHUFFLE(2, 3, 0, 1)));
            least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
            const int k = __builtin_ctz(unsigned(_mm_movemask_ps(_mm_cmpeq_ps(candidates, least)) & betterLanes));
            // least holds that cost in every lane; on a tie of +0 and -0 the lane's own value is
            // taken from the block, as the one-at-a-time sweep would keep it.
            float costs[4];
            int belows[4], aboves[4];
            _mm_storeu_ps(costs, cost);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(belows), belowLanes);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(aboves), aboveLanes);
            bestLanes = least;
            s.best = costs[k];
            s.chosen = i + k;
            s.chosenBelow = belows[k];
            s.chosenAbove = aboves[k];
        }
        belowSoFar = _mm_shuffle_epi32(belowLanes, _MM_SHUFFLE(3, 3, 3, 3));
        aboveSoFar = _mm_shuffle_epi32(aboveLanes, _MM_SHUFFLE(3, 3, 3, 3));
    }
    s.below = _mm_cvtsi128_si32(belowSoFar);
    s.above = _mm_cvtsi128_si32(aboveSoFar);
#else
    (void)events;
    (void)count;
    (void)c;
    (void)s;
#endif
    return i;
}

}  // namespace

void KdTree::computeExtremeVertices() {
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

// The cost-driven build of one tree, depth first, lower child first. Per node: the cheapest
// split its events offer, and if one pays, the sides its triangles go to, its lists split into
// the children's, and the two children, the lower one built next and the upper one waiting.
//
// Events are sorted once per axis at the start; a split keeps their order by filtering each
// axis's sorted list into the two children, so no node sorts again. The three lists of a pending
// node sit in one arena, used as a stack: [axis x | axis y | axis z], 2n each. A node's triangle
// list also lives in an arena used as a stack (items), in the same way, until the node is split
// or found to be a leaf: only leaves get a list of their own, in slots lent by the tree, with the
// capacity a list grown from its parent's size would have. The query form is made on the way:
// nodes are finished here in depth-first order, lower child first, which is its order, and a
// leaf's list is in cache when its cell is made.
//
// In parallel (KdTree::costBuildInParallel) one builder makes the top of the tree and cuts the
// nodes below a size off as subtrees, each with its lists; workers build the subtrees with
// builders of their own, in node memories of their own. What a node becomes depends only on its
// own lists, which are the same whoever builds it, so the tree is the same node for node; the
// query form is made afterwards from the finished nodes, in the same order.
class CostBuilder {
public:
    enum class Role {
        Whole,      // the whole tree, with the tree's own size bookkeeping and the query form
        Top,        // the top of a parallel build: nodes of at most cutSize triangles are cut off
        Subtree,    // a subtree cut off by the top builder, on a worker
    };
    // A subtree cut off by the top builder: its node and the lists it is built from.
    struct Subtree {
        TreeNode* node;
        int depth, axis, n, listCapacity;
        std::vector<SplitEvent> events;     // the three axes' sorted lists, 2n each
        std::vector<uint32_t> items;
    };
    CostBuilder(KdTree& tree, TreeNode* start, int depth, int axis);
    // The top of a parallel build over start's triangles, made under `into`, its splits counted
    // in `budget` (parallel_build.h).
    CostBuilder(KdTree& tree, TreeNode* start, TreeNode* into, int cutSize, std::vector<Subtree>& cut,
                SplitBudget& budget);
    // A subtree cut off by the top builder, made in `memory`, its splits counted in `budget`.
    CostBuilder(KdTree& tree, Subtree& subtree, NodeMemory& memory, SplitBudget& budget);
    void run();

private:
    // A node being built or waiting for its turn: its node object (none where the whole tree's
    // builder makes the compact form) and its box.
    struct Work {
        TreeNode* node;
        Box box;
        int depth;
        int axis;
        size_t offset;                      // of the node's event lists in the arena
        size_t itemOffset;                  // of the node's triangle list in the item arena
        int n;
        int listCapacity;                   // of the list the node gets as a leaf; -1: it has its own
        int64_t patch;                      // query node whose upper-child index this node fills, or -1
    };
    // Where a node splits: its event, and the triangle counts of the two children.
    struct Split {
        int event;
        int nLower, nUpper;
    };

    KdTree& tree_;
    Role role_ = Role::Whole;
    NodeMemory* memory_;                    // where the nodes and leaf lists are made
    // Where a triangle goes at the split being made; kToUpper between splits.
    std::vector<uint8_t> sides_;
    std::vector<SplitEvent, UnsetAllocator<SplitEvent>> arena_;
    // Triangle indices, turned into Triangle pointers for the leaves.
    std::vector<uint32_t, UnsetAllocator<uint32_t>> itemArena_;
    // The upper children waiting for their turn, a stack (grown by hand).
    std::vector<Work> waiting_;
    size_t pending_ = 0;
    int deepest_ = 0;
    bool compact_ = false;                  // the whole tree's builder making the compact form
    Work first_;
    // Parallel builds only.
    int cutSize_ = 0;
    std::vector<Subtree>* cut_ = nullptr;
    SplitBudget* budget_ = nullptr;

    SplitEvent* eventsOf(const Work& item) {
        return arena_.data() + item.offset + size_t(item.axis) * 2 * size_t(item.n);
    }
    void makeEvents(TreeNode* start);
    bool cheapestSplit(const Work& item, Split& split);
    bool maySplit(const Work& item, const Split& split);
    Work splitNode(const Work& item, const Split& split);
    void markSides(const SplitEvent* events, const Split& split);
    void splitLists(const Work& item, size_t lowerOffset, size_t lowerItemOffset);
    void finishLeaf(const Work& item);
    void cutOff(const Work& item);
};

CostBuilder::CostBuilder(KdTree& tree, TreeNode* start, int depth, int axis)
    : tree_(tree), memory_(&tree.nodeMemory()), sides_(size_t(tree.triangleCount), kToUpper), waiting_(64) {
    const int n0 = start->triangles->length;
    first_ = {start, start->box, depth, axis, 0, 0, n0, -1, -1};
    makeEvents(start);
    // The compact form: the nodes below the start are not made as objects at all.
    compact_ = tree.compact;

    // Room reserved (not yet touched) for about twice what scanned meshes need, so the arrays
    // rarely regrow: a regrowth copies and faults in tens of megabytes.
    const size_t triangleTotal = size_t(tree.triangleCount);
    tree.beginLeafCells(triangleTotal * 6 + 16, triangleTotal * 4 + 16, compact_);
    tree.queryNodes.clear();
    tree.leafNodes = 0;
    tree.queryNodes.reserve(triangleTotal * 12 + 16);
    adviseHugePages(tree.leafStream->blocks);
    adviseHugePages(tree.leafStream->cells);
    adviseHugePages(tree.queryNodes);
}

CostBuilder::CostBuilder(KdTree& tree, TreeNode* start, TreeNode* into, int cutSize, std::vector<Subtree>& cut,
                         SplitBudget& budget)
    : tree_(tree), role_(Role::Top), memory_(&tree.nodeMemory()), sides_(size_t(tree.triangleCount), kToUpper),
      waiting_(64), cutSize_(cutSize), cut_(&cut), budget_(&budget) {
    first_ = {into, into->box, 0, 0, 0, 0, start->triangles->length, -1, -1};
    makeEvents(start);
}

CostBuilder::CostBuilder(KdTree& tree, Subtree& subtree, NodeMemory& memory, SplitBudget& budget)
    : tree_(tree), role_(Role::Subtree), memory_(&memory), sides_(size_t(tree.triangleCount), kToUpper),
      waiting_(64), budget_(&budget) {
    const size_t n = size_t(subtree.n);
    first_ = {subtree.node, subtree.node->box, subtree.depth, subtree.axis, 0, 0, subtree.n, subtree.listCapacity, -1};
    // The same room for the pending chain below as the whole tree's builder makes for its own.
    arena_.reserve(6 * n * 4 + 64);
    arena_.resize(6 * n * 2 + 64);
    std::copy(subtree.events.begin(), subtree.events.end(), arena_.begin());
    itemArena_.reserve(n * 4 + 64);
    itemArena_.resize(n * 2 + 64);
    std::copy(subtree.items.begin(), subtree.items.end(), itemArena_.begin());
    std::vector<SplitEvent>().swap(subtree.events);
    std::vector<uint32_t>().swap(subtree.items);
}

// Events: each axis's list of the start node, every triangle's largest coordinate, then every
// triangle's smallest, in list order (the triangle records are read once for all three axes);
// sorted, and each triangle's first event met marked as its start.
void CostBuilder::makeEvents(TreeNode* start) {
    const int n0 = first_.n;
    // Both arenas get room for about what the deepest chain of pending nodes needs (a node's
    // lists, then half as much per level below, with triangles shared by both children), backed
    // by huge pages where granted.
    itemArena_.reserve(size_t(n0) * 4 + 64);
    adviseHugePages(itemArena_);
    itemArena_.resize(size_t(n0) * 2 + 64);
    for (int i = 0; i < n0; ++i) itemArena_[size_t(i)] = tree_.triangleId(start->triangles->items[i]);
    arena_.reserve(size_t(6) * size_t(n0) * 4 + 64);
    adviseHugePages(arena_);
    arena_.resize(size_t(6) * size_t(n0) * 2 + 64);
    for (int i = 0; i < n0; ++i) {
        const Triangle& triangle = *start->triangles->items[i];
        const uint32_t id = itemArena_[size_t(i)];
        for (int a = 0; a < 3; ++a) {
            SplitEvent* events = arena_.data() + size_t(a) * 2 * size_t(n0);
            events[i] = {triangle.vertex[triangle.maxIndex[a]][a], id};
            events[n0 + i] = {triangle.vertex[triangle.minIndex[a]][a], id};
        }
    }
    std::vector<KeyedEvent> scratch;
    for (int a = 0; a < 3; ++a) {
        SplitEvent* events = arena_.data() + size_t(a) * 2 * size_t(n0);
        sortEvents(events, size_t(2) * size_t(n0), scratch);
        for (int i = 0; i < 2 * n0; ++i) {
            uint8_t& seen = sides_[events[i].triangle];
            events[i].triangle |= uint32_t(seen == kToUpper) << 31;   // the first one met starts it
            seen = 0;
        }
        for (int i = 0; i < n0; ++i) sides_[itemArena_[size_t(i)]] = kToUpper;
    }
}

// Cheapest split: the sweep over the node's events on its axis, against the cost of leaving it
// a leaf; false when no event beats that.
bool CostBuilder::cheapestSplit(const Work& item, Split& split) {
    const int n = item.n;
    const int a = item.axis;
    const SplitEvent* events = eventsOf(item);
    const Box& box = item.box;
    const float dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
    const float area = 2 * (dx * dy + dx * dz + dy * dz);
    const float leafCost = area * float(n);
    const float e1 = a == 0 ? dy : dx;
    const float e2 = a == 2 ? dy : dz;
    const SweepCosts costs{box.min[a], box.max[a], 2 * e1 * e2, 2 * (e1 + e2), leafCost * tree_.splitCostFactor};
    SweepState state;
    state.best = leafCost;
    state.above = n;
    const int done = sweepEventsByFour(events, 2 * n, costs, state);
    sweepEvents(events, done, 2 * n, costs, state);
    // Every triangle has one start and one end among the node's events on each axis.
    assert(state.below == n && state.above == 0 && "the sweep ends with every triangle started and ended");
    if (state.chosen < 0) return false;
    // The children's sizes follow from the counts there: below, the triangles started before
    // the chosen event (a triangle whose end is the split goes below, one whose start is the
    // split does not); above, those not ended up to and including it.
    split.event = state.chosen;
    split.nLower = state.chosenBelow - int(events[state.chosen].triangle >> 31);
    split.nUpper = state.chosenAbove;
    return true;
}

// Sides, from the events before the chosen one (every triangle is marked kToUpper here): both
// children after a triangle's start, the lower one after its end, which comes later. A triangle
// whose end is the split goes below.
void CostBuilder::markSides(const SplitEvent* events, const Split& split) {
    for (int i = 0; i < split.event; ++i) {
        const uint32_t tagged = events[i].triangle;
        sides_[tagged & kTriangleBits] = uint8_t(kToLower | (tagged >> 31) << 1);   // no branch
    }
    const uint32_t chosen = events[split.event].triangle;
    if ((chosen & kStartEvent) == 0) sides_[chosen & kTriangleBits] = kToLower;
}

// List split: the event lists of the children, order kept: the upper child's are compacted in
// place, the lower child's are written right after the node's own lists (lower on top of the
// stack, so it is built first). The room between the two is free again once the lower child's
// subtree is done, before the upper child's lists grow into it: the arena is still used as a
// stack, with at most one node's lists of slack per level. Every axis's list holds the same
// triangles, so a child's list for one axis ends exactly where its list for the next begins:
// the three lists are split in one pass. Then the triangle lists, in the node's order, with the
// same stack discipline; the marks go back to kToUpper on the way.
void CostBuilder::splitLists(const Work& item, size_t lowerOffset, size_t lowerItemOffset) {
    const int n = item.n;
    SplitEvent* base = arena_.data() + item.offset;
    splitEvents(base, size_t(6) * size_t(n), sides_.data(), arena_.data() + lowerOffset, base);
    // Both outputs are written every time and advanced only when the item belongs there (no
    // unpredictable branch): the lower list has a spare slot at its end for that.
    uint32_t* items = itemArena_.data() + item.itemOffset;
    uint32_t* lowerItems = itemArena_.data() + lowerItemOffset;
    int lowerLength = 0, upperLength = 0;
    for (int j = 0; j < n; ++j) {
        const uint32_t id = items[j];
        const uint32_t to = sides_[id];
        sides_[id] = kToUpper;
        lowerItems[lowerLength] = id;
        lowerLength += to & kToLower;
        items[upperLength] = id;
        upperLength += to >> 1;
    }
}

// Children: the node split at the chosen event's position into a lower and an upper child,
// each owned by the node as soon as it is made; the node's own list goes, and its query node is
// made. The upper child waits; the lower one is returned, to be built next.
CostBuilder::Work CostBuilder::splitNode(const Work& item, const Split& split) {
    const int n = item.n;
    const int a = item.axis;
    // Room for the lower child's lists above the node's, made before anything points into the
    // arenas or a child exists that nothing owns yet; one spare slot each for the list split.
    const size_t lowerOffset = item.offset + size_t(6) * size_t(n);
    const size_t needed = lowerOffset + size_t(6) * size_t(split.nLower) + 1;
    if (needed > arena_.size()) arena_.resize(needed + needed / 2);
    const size_t lowerItemOffset = item.itemOffset + size_t(n);
    if (lowerItemOffset + size_t(split.nLower) + 1 > itemArena_.size()) {
        itemArena_.resize((lowerItemOffset + size_t(split.nLower) + 1) * 3 / 2);
    }
    const SplitEvent* events = eventsOf(item);
    markSides(events, split);

    const float pos = events[split.event].position;
    Box lowerBox = item.box, upperBox = item.box;
    lowerBox.max[a] = pos;
    upperBox.min[a] = pos;
    TreeNode* node = compact_ ? nullptr : item.node;
    TreeNode* lower = nullptr;
    TreeNode* upper = nullptr;
    if (node != nullptr) {
        lower = node->children[0] = memory_->makeNodeWithoutList(2);
        upper = node->children[1] = memory_->makeNodeWithoutList(2);
        lower->box = lowerBox;
        upper->box = upperBox;
    }

    splitLists(item, lowerOffset, lowerItemOffset);

    if (node != nullptr) {
        node->split = pos;
        memory_->releaseTriangles(*node);
    }
    const int64_t index = role_ == Role::Whole ? int64_t(tree_.addQueryInner(pos, item.patch, item.depth)) : -1;
    // A child that stays a leaf gets a list of the capacity that growing one from n / 2 + 1 by
    // doubling would reach: the size the list would have if filled by pushes.
    const int next = (a + 1) % 3;
    const int listBase = n / 2 + 1;
    if (pending_ == waiting_.size()) waiting_.resize(waiting_.size() * 2);
    waiting_[pending_++] = {upper, upperBox, item.depth + 1, next, item.offset, item.itemOffset, split.nUpper,
                            grownCapacity(listBase, split.nUpper), index};
    return {lower, lowerBox, item.depth + 1, next, lowerOffset, lowerItemOffset, split.nLower,
            grownCapacity(listBase, split.nLower), -1};
}

// A node that stays a leaf gets its list: the start node has its own, the others are given one
// with their entries from the item arena.
void CostBuilder::finishLeaf(const Work& item) {
    if (compact_) {
        // The leaf's triangle numbers go straight into the indexed leaf stream.
        tree_.addQueryLeaf(itemArena_.data() + item.itemOffset, uint32_t(item.n), item.box, item.patch);
        return;
    }
    if (item.listCapacity >= 0) {
        Triangle** slots = memory_->lendSlots(item.listCapacity);
        const uint32_t* ids = itemArena_.data() + item.itemOffset;
        for (int i = 0; i < item.n; ++i) slots[i] = tree_.triangleBlock + ids[i];
        memory_->lendTriangles(*item.node, slots, item.listCapacity, item.n);
    }
    if (role_ == Role::Whole) tree_.addQueryNode(*item.node, item.patch, item.depth);
}

// A node of the top builder small enough to be a subtree of its own: its lists are copied out.
void CostBuilder::cutOff(const Work& item) {
    const size_t n = size_t(item.n);
    Subtree subtree{item.node, item.depth, item.axis, item.n, item.listCapacity, {}, {}};
    const SplitEvent* events = arena_.data() + item.offset;
    subtree.events.assign(events, events + 6 * n);
    const uint32_t* items = itemArena_.data() + item.itemOffset;
    subtree.items.assign(items, items + n);
    cut_->push_back(std::move(subtree));
}

// The whole tree's builder asks the tree (which stops at the size limits and says so); a
// parallel builder counts its splits and gives up when they exceed its room, or another gave up.
bool CostBuilder::maySplit(const Work& item, const Split& split) {
    const int64_t listed = int64_t(split.nLower) + split.nUpper;
    if (role_ == Role::Whole) {
        if (!tree_.mayAddNodes(2) || !tree_.mayReplaceReferences(item.n, listed)) return false;
        tree_.commitSplit(2, item.n, listed);
        return true;
    }
    return budget_->take(2, item.n, listed);
}

void CostBuilder::run() {
    Work item = first_;
    for (;;) {
        if (item.depth > deepest_) deepest_ = item.depth;
        if (role_ == Role::Top && item.n <= cutSize_) {
            cutOff(item);
        } else {
            Split split;
            if (cheapestSplit(item, split) && maySplit(item, split)) {
                item = splitNode(item, split);
                continue;
            }
            // A parallel builder that gave up: the nodes left unfinished go with the attempt.
            if (budget_ != nullptr && budget_->gaveUp()) return;
            finishLeaf(item);
        }
        if (pending_ == 0) break;
        item = waiting_[--pending_];
    }
    if (role_ == Role::Whole) tree_.finishQueryForm(deepest_);
}

namespace {

// The cost-driven build reserves its arrays by the triangle count (see CostBuilder): per
// triangle 6 leaf cells (192 bytes), 16 triangle numbers (64), 12 query nodes (96), 24 split
// events (192), 4 list items (16) and its side mark; its nodes and references mostly fall
// within those.
TreeMemoryFigures kdMemoryFigures() {
    TreeMemoryFigures figures;
    figures.perTriangle += 192 + 64 + 96 + 24 * 8 + 16 + 1;
    figures.perNode = 16;
    figures.perReference = 8;
    return figures;
}

}  // namespace

KdTree::KdTree(PtrList<Mesh>* meshes, const Box& bounds, const TreeOptions& options)
    : SplitPlaneTree(meshes, bounds, options, treeLabel(TreeKind::KD), kdMemoryFigures()) {
    splitCostFactor = this->options.kd.splitCostFactor;
    compact = !this->options.kd.keepBuildNodes;
    // A failure in here unwinds through ~SPTree, which tears the partial tree down.
    const long start = clockMilliseconds();
    computeExtremeVertices();
    if (!costBuildInParallel()) {
        CostBuilder builder(*this, root, 0, 0);
        builder.run();   // makes the query form as it goes
    }
    if (compact) dropBuildNodes();
    noteBuildTime(start, clockMilliseconds());
}

namespace {

// Subtrees per worker the top is cut into, so that uneven ones even out; and the smallest size
// worth cutting off.
constexpr int kSubtreesPerWorker = 8;
constexpr int kLeastSubtree = 256;

}  // namespace

bool KdTree::costBuildInParallel() {
    WorkerThreads* workers = options.workers;
    if (workers == nullptr || workers->width() < 2 || triangleCount < options.parallelBuildFrom) return false;
    const int width = workers->width();
    NodeMemory& memory = nodeMemory();

    // The room the size limits leave, as SplitBudget counts it (parallel_build.h): if all the
    // splits fit together the tree is the one-thread build's; otherwise the attempt is dropped
    // and the tree built on one thread, stopping where that build stops.
    std::atomic<bool> stop{false};
    SplitBudget budget(nodeBudget() - nodesBuilt(), referenceBudget() - referencesListed(), &stop);

    // The top, under a root of its own: the tree's root stays as it is until the attempt succeeds.
    TreeNode* top = memory.makeNodeWithoutList(2);
    top->box = root->box;
    std::vector<CostBuilder::Subtree> subtrees;
    {
        const int cutSize = std::max(kLeastSubtree, triangleCount / (kSubtreesPerWorker * width));
        CostBuilder builder(*this, root, top, cutSize, subtrees, budget);
        builder.run();
    }
    // The subtrees, largest first, each taken by the next free worker.
    const bool fits = !budget.gaveUp() && !top->isLeaf() &&
                      buildSubtrees(
                          *workers, subtrees, memory, budget,
                          [](const CostBuilder::Subtree& subtree) { return subtree.n; },
                          [this](CostBuilder::Subtree& subtree, NodeMemory& own, SplitBudget& room) {
                              CostBuilder builder(*this, subtree, own, room);
                              builder.run();
                          });
    if (!fits) {
        memory.freeNode(top);
        return false;
    }
    memory.freeNode(root);
    root = top;
    buildThreads = width;
    setBuildTotals(nodesBuilt() + budget.nodes(), referencesListed() + budget.referenceChange());
    buildQueryForm();
    return true;
}
