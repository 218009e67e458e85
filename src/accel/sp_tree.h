// The SPTree family: world-space triangle copies, nodes, build options and the shared tree fields.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "accel/query_context.h"
#include "accel/ray.h"
#include "core/ptr_list.h"
#include "scene/math.h"

struct Material;
class Mesh;
class WorkerThreads;
class NodeMemory;
class LeafStream;
struct LeafCell;

struct Triangle {
    Vec3 vertex[3];                // world-space corners in the mesh's order
    Vec3 vertexNormal[3];          // world-space corner normals (rotated, not renormalised)
    Material* material = nullptr;  // not owned; the tree keeps it alive (see SPTree::materials)
    Vec3 normal;                   // unit face normal
    int16_t minIndex[3] = {0, 0, 0};  // per axis, the corner with the smallest coordinate
    int16_t maxIndex[3] = {0, 0, 0};  // per axis, the corner with the largest coordinate
};

struct TreeNode {
    Box box;                                // region covered
    PtrList<Triangle>* triangles;           // owned; null once split
    TreeNode** children;                    // childCount slots, all null in a leaf
    float split = 0;                        // split coordinate of a two-child node
    int childCount;

    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;
    bool isLeaf() const { return children == nullptr || children[0] == nullptr; }

private:
    // Nodes are made and freed only by their tree's node memory (node_memory.h).
    friend class NodeMemory;
    explicit TreeNode(int childCount) : triangles(nullptr), children(nullptr), childCount(childCount) {}
    ~TreeNode() = default;
    TreeNode* ownSlots[2];                  // the child slots of a node with at most two children
};

// Shape figures of a built tree, for the console tools and benchmarks.
struct TreeStats {
    int64_t nodes = 0;
    int64_t leaves = 0;
    int maxDepth = 0;                       // deepest leaf
    double averageTrianglesPerLeaf = 0;     // a triangle counts once per leaf that lists it
    int64_t bytes = 0;                      // nodes, lists, triangle records and query data
};

// A built tree's surface-area cost: what a ray through the root is expected to cost if every
// node whose box it meets is entered and every leaf it enters has all its triangles tested (no
// early end at a hit). A convex box inside another is met by a random line through the outer one
// with the probability of their surface areas' ratio, so
//   cost = kNodeCost * sum over nodes (area / rootArea) + kTriangleCost * sum over leaves
//          (area / rootArea) * triangles listed,
// the two sums being the expected node visits and triangle tests of such a ray, the figures the
// query counters count. The prices are the BVH build's (BVH::kTraversalCost, kTriangleCost): a
// triangle, tested four at once, at a tenth of a node. The root box is the tree's root node's.
struct SahCost {
    static constexpr double kNodeCost = 1.0;
    static constexpr double kTriangleCost = 0.1;
    double expectedVisits = 0;     // sum over nodes of area / rootArea
    double expectedTests = 0;      // sum over leaves of area / rootArea * triangles
    double cost() const { return kNodeCost * expectedVisits + kTriangleCost * expectedTests; }
};

// A box's surface area (0 for an empty or inverted box).
double surfaceArea(const Box& box);

// One answer of a batch of queries.
struct RayAnswer {
    Vec3 point;
    Vec3 normal;
    Material* material = nullptr;
    int32_t tests = 0;                      // the ray-triangle tests this query counted
    int32_t nodeVisits = 0;                 // the nodes it entered (QueryContext::nodeVisitCount)
    int32_t boxTests = 0;                   // the ray/box tests it made (QueryContext::boxTestCount)
    bool hit = false;                       // point, normal, material, distance and triangle are set only on a hit
    float distance = 0;                     // along the ray, in multiples of its direction
    uint32_t triangle = 0;                  // the tree's number of the triangle hit (QueryContext::hitTriangle)
};

// The octree's own options.
struct OcOptions {
    // A query tests a node's children from the node's shared face distances rather than child
    // box by child box.
    bool shareChildFaces = true;
};

// The options of the two trees split by planes (the median-split tree and the kD-tree): their
// batch query.
struct SplitPlaneOptions {
    // A batch query follows 32 rays at once where the processor can (AVX-512).
    bool wideBatchQuery = true;
    // Lanes pay while the leaves are small: a tree whose leaves list more triangles than this
    // on average (a median-split tree with its usual leaf size) spends its queries in the leaf
    // tests, and follows a batch's rays one at a time, which measured faster there.
    double mostTrianglesPerLeafForLanes = 6;
};

// The kD-tree's own options.
struct KdOptions {
    float splitCostFactor = 0.05f;          // a split's cost per leaf cost
    // The kD-tree keeps only its query form once built: its node objects and their lists go,
    // its leaves list triangle numbers rather than copies of their lanes (the indexed leaf
    // stream), and its statistics and node boxes come from the query form. The answers, counts
    // and shape are the same either way. Kept: the node objects stay beside a copied leaf
    // stream, for code and tests that read the tree node by node.
    bool keepBuildNodes = false;
};

// The BVH's own options.
struct BvhOptions {
    // The depth from which every split is at the median of the node's triangles (see
    // BVH::kMaxSahDepth; tests lower it to reach the median splits).
    static constexpr int kSahDepth = 64;
    int sahDepth = kSahDepth;
    // A query whose direction has no zero (nor tiny) component takes each axis's entry and exit
    // as the nearer and farther of the two faces' distances, instead of choosing the faces by the
    // direction's signs.
    bool signFreeBoxTest = true;
    // The wide BVHs (bvh4, bvh8) answer a batch with several rays' traversals interleaved
    // (wide_bvh_batch.inc) once their nodes and leaf lines take at least this many bytes; a
    // smaller tree stays in the processor's caches, where one ray after another measured faster.
    static constexpr int64_t kInterleavedBatchBytes = int64_t(32) << 20;
    int64_t interleavedBatchFromBytes = kInterleavedBatchBytes;
};

// How a tree is built and queried: what every kind reads, then each kind's own options. The
// panel sets the depth limit and the threshold; the rest keep their defaults, except where a
// test turns a mechanism off to show that it changes no answer, or lowers a limit to reach it.
struct TreeOptions {
    // Builds stop splitting once a tree would hold more nodes or triangle references (a
    // triangle listed by a leaf) than its budget, whatever the depth limit and threshold ask for
    // (leafSize <= 0 doubles or octuples the node count per level, down to any depth). The budget
    // grows with the input: the larger of the fixed floor (nodeLimit, referenceLimit) and so
    // many per triangle, so that a model of millions of triangles is split as far as a small one
    // (the kD-tree needs about 5.3 nodes and 5.1 references per triangle). The nodes per triangle
    // depend on the kind, by what its nodes cost: a median-split or octree node with its leaf
    // holds far more than a kD-tree's query node, and those builds split without end on a panel
    // value, so that no value can make a tree of more than about a kilobyte per triangle. The
    // nodes left unsplit stay leaves, so the tree still answers every query. The build says so
    // once on the console.
    static constexpr int64_t kMaxNodes = 4000000;
    static constexpr int64_t kMaxTriangleReferences = 16000000;
    static constexpr int64_t kCostNodesPerTriangle = 8;     // the kD-tree
    static constexpr int64_t kMedianNodesPerTriangle = 2;   // the median-split tree
    static constexpr int64_t kOctreeNodesPerTriangle = 1;
    static constexpr int64_t kReferencesPerTriangle = 8;
    static constexpr int64_t kKindNodesPerTriangle = -1;   // nodesPerTriangle: the kind's own
    // Whatever the input: node numbers stay far below the query forms' marks.
    static constexpr int64_t kMostBudgetNodes = int64_t(1) << 28;
    static constexpr int64_t kMostBudgetReferences = int64_t(1) << 30;

    int maxDepth = 20;                      // depth limit ("Tree depth"), for the kinds that take it
    int leafSize = 50;                      // a node with fewer triangles stays a leaf ("Threshold")
    int64_t nodeLimit = kMaxNodes;               // the budget's floors
    int64_t referenceLimit = kMaxTriangleReferences;
    // The budget's growth per triangle (nodes: by default the tree kind's own, its row's in
    // tree_kinds.h, which makeTree puts here); 0 keeps it at the floors (tests that reach a
    // small limit).
    int64_t nodesPerTriangle = kKindNodesPerTriangle;
    int64_t referencesPerTriangle = kReferencesPerTriangle;
    // A tree that held more than this (by its build's counts) hands the heap's free pages back
    // to the system once it is torn down: the allocator would otherwise keep them, over a
    // gigabyte after a tree built up to its size limit. Trees of the usual settings hold far
    // less, and their pages stay for the next build to reuse.
    static constexpr int64_t kReturnMemoryBytes = int64_t(256) << 20;
    int64_t returnMemoryBytes = kReturnMemoryBytes;
    // The leaf stream every kind's leaves are tested from (leaf_stream.h). Queries pass over the
    // chunks of large leaves that a ray's line misses.
    bool skipMissedChunks = true;
    // The triangles left over after a leaf's whole records of four go into a record of their
    // own width (1 or 2) rather than one of width 4.
    bool narrowLeafRecords = true;
    // The workers a build shares its subtrees out among (not owned); null, or a pool of one,
    // builds on the calling thread. The tree is the same node for node either way. (The BVH
    // builds on the calling thread.)
    WorkerThreads* workers = nullptr;
    // Trees over fewer triangles are built on one thread: sharing them out costs more than it
    // saves.
    int parallelBuildFrom = 8192;

    // Each kind's own; a kind reads only its own.
    OcOptions oc;
    SplitPlaneOptions planes;
    KdOptions kd;
    BvhOptions bvh;
};

// Bytes a build takes, by kind (SPTree::memoryFigures): an upper estimate from the sizes of the
// records the build and its query form make, so that a budget that fits by it fits in memory.
struct TreeMemoryFigures {
    // The triangle record and its pointer, the root's list entry and a lane line (64 bytes).
    int64_t perTriangle = int64_t(sizeof(Triangle) + 2 * sizeof(Triangle*)) + 64;
    // A node object with its list head, its query node and, as every other node is a leaf, half
    // a leaf cell (32 bytes) and half a partly filled record of four lines (4 x 64 bytes).
    int64_t perNode = int64_t(sizeof(TreeNode)) + 16 + 16 + 16 + 128;
    // A list entry, and a quarter of a four-line record (one 64-byte line).
    int64_t perReference = int64_t(sizeof(Triangle*)) + 64;
};

// What a tree over `triangles` triangles takes at most with these budgets, by the figures.
int64_t treeBytesAtBudget(const TreeMemoryFigures& figures, int64_t triangles, int64_t nodeBudget,
                          int64_t referenceBudget);

class SPTree {
public:
    int maxDepth = 0;
    int leafSize = 0;
    int childCount = 2;
    Box rootBox;
    Triangle** allTriangles = nullptr;      // every triangle, in gathering order (owned)
    PtrList<Mesh>* meshes = nullptr;        // not owned
    TreeNode* root = nullptr;               // owned
    int triangleCount = 0;
    const char* label = "";                 // its kind's label (tree_kinds.h), set by makeTree
    float buildSeconds = 0;                 // the build step's processor time, as the build line prints it
    SahCost sah;                            // its surface-area cost, found by makeTree after the build
    int buildThreads = 1;                   // threads the build's subtrees were shared among
    // The materials the triangles point to, held so that deleting a mesh cannot free them.
    std::vector<std::shared_ptr<Material>> materials;
    TreeOptions options;                    // as built

    SPTree(const SPTree&) = delete;
    SPTree& operator=(const SPTree&) = delete;
    virtual ~SPTree();
    // Nearest hit along the ray: point, unit interpolated normal and material. The query's
    // counters and scratch are the context's; the tree is only read, so queries with contexts of
    // their own may run at the same time.
    virtual bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                           QueryContext& context) const = 0;
    // intersect for each ray, with the same answers and counter movements as calling it once per
    // ray in order, and each query's own test count; a tree that can follow several rays at
    // once does so.
    virtual void intersectBatch(const Ray* rays, size_t count, RayAnswer* answers, QueryContext& context) const;
    // Whether the ray's nearest hit lies within reach of its origin: true when intersect would
    // hit at a point whose squared distance from the origin, as intersect gives the point, is at
    // most reachSquared (a shadow ray's test of its light). The answer is that of intersect, and
    // the counters move as they do for one query; a kind may stop at the first hit within reach
    // (an occlusion query), then counting only the tests it made.
    virtual bool occluded(const Ray& ray, float reachSquared, QueryContext& context) const;
    // The nearest hit at a distance of at most tMax (in multiples of the direction): true with
    // context.hitDistance and context.hitTriangle set, as intersect sets them, and the same
    // triangle and tie rule as intersect. No point, normal or material is made, for callers that
    // need only the distance and the triangle (ray workloads, the Python module). A kind may stop
    // searching at tMax, so the counters count the work done, which can be less than intersect's.
    // A miss, or a hit beyond tMax, leaves hitDistance and hitTriangle as they were.
    virtual bool nearestHit(const Ray& ray, float tMax, QueryContext& context) const;
    // nearestHit for each ray, rays[i] searched up to tMax[i], with the same answers and counter
    // movements as calling it once per ray in order: each answer's hit, distance and triangle
    // (no point, normal or material) and its query's own counts; a kind that can follow several
    // rays at once does so.
    virtual void nearestHitBatch(const Ray* rays, const float* tMax, size_t count, RayAnswer* answers,
                                 QueryContext& context) const;

    virtual TreeStats stats() const;
    // The tree's surface-area cost (SahCost), from its nodes' boxes and leaves' lists.
    virtual SahCost surfaceAreaCost() const;
    // Visits the box of every node down to `deepest` levels below the root (the root is level
    // 0; nothing when deepest < 0), each node's children before the node itself, lower child
    // first: the order in which the construction animation draws them.
    virtual void forEachNodeBox(float deepest, const std::function<void(const Box&)>& visit) const;
    bool reachedSizeLimit() const { return limitReached; }
    // The size budget of this tree's build (see TreeOptions::kMaxNodes), set once its triangles
    // are counted.
    int64_t nodeBudget() const { return nodeBudget_; }
    int64_t referenceBudget() const { return referenceBudget_; }

protected:
    explicit SPTree(const TreeOptions& options = TreeOptions());

    // Copies every mesh's triangles into the tree, in list order, all listed by the root.
    void gatherTriangles();

    // Split bookkeeping of a build against the options' size limits.
    bool mayAddNodes(int64_t count) {                         // false: stay a leaf
        if (nodeTotal + count <= nodeBudget_) return true;
        reportLimit();
        return false;
    }
    bool mayReplaceReferences(int64_t removed, int64_t added) { // false: undo the split
        if (referenceTotal - removed + added <= referenceBudget_) return true;
        reportLimit();
        return false;
    }
    void commitSplit(int64_t addedNodes, int64_t removedRefs, int64_t addedRefs) {
        nodeTotal += addedNodes;
        referenceTotal += addedRefs - removedRefs;
    }
    // The build step's time by the process clock, into buildSeconds (makeTree prints it).
    void noteBuildTime(long startMs, long endMs);
    static long clockMilliseconds();

    // The leaf stream (leaf_stream.h), made from the nodes after the build: begun with room for
    // so many leaves and four-triangle records, or sized from the built tree's own counts (then
    // returning its node count); a cell added per leaf in the query form's order; finished.
    void beginLeafCells(size_t leaves, size_t records, bool indexed = false);
    size_t beginLeafCellsForBuiltTree(bool indexed = false);
    uint32_t addLeafCell(const TreeNode& leaf);
    uint32_t addLeafCell(const TreeNode& leaf, const Box& cellBox);   // hits accepted within cellBox
    void finishLeafCells();
    // A hit's distance and triangle number go to the context (noteHit).
    bool leafIntersect(const LeafCell& leaf, const Ray& ray, Vec3& point, Vec3& normal,
                       Material*& material, QueryContext& context) const;
    uint32_t triangleId(const Triangle* triangle) const { return uint32_t(triangle - triangleBlock); }

    NodeMemory& nodeMemory() { return *nodeMemory_; }   // where this tree's nodes live
    Triangle* triangleBlock = nullptr;      // the Triangle records, made in one block
    // Slots for a leaf's list (NodeMemory::lendTriangles), handed out of large blocks that live
    // as long as the tree.
    Triangle** lendListSlots(int count);
    // The build's counts of nodes and triangle references so far, and their setting by a build
    // that counted them elsewhere (subtrees built in parallel).
    int64_t nodesBuilt() const { return nodeTotal; }
    int64_t referencesListed() const { return referenceTotal; }
    void setBuildTotals(int64_t nodes, int64_t references) {
        nodeTotal = nodes;
        referenceTotal = references;
    }
    // The build of a tree that splits its nodes' lists (the octree, the median-split tree) with
    // its subtrees shared out among the options' workers (parallel_build.h, which defines it):
    // split(work, memory, budget, cutSize, cut, detachedStart), the kind's own split, makes the
    // top under a root of its own (Work{node}: depth 0) of `childSlots` children a node, cutting
    // off nodes of at most cutSize triangles, then the workers build those. The tree takes the
    // new nodes only when all of them fit; false, with the tree as it was, with one worker, few
    // triangles or at the limits.
    template <typename Work, typename Split>
    bool splitListsInParallel(int childSlots, Split split);
    std::unique_ptr<LeafStream> leafStream;
    int64_t nodeQueryBytes = 0;             // the subclass's own query arrays, for stats()
    // What the build and its query form take, by this kind's record sizes, for the check of its
    // size budget against the memory available (see fitBudgetToMemory): per triangle whatever
    // the budget (its record, its list entry and the arrays made for every triangle), per node,
    // and per triangle reference. Set before the triangles are gathered.
    TreeMemoryFigures memoryFigures;

private:
    std::unique_ptr<NodeMemory> nodeMemory_;
    int64_t nodeTotal = 1;
    int64_t referenceTotal = 0;
    bool limitReached = false;
    int64_t nodeBudget_ = TreeOptions::kMaxNodes;
    int64_t referenceBudget_ = TreeOptions::kMaxTriangleReferences;
    void setBudget();
    // Lowers the budget (as far as it must) to what the memory available holds, by
    // memoryFigures; throws MemoryShortfall when even the triangles and the root do not fit.
    void fitBudgetToMemory();
    void reportLimit();
};

bool overlapsBox(const Box& box, const Triangle& triangle);

// How far along the ray an occlusion query need search (SPTree::occluded): a little beyond
// reach, so that no hit farther than this has a point within reach whatever its rounding; at
// most the 1e10 of every leaf test.
float occlusionSearchDistance(const Ray& ray, float reachSquared);
