// Triangle gathering, node tear-down, the overlap test and the leaf test shared by all trees.
#include "accel/sp_tree.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/console.h"
#include "scene/mesh.h"

// ---------------------------------------------------------------------------------------------
// TreeNode

TreeNode::TreeNode(int childCount, int capacity)
    : triangles(new PtrList<Triangle>(capacity)), children(nullptr), childCount(childCount) {
    children = new TreeNode*[childCount > 0 ? childCount : 1]();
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
    delete[] children;
    children = nullptr;
    if (triangles != nullptr) {
        triangles->length = 0;
        delete triangles;
        triangles = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// SPTree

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

int64_t SPTree::nodeLimit = SPTree::kMaxNodes;
bool SPTree::skipMissedChunks = true;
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

bool SPTree::mayAddNodes(int64_t count) {
    if (nodeTotal + count <= nodeLimit) return true;
    reportLimit();
    return false;
}

bool SPTree::mayReplaceReferences(int64_t removed, int64_t added) {
    if (referenceTotal - removed + added <= referenceLimit) return true;
    reportLimit();
    return false;
}

void SPTree::commitSplit(int64_t addedNodes, int64_t removedRefs, int64_t addedRefs) {
    nodeTotal += addedNodes;
    referenceTotal += addedRefs - removedRefs;
}

// ---------------------------------------------------------------------------------------------
// Query form

void SPTree::prepareLeafCells() {
    mailboxes.assign(size_t(triangleCount) + 1, TriangleMailbox{});
    leafCells.clear();
    leafBlocks.clear();
    leafChunkGroups.clear();
}

namespace {

// Fills one lane of a leaf block from a Triangle record.
void fillLane(LeafBlock& block, int lane, const Triangle& triangle, uint32_t id) {
    const Vec3& a = triangle.vertex[0];
    const Vec3& b = triangle.vertex[1];
    const Vec3& c = triangle.vertex[2];
    block.nx[lane] = triangle.normal.x;
    block.ny[lane] = triangle.normal.y;
    block.nz[lane] = triangle.normal.z;
    block.v0x[lane] = a.x;
    block.v0y[lane] = a.y;
    block.v0z[lane] = a.z;
    // Project along the dominant normal axis: the projected area is largest there, and the
    // barycentric ratios of a parallel projection are those of the triangle itself.
    const float ax = std::fabs(triangle.normal.x), ay = std::fabs(triangle.normal.y),
                az = std::fabs(triangle.normal.z);
    int dominant = 2;
    if (ax >= ay && ax >= az) dominant = 0;
    else if (ay >= az) dominant = 1;
    const int u = (dominant + 1) % 3, v = (dominant + 2) % 3;
    block.u[lane] = u;
    block.v[lane] = v;
    block.cu[lane] = c[u];
    block.cv[lane] = c[v];
    block.e0u[lane] = a[u] - c[u];
    block.e0v[lane] = a[v] - c[v];
    block.e1u[lane] = b[u] - c[u];
    block.e1v[lane] = b[v] - c[v];
    block.det[lane] = block.e0u[lane] * block.e1v[lane] - block.e0v[lane] * block.e1u[lane];
    block.flatAxis[lane] = 3;
    block.flatCoordinate[lane] = 0;
    for (int axis = 0; axis < 3; ++axis) {
        if (a[axis] == b[axis] && a[axis] == c[axis]) {
            block.flatAxis[lane] = axis;
            block.flatCoordinate[lane] = a[axis];
            break;
        }
    }
    block.id[lane] = id;
}

// An unused lane: its distance is NaN, which fails every test.
void fillUnusedLane(LeafBlock& block, int lane, uint32_t spareId) {
    const float notANumber = std::nanf("");
    block.nx[lane] = block.ny[lane] = block.nz[lane] = notANumber;
    block.v0x[lane] = block.v0y[lane] = block.v0z[lane] = 0;
    block.cu[lane] = block.cv[lane] = 0;
    block.e0u[lane] = block.e0v[lane] = block.e1u[lane] = block.e1v[lane] = 0;
    block.det[lane] = 1;
    block.u[lane] = 1;
    block.v[lane] = 2;
    block.flatAxis[lane] = 3;
    block.flatCoordinate[lane] = 0;
    block.id[lane] = spareId;
}

}  // namespace

void SPTree::addLeafChunks(const TreeNode& leaf, LeafCell& cell) {
    // Every point involved lies in the leaf's box (hit points must, to be accepted), so the
    // box's largest coordinate bounds the size of the rounding errors.
    const Box& box = leaf.box;
    float extent = 0;
    for (int a = 0; a < 3; ++a) extent = std::max(extent, std::max(std::fabs(box.min[a]), std::fabs(box.max[a])));
    const float epsilon = 1.0f / 8388608.0f;  // 2^-23
    cell.firstChunkGroup = uint32_t(leafChunkGroups.size());
    cell.chunkCount = (cell.count + kTrianglesPerChunk - 1) / kTrianglesPerChunk;
    leafChunkGroups.resize(leafChunkGroups.size() + (cell.chunkCount + 3) / 4);
    for (uint32_t c = 0; c < cell.chunkCount; ++c) {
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
            // An accepted point lies within a few units of rounding, relative to the coordinates
            // involved, of its triangle; beyond the short edge of a sliver by up to the edge
            // ratio times that. Generously: 64 of them.
            const float bound = 64 * epsilon * (3 * extent + longest) * (1 + longest / shortest);
            margin = std::max(margin, std::isfinite(bound) ? bound : INFINITY);
        }
        LeafChunkGroup& group = leafChunkGroups[cell.firstChunkGroup + c / 4];
        const uint32_t lane = c % 4;
        group.minX[lane] = low.x - margin;
        group.minY[lane] = low.y - margin;
        group.minZ[lane] = low.z - margin;
        group.maxX[lane] = high.x + margin;
        group.maxY[lane] = high.y + margin;
        group.maxZ[lane] = high.z + margin;
    }
}

uint32_t SPTree::addLeafCell(const TreeNode& leaf) {
    LeafCell cell;
    cell.box = leaf.box;
    cell.firstBlock = uint32_t(leafBlocks.size());
    cell.count = leaf.triangles != nullptr ? uint32_t(leaf.triangles->length) : 0;
    for (uint32_t first = 0; first < cell.count; first += 4) {
        LeafBlock block;
        for (uint32_t lane = 0; lane < 4; ++lane) {
            if (first + lane < cell.count) {
                const uint32_t id = triangleId(leaf.triangles->items[first + lane]);
                fillLane(block, int(lane), triangleBlock[id], id);
            } else {
                fillUnusedLane(block, int(lane), uint32_t(triangleCount));
            }
        }
        leafBlocks.push_back(block);
    }
    if (cell.count > kTrianglesPerChunk) addLeafChunks(leaf, cell);
    leafCells.push_back(cell);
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
        bytes += int64_t(sizeof(TreeNode)) + int64_t(sizeof(TreeNode*)) * node->childCount;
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
    bytes += int64_t(mailboxes.capacity() * sizeof(TriangleMailbox) +
                     leafCells.capacity() * sizeof(LeafCell) + leafBlocks.capacity() * sizeof(LeafBlock) +
                     leafChunkGroups.capacity() * sizeof(LeafChunkGroup));
    s.averageTrianglesPerLeaf = s.leaves > 0 ? double(listed) / double(s.leaves) : 0;
    s.bytes = bytes + nodeQueryBytes;
    return s;
}
