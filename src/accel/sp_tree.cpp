// Triangle gathering, node tear-down, the overlap test and the leaf test shared by all trees.
#include "accel/sp_tree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

#include "accel/huge_pages.h"
#include "app/console.h"
#include "scene/mesh.h"

// ---------------------------------------------------------------------------------------------
// Node memory

namespace {

// Small blocks (nodes, child slot arrays, list records) handed out in sequence from 2 MB slabs,
// each slab counting its blocks still in use and returned as soon as that count drops to zero.
// Blocks are never reused one by one: a tree's nodes are made together and torn down together,
// so a new tree gets fresh memory in the order it is built (a walk over it reads in sequence)
// rather than the scattered blocks of the tree torn down before it, and allocating never reads
// cold memory. The few blocks a build frees early (the lists of nodes it splits) stay in their
// slab until the tree goes. Under AddressSanitizer every block is an ordinary allocation, so that
// leaks and stale pointers stay visible to it.
class NodeMemory {
public:
    void* allocate(size_t size) {
#if !defined(__SANITIZE_ADDRESS__)
        if (size <= kLargestPooled) {
            const size_t bytes = (size + 15) & ~size_t(15);
            if (current_ == nullptr || size_t(end_ - cursor_) < bytes) newSlab();
            void* memory = cursor_;
            cursor_ += bytes;
            ++current_->live;
            return memory;
        }
#endif
        return ::operator new(size);
    }

    void release(void* memory, size_t size) {
        if (memory == nullptr) return;
#if !defined(__SANITIZE_ADDRESS__)
        if (size <= kLargestPooled) {
            Slab* slab = reinterpret_cast<Slab*>(uintptr_t(memory) & ~(uintptr_t(kSlabBytes) - 1));
            if (--slab->live != 0) return;
            if (slab == current_) {
                cursor_ = reinterpret_cast<char*>(slab) + kHeaderBytes;   // start it over
            } else {
                ::operator delete(slab, std::align_val_t(kSlabBytes));
            }
            return;
        }
#endif
        ::operator delete(memory);
    }

private:
    struct Slab {
        size_t live;   // blocks handed out and not yet released
    };
    static constexpr size_t kLargestPooled = 64;
    // Also the alignment (a block finds its slab), and one huge page: filling a slab takes one
    // page fault where the system grants huge pages.
    static constexpr size_t kSlabBytes = size_t(2) << 20;
    static constexpr size_t kHeaderBytes = 16;

    void newSlab() {
        // The slab being left is returned by its last block's release (it has one: a slab
        // whose blocks are all released starts over instead, with room for any block).
        char* memory = static_cast<char*>(::operator new(kSlabBytes, std::align_val_t(kSlabBytes)));
        adviseHugePages(memory, kSlabBytes);
        current_ = new (memory) Slab{0};
        cursor_ = memory + kHeaderBytes;
        end_ = memory + kSlabBytes;
    }

    Slab* current_ = nullptr;
    char* cursor_ = nullptr;
    char* end_ = nullptr;
};

NodeMemory& nodeMemory() {
    static NodeMemory* memory = new NodeMemory;  // never destroyed: nodes may outlive statics
    return *memory;
}

}  // namespace

void* TreeNode::operator new(size_t size) { return nodeMemory().allocate(size); }

void TreeNode::operator delete(void* memory, size_t size) { nodeMemory().release(memory, size); }

// ---------------------------------------------------------------------------------------------
// TreeNode

TreeNode::TreeNode(int childCount, int capacity) : triangles(nullptr), children(nullptr), childCount(childCount) {
    makeChildSlots();
    triangles = new (nodeMemory().allocate(sizeof(PtrList<Triangle>))) PtrList<Triangle>(capacity);
}

TreeNode::TreeNode(int childCount) : triangles(nullptr), children(nullptr), childCount(childCount) {
    makeChildSlots();
}

void TreeNode::makeChildSlots() {
    const int slots = childCount > 0 ? childCount : 1;
    children = slots <= 2 ? ownSlots
                          : static_cast<TreeNode**>(nodeMemory().allocate(sizeof(TreeNode*) * size_t(slots)));
    for (int i = 0; i < slots; ++i) children[i] = nullptr;
}

void TreeNode::lendTriangles(Triangle** slots, int capacity, int length) {
    releaseTriangles();
    triangles = new (nodeMemory().allocate(sizeof(PtrList<Triangle>))) PtrList<Triangle>(slots, capacity);
    triangles->length = length;
}

void TreeNode::releaseTriangles() {
    if (triangles == nullptr) return;
    triangles->length = 0;
    triangles->~PtrList();
    nodeMemory().release(triangles, sizeof(PtrList<Triangle>));
    triangles = nullptr;
}

void TreeNode::destroy() {
    // Subtrees are released with an explicit work list rather than by recursion, so that a
    // degenerate chain of many thousand levels cannot exhaust the call stack.
    if (children != nullptr && children[0] != nullptr) {
        std::vector<TreeNode*> pending;
        for (int i = 0; i < childCount; ++i) {
            if (children[i] != nullptr) pending.push_back(children[i]);
            children[i] = nullptr;
        }
        while (!pending.empty()) {
            TreeNode* node = pending.back();
            pending.pop_back();
            if (node->children != nullptr && node->children[0] != nullptr) {
                for (int i = 0; i < node->childCount; ++i) {
                    if (node->children[i] != nullptr) pending.push_back(node->children[i]);
                    node->children[i] = nullptr;
                }
            }
            delete node;  // now a leaf: its destructor frees only its own arrays
        }
    }
    if (children != nullptr) {
        if (children != ownSlots) {
            nodeMemory().release(children, sizeof(TreeNode*) * size_t(childCount > 0 ? childCount : 1));
        }
        children = nullptr;
    }
    releaseTriangles();
}

// ---------------------------------------------------------------------------------------------
// SPTree

void SPTree::intersectBatch(const Ray* rays, size_t count, RayAnswer* answers) {
    for (size_t i = 0; i < count; ++i) {
        RayAnswer& answer = answers[i];
        const int32_t before = intersectionTestCount;
        answer.hit = intersect(rays[i], answer.point, answer.normal, answer.material);
        answer.tests = intersectionTestCount - before;
    }
}

SPTree::~SPTree() {
    if (root != nullptr) {
        root->destroy();
        delete root;
        root = nullptr;
    }
    if (triangleBlock != nullptr) {
        delete[] triangleBlock;
    } else if (allTriangles != nullptr) {
        for (int i = 0; i < triangleCount; ++i) delete allTriangles[i];
    }
    triangleBlock = nullptr;
    delete[] allTriangles;
    allTriangles = nullptr;
}

void SPTree::gatherTriangles() {
    // Count
    triangleCount = 0;
    if (meshes != nullptr) {
        for (Mesh* mesh : *meshes) triangleCount += mesh->triangleCount;
    }

    // Records: one block, listed in gathering order
    allTriangles = new Triangle*[triangleCount > 0 ? triangleCount : 1];
    triangleBlock = new Triangle[triangleCount > 0 ? triangleCount : 1];
    for (int i = 0; i < triangleCount; ++i) allTriangles[i] = &triangleBlock[i];

    root = new TreeNode(childCount, triangleCount);
    root->box = rootBox;
    referenceTotal = triangleCount;
    if (meshes == nullptr) return;

    // World-space copies, mesh by mesh
    int k = 0;
    for (Mesh* mesh : *meshes) {
        const Mat4 rotation = mesh->rotationMatrix();
        const float* m = mesh->transform.matrix.m;
        const float* r = rotation.m;
        materials.push_back(mesh->material);
        for (int f = 0; f < mesh->triangleCount; ++f) {
            Triangle& triangle = *allTriangles[k];
            for (int c = 0; c < 3; ++c) {
                const Vec3 p = mesh->vertices[3 * f + c];
                triangle.vertex[c] = Vec3(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
                                          m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                                          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
                const Vec3 n = mesh->normals[3 * f + c];
                triangle.vertexNormal[c] = Vec3(r[0] * n.x + r[4] * n.y + r[8] * n.z,
                                                r[1] * n.x + r[5] * n.y + r[9] * n.z,
                                                r[2] * n.x + r[6] * n.y + r[10] * n.z);
            }
            const Vec3 faceNormal = cross(triangle.vertex[1] - triangle.vertex[0],
                                          triangle.vertex[2] - triangle.vertex[1]);
            triangle.normal = faceNormal / length(faceNormal);  // NaN for a zero-area triangle
            triangle.material = mesh->material.get();
            root->triangles->push(&triangle);
            triangle.rayStamp = -1;
            ++k;
        }
    }
}

bool overlapsBox(const Box& box, const Triangle& triangle) {
    // Rejected only when all three corners lie strictly beyond the same face: touching counts.
    const Vec3* v = triangle.vertex;
    for (int a = 0; a < 3; ++a) {
        if (v[0][a] < box.min[a] && v[1][a] < box.min[a] && v[2][a] < box.min[a]) return false;
        if (v[0][a] > box.max[a] && v[1][a] > box.max[a] && v[2][a] > box.max[a]) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Build bookkeeping

namespace {
constexpr size_t kHugePageBytes = size_t(2) << 20;
}  // namespace

void SPTree::SlotBlockDeleter::operator()(Triangle** block) const {
    ::operator delete(block, std::align_val_t(kHugePageBytes));
}

Triangle** SPTree::lendListSlots(int count) {
    const size_t wanted = size_t(count > 0 ? count : 1);
    if (wanted > lentSlotsLeft) {
        // Blocks of whole huge pages, aligned to them.
        constexpr size_t kBlockSlots = kHugePageBytes / sizeof(Triangle*);
        const size_t size = (wanted + kBlockSlots - 1) / kBlockSlots * kBlockSlots;
        std::unique_ptr<Triangle*[], SlotBlockDeleter> block(
            static_cast<Triangle**>(::operator new(size * sizeof(Triangle*), std::align_val_t(kHugePageBytes))));
        adviseHugePages(block.get(), size * sizeof(Triangle*));
        lentSlotBlocks.push_back(std::move(block));
        lentSlotCursor = lentSlotBlocks.back().get();
        lentSlotsLeft = size;
    }
    Triangle** slots = lentSlotCursor;
    lentSlotCursor += wanted;
    lentSlotsLeft -= wanted;
    return slots;
}

int64_t SPTree::nodeLimit = SPTree::kMaxNodes;
bool SPTree::skipMissedChunks = true;
bool SPTree::narrowLeafRecords = true;
int64_t SPTree::referenceLimit = SPTree::kMaxTriangleReferences;

long SPTree::clockMilliseconds() {
    return long(clock() / (CLOCKS_PER_SEC / 1000));
}

void SPTree::printBuildTime(long startMs, long endMs) {
    buildSeconds = float((endMs - startMs) / 1000.0);
    console() << label << " is built in " << buildSeconds << " seconds" << std::endl;
}

void SPTree::reportLimit() {
    if (limitReached) return;
    limitReached = true;
    console() << "Tree construction stopped splitting at its size limit (" << nodeLimit
              << " nodes, " << referenceLimit
              << " triangle references); the remaining nodes stay leaves." << std::endl;
}

// ---------------------------------------------------------------------------------------------
// Query form

namespace {

void setBits(float& slot, uint32_t bits) { std::memcpy(&slot, &bits, sizeof bits); }

LaneSource laneSource(const Triangle& triangle, uint32_t id) {
    LaneSource lane;
    float* f = lane.value;
    const Vec3& a = triangle.vertex[0];
    const Vec3& b = triangle.vertex[1];
    const Vec3& c = triangle.vertex[2];
    f[kLeafNx] = triangle.normal.x;
    f[kLeafNy] = triangle.normal.y;
    f[kLeafNz] = triangle.normal.z;
    f[kLeafV0x] = a.x;
    f[kLeafV0y] = a.y;
    f[kLeafV0z] = a.z;
    // Project along the dominant normal axis: the projected area is largest there, and the
    // barycentric ratios of a parallel projection are those of the triangle itself.
    const float ax = std::fabs(triangle.normal.x), ay = std::fabs(triangle.normal.y),
                az = std::fabs(triangle.normal.z);
    int dominant = 2;
    if (ax >= ay && ax >= az) dominant = 0;
    else if (ay >= az) dominant = 1;
    const int u = (dominant + 1) % 3, v = (dominant + 2) % 3;
    f[kLeafCu] = c[u];
    f[kLeafCv] = c[v];
    f[kLeafE0u] = a[u] - c[u];
    f[kLeafE0v] = a[v] - c[v];
    f[kLeafE1u] = b[u] - c[u];
    f[kLeafE1v] = b[v] - c[v];
    f[kLeafDet] = f[kLeafE0u] * f[kLeafE1v] - f[kLeafE0v] * f[kLeafE1u];
    uint32_t axes = u == 0 ? kLeafUIsX : u == 1 ? kLeafUIsY : 0u;
    f[kLeafFlatCoordinate] = 0;
    for (int axis = 0; axis < 3; ++axis) {
        if (a[axis] == b[axis] && a[axis] == c[axis]) {
            axes |= kLeafFlatX << axis;
            f[kLeafFlatCoordinate] = a[axis];
            break;
        }
    }
    setBits(f[kLeafAxes], axes);
    setBits(f[kLeafId], id);
    return lane;
}

// An unused lane of a width-4 record: its distance is NaN, which fails every test.
LaneSource unusedLane(uint32_t id) {
    LaneSource lane{};
    float* f = lane.value;
    f[kLeafNx] = f[kLeafNy] = f[kLeafNz] = std::nanf("");
    f[kLeafDet] = 1;
    setBits(f[kLeafAxes], kLeafUIsY);
    setBits(f[kLeafId], id);
    return lane;
}

// Lane i of a record of the given width starting at record, for a leaf with the given box. A
// flat triangle whose coordinate lies outside the box can have no hit accepted in this leaf:
// its lane gets a NaN normal here (its distance is NaN, which fails every test), so that the
// query need not compare that coordinate with the box each time.
void copyLane(float* record, uint32_t width, uint32_t i, const LaneSource& lane, const Box& box) {
    for (uint32_t field = 0; field < kLeafFieldCount; ++field) record[field * width + i] = lane.value[field];
    uint32_t axes;
    std::memcpy(&axes, &lane.value[kLeafAxes], sizeof axes);
    for (int a = 0; a < 3; ++a) {
        if ((axes & (kLeafFlatX << a)) == 0) continue;
        const float flat = lane.value[kLeafFlatCoordinate];
        if (!(box.min[a] <= flat && flat <= box.max[a])) {
            record[kLeafNx * width + i] = record[kLeafNy * width + i] = record[kLeafNz * width + i] = std::nanf("");
        }
    }
}

}  // namespace

void SPTree::beginLeafCells(size_t leaves, size_t blocks) {
    leafTailWidth[1] = narrowLeafRecords ? 1 : 4;
    leafTailWidth[2] = narrowLeafRecords ? 2 : 4;
    leafCells.clear();
    leafBlocks.clear();
    leafCells.reserve(leaves);
    // blocks: room in four-triangle records, each four lines
    leafBlocks.reserve(blocks * 4);
    laneSources.resize(size_t(triangleCount));
    for (int i = 0; i < triangleCount; ++i) laneSources[size_t(i)] = laneSource(triangleBlock[i], uint32_t(i));
}

size_t SPTree::beginLeafCellsForBuiltTree() {
    // Room for every leaf and line at once, from the build's own counts (an upper bound on the
    // records: a leaf's list fills its last record only partly), so nothing regrows.
    const size_t nodes = size_t(nodeTotal);
    const size_t leaves = nodes - (nodes - 1) / size_t(childCount > 0 ? childCount : 1);
    beginLeafCells(leaves, size_t(referenceTotal) / 4 + leaves);
    return nodes;
}

void SPTree::finishLeafCells() {
    std::vector<LaneSource>().swap(laneSources);
}

void SPTree::addLeafChunks(const TreeNode& leaf, const LeafCell& cell) {
    // Every point involved lies in the cell's box (hit points must, to be accepted), so the
    // box's largest coordinate bounds the size of the rounding errors.
    const Box& box = cell.box;
    float extent = 0;
    for (int a = 0; a < 3; ++a) extent = std::max(extent, std::max(std::fabs(box.min[a]), std::fabs(box.max[a])));
    const float epsilon = 1.0f / 8388608.0f;  // 2^-23
    const uint32_t chunkCount = (cell.count + kTrianglesPerChunk - 1) / kTrianglesPerChunk;
    for (uint32_t first = 0; first < chunkCount; first += 4) {
        LeafChunkGroup group{};
        for (uint32_t c = first; c < std::min(chunkCount, first + 4); ++c) {
            Vec3 low(INFINITY, INFINITY, INFINITY), high(-INFINITY, -INFINITY, -INFINITY);
            float margin = 0;
            const uint32_t end = std::min(cell.count, (c + 1) * kTrianglesPerChunk);
            for (uint32_t i = c * kTrianglesPerChunk; i < end; ++i) {
                const Triangle& triangle = *leaf.triangles->items[i];
                float longest = 0, shortest = INFINITY;
                for (int k = 0; k < 3; ++k) {
                    const Vec3& v = triangle.vertex[k];
                    for (int a = 0; a < 3; ++a) {
                        low[a] = std::min(low[a], v[a]);
                        high[a] = std::max(high[a], v[a]);
                    }
                    const float edge = length(triangle.vertex[(k + 1) % 3] - v);
                    longest = std::max(longest, edge);
                    shortest = std::min(shortest, edge);
                }
                // An accepted point lies within a few units of rounding, relative to the
                // coordinates involved, of its triangle; beyond the short edge of a sliver by up
                // to the edge ratio times that. Generously: 64 of them.
                const float bound = 64 * epsilon * (3 * extent + longest) * (1 + longest / shortest);
                margin = std::max(margin, std::isfinite(bound) ? bound : INFINITY);
            }
            const uint32_t lane = c % 4;
            group.minX[lane] = low.x - margin;
            group.minY[lane] = low.y - margin;
            group.minZ[lane] = low.z - margin;
            group.maxX[lane] = high.x + margin;
            group.maxY[lane] = high.y + margin;
            group.maxZ[lane] = high.z + margin;
        }
        const size_t at = leafBlocks.size();
        leafBlocks.resize(at + kLinesPerChunkGroup);
        std::memset(leafBlocks[at].word, 0, kLinesPerChunkGroup * sizeof(LeafBlock));
        std::memcpy(leafBlocks[at].word, &group, sizeof group);
    }
}

uint32_t SPTree::addLeafCell(const TreeNode& leaf) { return addLeafCell(leaf, leaf.box); }

uint32_t SPTree::addLeafCell(const TreeNode& leaf, const Box& cellBox) {
    static_assert(sizeof(LeafChunkGroup) <= kLinesPerChunkGroup * sizeof(LeafBlock), "a chunk group fits its lines");
    LeafCell cell;
    cell.box = cellBox;
    cell.firstBlock = uint32_t(leafBlocks.size());
    cell.count = leaf.triangles != nullptr ? uint32_t(leaf.triangles->length) : 0;
    if (cell.count > kTrianglesPerChunk) addLeafChunks(leaf, cell);
    Triangle* const* items = cell.count > 0 ? leaf.triangles->items : nullptr;
    // Whole records of four, then the rest in one record of width 1, 2 or 4.
    const uint32_t rest = cell.count % 4;
    const uint32_t tailWidth = leafTailWidth[rest];
    const size_t at = leafBlocks.size();
    leafBlocks.resize(at + (cell.count - rest) + tailWidth);  // width W: W lines
    float* out = leafBlocks[at].word;
    uint32_t i = 0;
    for (; i + 4 <= cell.count; i += 4, out += 4 * kLeafFieldCount) {
        for (uint32_t lane = 0; lane < 4; ++lane) copyLane(out, 4, lane, laneSources[triangleId(items[i + lane])], cellBox);
    }
    if (tailWidth != 0) {
        static const LaneSource unused = unusedLane(uint32_t(triangleCount));
        for (uint32_t lane = 0; lane < tailWidth; ++lane) {
            copyLane(out, tailWidth, lane, i + lane < cell.count ? laneSources[triangleId(items[i + lane])] : unused, cellBox);
        }
    }
    leafCells.push_back(AlignedLeafCell{cell});
    return uint32_t(leafCells.size() - 1);
}

// ---------------------------------------------------------------------------------------------
// Statistics

TreeStats SPTree::stats() const {
    TreeStats s;
    if (root == nullptr) return s;
    int64_t listed = 0;
    int64_t bytes = int64_t(sizeof(Triangle) + sizeof(Triangle*)) * triangleCount;
    struct Item { const TreeNode* node; int depth; };
    std::vector<Item> pending{{root, 0}};
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        const TreeNode* node = item.node;
        ++s.nodes;
        bytes += int64_t(sizeof(TreeNode));
        if (node->childCount > 2) bytes += int64_t(sizeof(TreeNode*)) * node->childCount;  // own block
        if (node->triangles != nullptr) {
            bytes += int64_t(sizeof(PtrList<Triangle>)) +
                     int64_t(sizeof(Triangle*)) * node->triangles->capacity;
        }
        if (node->isLeaf()) {
            ++s.leaves;
            if (item.depth > s.maxDepth) s.maxDepth = item.depth;
            if (node->triangles != nullptr) listed += node->triangles->length;
            continue;
        }
        for (int i = 0; i < node->childCount; ++i) {
            if (node->children[i] != nullptr) pending.push_back({node->children[i], item.depth + 1});
        }
    }
    bytes += int64_t(leafCells.size() * sizeof(AlignedLeafCell) + leafBlocks.size() * sizeof(LeafBlock));
    s.averageTrianglesPerLeaf = s.leaves > 0 ? double(listed) / double(s.leaves) : 0;
    s.bytes = bytes + nodeQueryBytes;
    return s;
}
