// Triangle gathering, the overlap test, the build bookkeeping and the leaf cells shared by all trees.
#include "accel/sp_tree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

#include "accel/huge_pages.h"
#include "accel/node_memory.h"
#include "app/console.h"
#include "scene/mesh.h"

// ---------------------------------------------------------------------------------------------
// SPTree

void SPTree::intersectBatch(const Ray* rays, size_t count, RayAnswer* answers, QueryContext& context) const {
    for (size_t i = 0; i < count; ++i) {
        RayAnswer& answer = answers[i];
        const int32_t before = context.intersectionTestCount;
        answer.hit = intersect(rays[i], answer.point, answer.normal, answer.material, context);
        answer.tests = context.intersectionTestCount - before;
    }
}

SPTree::SPTree() : nodeMemory_(new NodeMemory) {}

SPTree::~SPTree() {
    nodeMemory_->freeNode(root);
    root = nullptr;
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

    root = nodeMemory_->makeNode(childCount, triangleCount);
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
    // Every point involved lies in the leaf's box (hit points must, to be accepted), so the
    // box's largest coordinate bounds the size of the rounding errors.
    const Box& box = leaf.box;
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

uint32_t SPTree::addLeafCell(const TreeNode& leaf) {
    static_assert(sizeof(LeafChunkGroup) <= kLinesPerChunkGroup * sizeof(LeafBlock), "a chunk group fits its lines");
    LeafCell cell;
    cell.box = leaf.box;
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
        for (uint32_t lane = 0; lane < 4; ++lane) copyLane(out, 4, lane, laneSources[triangleId(items[i + lane])], leaf.box);
    }
    if (tailWidth != 0) {
        static const LaneSource unused = unusedLane(uint32_t(triangleCount));
        for (uint32_t lane = 0; lane < tailWidth; ++lane) {
            copyLane(out, tailWidth, lane, i + lane < cell.count ? laneSources[triangleId(items[i + lane])] : unused, leaf.box);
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
