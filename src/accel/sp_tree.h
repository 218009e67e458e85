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
// tested four at a time from LeafBlocks laid out in list order (structure of arrays), so a leaf
// reads one contiguous run and no record of its own elsewhere.

// Four triangles of one leaf list, in list order. The plane: unit normal and first corner, so
// that the distance is computed exactly as -(N.(o - V0)) / (N.d). The barycentric data: corners
// projected onto the plane of the normal's dominant axis, where barycentric ratios equal those
// in the triangle's own plane.
struct alignas(16) LeafBlock {
    float nx[4], ny[4], nz[4];
    float v0x[4], v0y[4], v0z[4];
    float cu[4], cv[4];                     // vertex[2] on the projection axes u, v
    float e0u[4], e0v[4];                   // vertex[0] - vertex[2], projected
    float e1u[4], e1v[4];                   // vertex[1] - vertex[2], projected
    float det[4];                           // e0 x e1 (twice the projected signed area)
    int32_t u[4], v[4];                     // the two axes kept by the projection
    // A triangle lying in a coordinate plane (all corners share that coordinate) is hit exactly
    // on it: the cell test uses this coordinate instead of the rounded o + t * d (flatAxis 3:
    // not flat). Otherwise a floor on the scene box's bottom face, or a flat mesh on a split
    // plane, would lose about half of its hits to rounding, no cell accepting them.
    int32_t flatAxis[4];
    float flatCoordinate[4];
    uint32_t id[4];                         // triangle index; unused lanes hold NaN data and never hit
};

// One triangle's lane of a LeafBlock, computed once per triangle while the blocks are made and
// copied into every block that lists it.
struct LaneSource {
    float nx, ny, nz, v0x, v0y, v0z;
    float cu, cv, e0u, e0v, e1u, e1v, det;
    int32_t u, v, flatAxis;
    float flatCoordinate;
};

// A leaf as the queries read it: its box and its run of LeafBlocks.
struct LeafCell {
    Box box;
    uint32_t firstBlock = 0;                // index into leafBlocks
    uint32_t count = 0;                     // the leaf's list length
    uint32_t firstChunkGroup = 0;           // index into leafChunkGroups
    uint32_t chunkCount = 0;                // 0: a small leaf, every block is tested
};

// A chunk is four consecutive blocks of a large leaf (a floor's leaf lists a few hundred
// triangles), with a box that no accepted hit point of its triangles can lie outside: their
// bounding box widened by a bound on the rounding of the hit point and of the barycentric test.
// A ray whose line misses that box cannot have any of them accepted, so the chunk is passed
// over; the answer, the test count and the distances remembered for the ray are the same (a
// distance that is never computed is computed, once, by whichever later leaf needs it).
// A group holds four chunks' boxes side by side, so that one ray tests them together.
struct alignas(16) LeafChunkGroup {
    float minX[4], minY[4], minZ[4];
    float maxX[4], maxY[4], maxZ[4];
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
    void addLeafChunks(const TreeNode& leaf, LeafCell& cell);
    static constexpr uint32_t kTrianglesPerChunk = 16;        // four blocks
    bool leafIntersect(const LeafCell& leaf, const Ray& ray, Vec3& point, Vec3& normal,
                       Material*& material);
    uint32_t triangleId(const Triangle* triangle) const { return uint32_t(triangle - triangleBlock); }

    Triangle* triangleBlock = nullptr;      // the Triangle records, made in one block
    // Slots for a leaf's list (TreeNode::lendTriangles), handed out of large blocks that live
    // as long as the tree.
    Triangle** lendListSlots(int count);
    std::vector<LeafCell> leafCells;
    std::vector<LeafBlock> leafBlocks;
    std::vector<LeafChunkGroup> leafChunkGroups;
    std::vector<LaneSource> laneSources;    // only while the leaf cells are made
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
