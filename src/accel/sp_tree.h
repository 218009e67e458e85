// The SPTree family: world-space triangle copies, nodes and the shared tree fields.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "accel/ray.h"
#include "app/ptr_list.h"
#include "scene/math.h"

struct Material;
class Mesh;
struct Scene;

struct Triangle {
    Vec3 vertex[3];                // world-space corners in the mesh's order
    Vec3 vertexNormal[3];          // world-space corner normals (rotated, not renormalised)
    Material* material = nullptr;  // not owned; the tree keeps it alive (see SPTree::materials)
    Vec3 normal;                   // unit face normal
    int16_t minIndex[3] = {0, 0, 0};  // per axis, the corner with the smallest coordinate
    int16_t maxIndex[3] = {0, 0, 0};  // per axis, the corner with the largest coordinate
    int64_t rayStamp = -1;         // currentRayId of the last test
    float cachedT = 0;             // plane distance found in that test
};

struct TreeNode {
    Box box;                                // region covered
    PtrList<Triangle>* triangles;           // owned; null once split
    TreeNode** children;                    // childCount slots, all null in a leaf
    float split = 0;                        // split coordinate of a two-child node
    int childCount;

    TreeNode(int childCount, int capacity);
    // A node without a list yet, for a builder that keeps the triangles of the nodes it is still
    // splitting elsewhere; it gives the node a list (lendTriangles) if the node stays a leaf.
    explicit TreeNode(int childCount);
    ~TreeNode() { destroy(); }
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;
    void destroy();                         // recursive tear-down; triangles are not touched
    void releaseTriangles();                // frees the list (not the Triangle records it names)
    // Gives a node without a list one in slots lent by the tree, holding `length` entries.
    void lendTriangles(Triangle** slots, int capacity, int length);
    bool isLeaf() const { return children == nullptr || children[0] == nullptr; }

    // Nodes, their child slots and lists come from slabs, in the order a build makes them, so a
    // build allocates little and a walk over the finished tree reads memory in sequence.
    static void* operator new(size_t size);
    static void operator delete(void* memory, size_t size);

private:
    TreeNode* ownSlots[2];                  // the child slots of a node with at most two children
    void makeChildSlots();
};

// Shape figures of a built tree, for the console tools and benchmarks.
struct TreeStats {
    int64_t nodes = 0;
    int64_t leaves = 0;
    int maxDepth = 0;                       // deepest leaf
    double averageTrianglesPerLeaf = 0;     // a triangle counts once per leaf that lists it
    int64_t bytes = 0;                      // nodes, lists, triangle records and query data
};

// Derived from the Triangle records after the build, for the queries. A leaf's triangles are
// tested up to four at a time from records laid out in list order (structure of arrays) in one
// stream of 64-byte lines, so a leaf reads one contiguous run and no record of its own elsewhere.
//
// A record of width W (1, 2 or 4 triangles) holds the sixteen LeafField values, each as W
// consecutive lanes: W 64-byte lines, one line per field group of four lanes. A leaf of n
// triangles has n / 4 records of width 4, then for the n % 4 left over one record of width 1, 2
// or 4 (three triangles and an unused lane). Small leaves, the common case, thus read one or two
// lines instead of four; every triangle's lane holds the same values in any width, and a lane
// is tested by the same operations, so the width changes no result.
//
// The plane: unit normal and first corner, so that the distance is computed exactly as
// -(N.(o - V0)) / (N.d). The barycentric data: corners projected onto the plane of the normal's
// dominant axis, where barycentric ratios equal those in the triangle's own plane.
enum LeafField : uint32_t {
    kLeafNx, kLeafNy, kLeafNz,
    kLeafV0x, kLeafV0y, kLeafV0z,
    kLeafCu, kLeafCv,                       // vertex[2] on the projection axes u, v
    kLeafE0u, kLeafE0v,                     // vertex[0] - vertex[2], projected
    kLeafE1u, kLeafE1v,                     // vertex[1] - vertex[2], projected
    kLeafDet,                               // e0 x e1 (twice the projected signed area)
    // A triangle lying in a coordinate plane (all corners share that coordinate) is hit exactly
    // on it: the cell test uses this coordinate instead of the rounded o + t * d. Otherwise a
    // floor on the scene box's bottom face, or a flat mesh on a split plane, would lose about
    // half of its hits to rounding, no cell accepting them.
    kLeafFlatCoordinate,
    kLeafAxes,                              // bits (uint32): LeafAxisBits
    kLeafId,                                // triangle index (uint32); unused lanes never hit
    kLeafFieldCount
};
// The projection axes are u and v = (u + 1) % 3 (u follows the dominant axis), so u alone
// names both; a lane with no bit among the first two has u = z. The flat bits name the
// coordinate plane a flat triangle lies in (none: not flat).
enum LeafAxisBits : uint32_t {
    kLeafUIsX = 1u, kLeafUIsY = 2u,
    kLeafFlatX = 4u, kLeafFlatY = 8u, kLeafFlatZ = 16u
};

// One 64-byte line of the leaf stream; records and chunk groups are whole lines, so each one
// starts on a line of its own.
struct alignas(64) LeafBlock {
    float word[16];                         // floats, or uint32 bit patterns (axes, id)
    LeafBlock() {}                          // left unset: every line is written once made
};
static_assert(sizeof(LeafBlock) == 64, "a leaf stream line is one cache line");

// One triangle's lane of a leaf record, computed once per triangle while the records are made
// and copied into every record that lists it.
struct LaneSource {
    float value[kLeafFieldCount];           // by LeafField; axes and id as bit patterns
};

// A leaf as the queries read it: its box and where its lines start in the stream.
struct LeafCell {
    Box box;
    uint32_t firstBlock = 0;                // index of the leaf's first line in leafBlocks
    uint32_t count = 0;                     // the leaf's list length
};
// A leaf cell as the cell array holds it: on a 32-byte boundary, so that no cell straddles two
// cache lines (the array's memory would otherwise start 16 bytes into a line).
struct alignas(32) AlignedLeafCell : LeafCell {};
static_assert(sizeof(AlignedLeafCell) == 32, "two leaf cells to a cache line");

// A chunk is four consecutive width-4 records of a large leaf (a floor's leaf lists a few
// hundred triangles), with a box that no accepted hit point of its triangles can lie outside:
// their bounding box widened by a bound on the rounding of the hit point and of the barycentric
// test. A ray whose line misses that box cannot have any of them accepted, so the chunk is
// passed over; the answer and the test count are the same.
// A group holds four chunks' boxes side by side, so that one ray tests them together. A leaf of
// more than kTrianglesPerChunk triangles starts with its groups (two lines each: minX, minY,
// minZ, maxX, maxY, maxZ, four lanes each, then padding), its records follow.
struct alignas(16) LeafChunkGroup {
    float minX[4], minY[4], minZ[4];
    float maxX[4], maxY[4], maxZ[4];
};
constexpr uint32_t kLinesPerChunkGroup = 2;
constexpr uint32_t kLeafTrianglesPerChunk = 16;             // four width-4 records

// One answer of a batch of queries.
struct RayAnswer {
    Vec3 point;
    Vec3 normal;
    Material* material = nullptr;
    int32_t tests = 0;                      // the ray-triangle tests this query counted
    bool hit = false;                       // point, normal and material are set only on a hit
};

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
    const char* label = "";                 // "BSP tree", "kD-Tree" or "OcTree"
    float animDepth = 0;                    // construction animation: levels shown
    bool animVisible = false;
    float animSpeed = 0.025f;
    float buildSeconds = 0;                 // as printed in the build line
    // The materials the triangles point to, held so that deleting a mesh cannot free them.
    std::vector<std::shared_ptr<Material>> materials;

    SPTree() = default;
    SPTree(const SPTree&) = delete;
    SPTree& operator=(const SPTree&) = delete;
    virtual ~SPTree();
    // Nearest hit along the ray: point, unit interpolated normal and material.
    virtual bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material) = 0;
    // intersect for each ray, with the same answers and counter movements as calling it once per
    // ray in order, and each query's own test count; a tree that can follow several rays at
    // once does so.
    virtual void intersectBatch(const Ray* rays, size_t count, RayAnswer* answers);

    void gatherTriangles();
    TreeStats stats() const;

    // Builds stop splitting once a tree would hold more nodes or triangle references (a
    // triangle listed by a leaf) than this, whatever the depth limit and threshold ask for
    // (leafSize <= 0 doubles or octuples the node count per level, down to any depth). About
    // 2 GB at most, nodes, lists and query form together; the nodes left unsplit stay leaves,
    // so the tree still answers every query. The build says so once on the console.
    static constexpr int64_t kMaxNodes = 4000000;
    static constexpr int64_t kMaxTriangleReferences = 16000000;
    static int64_t nodeLimit;               // kMaxNodes; lowered only by tests
    static int64_t referenceLimit;          // kMaxTriangleReferences; lowered only by tests
    bool reachedSizeLimit() const { return limitReached; }
    // Whether queries pass over the chunks of large leaves that a ray's line misses; only tests
    // turn it off, to show that it changes no answer.
    static bool skipMissedChunks;
    // Whether the triangles left over after a leaf's whole records of four go into a record of
    // their own width (1 or 2) rather than one of width 4; only tests turn it off, to show that
    // the narrow records give the same answers. Read when a tree's leaf cells are made.
    static bool narrowLeafRecords;

protected:
    // Split bookkeeping of a build against the limits above.
    bool mayAddNodes(int64_t count) {                         // false: stay a leaf
        if (nodeTotal + count <= nodeLimit) return true;
        reportLimit();
        return false;
    }
    bool mayReplaceReferences(int64_t removed, int64_t added) { // false: undo the split
        if (referenceTotal - removed + added <= referenceLimit) return true;
        reportLimit();
        return false;
    }
    void commitSplit(int64_t addedNodes, int64_t removedRefs, int64_t addedRefs) {
        nodeTotal += addedNodes;
        referenceTotal += addedRefs - removedRefs;
    }
    // Times one build step with the process clock and prints the build line.
    void printBuildTime(long startMs, long endMs);
    static long clockMilliseconds();

    // Query form shared by both tree kinds, derived from the nodes after the build.
    void beginLeafCells(size_t leaves, size_t blocks);        // lane data, room
    size_t beginLeafCellsForBuiltTree();                      // the same, sized; node count
    void finishLeafCells();                                   // drops the build-time lane data
    uint32_t addLeafCell(const TreeNode& leaf);               // appends the leaf's box and list
    // The same with another cell box: hits are accepted where their point lies in cellBox.
    uint32_t addLeafCell(const TreeNode& leaf, const Box& cellBox);
    void addLeafChunks(const TreeNode& leaf, const LeafCell& cell);
    static constexpr uint32_t kTrianglesPerChunk = kLeafTrianglesPerChunk;
    bool leafIntersect(const LeafCell& leaf, const Ray& ray, Vec3& point, Vec3& normal,
                       Material*& material);
    uint32_t triangleId(const Triangle* triangle) const { return uint32_t(triangle - triangleBlock); }

    Triangle* triangleBlock = nullptr;      // the Triangle records, made in one block
    // Slots for a leaf's list (TreeNode::lendTriangles), handed out of large blocks that live
    // as long as the tree.
    Triangle** lendListSlots(int count);
    std::vector<AlignedLeafCell> leafCells;
    std::vector<LeafBlock> leafBlocks;      // the leaf stream: chunk groups and records
    std::vector<LaneSource> laneSources;    // only while the leaf cells are made
    // The width of a leaf's last record by its list length modulo four (0: none).
    uint8_t leafTailWidth[4] = {0, 1, 2, 4};
    int64_t nodeQueryBytes = 0;             // the subclass's own query arrays, for stats()

private:
    struct SlotBlockDeleter {
        void operator()(Triangle** block) const;
    };
    std::vector<std::unique_ptr<Triangle*[], SlotBlockDeleter>> lentSlotBlocks;
    Triangle** lentSlotCursor = nullptr;
    size_t lentSlotsLeft = 0;
    int64_t nodeTotal = 1;
    int64_t referenceTotal = 0;
    bool limitReached = false;
    void reportLimit();
};

bool overlapsBox(const Box& box, const Triangle& triangle);
