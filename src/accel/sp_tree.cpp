// Triangle gathering, the overlap test, the build bookkeeping and the leaf cells shared by all trees.
#include "accel/sp_tree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "accel/huge_pages.h"
#include "accel/leaf_stream.h"
#include "accel/node_memory.h"
#include "core/console.h"
#include "core/memory_available.h"
#include "scene/mesh.h"

// ---------------------------------------------------------------------------------------------
// SPTree

namespace {

// glibc returns a free block to the system by itself only at the top of the heap; the pages of
// a large tree's nodes and lists in the middle stay resident until malloc_trim hands back every
// whole free page. Elsewhere (and under AddressSanitizer's own allocator) nothing happens.
void returnFreeHeapPages() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    malloc_trim(0);
#endif
}

}  // namespace

void SPTree::intersectBatch(const Ray* rays, size_t count, RayAnswer* answers, QueryContext& context) const {
    for (size_t i = 0; i < count; ++i) {
        RayAnswer& answer = answers[i];
        const int32_t before = context.intersectionTestCount;
        const int32_t visitsBefore = context.nodeVisitCount;
        const int32_t boxesBefore = context.boxTestCount;
        answer.hit = intersect(rays[i], answer.point, answer.normal, answer.material, context);
        answer.tests = context.intersectionTestCount - before;
        answer.nodeVisits = context.nodeVisitCount - visitsBefore;
        answer.boxTests = context.boxTestCount - boxesBefore;
        if (answer.hit) {
            answer.distance = context.hitDistance;
            answer.triangle = context.hitTriangle;
        }
    }
}

void SPTree::nearestHitBatch(const Ray* rays, const float* tMax, size_t count, RayAnswer* answers,
                             QueryContext& context) const {
    for (size_t i = 0; i < count; ++i) {
        RayAnswer& answer = answers[i];
        const int32_t before = context.intersectionTestCount;
        const int32_t visitsBefore = context.nodeVisitCount;
        const int32_t boxesBefore = context.boxTestCount;
        answer.hit = nearestHit(rays[i], tMax[i], context);
        answer.tests = context.intersectionTestCount - before;
        answer.nodeVisits = context.nodeVisitCount - visitsBefore;
        answer.boxTests = context.boxTestCount - boxesBefore;
        if (answer.hit) {
            answer.distance = context.hitDistance;
            answer.triangle = uint32_t(context.hitTriangle);
        }
    }
}

float occlusionSearchDistance(const Ray& ray, float reachSquared) {
    // The hit point's coordinates are rounded at the size of the origin's: an absolute margin
    // far above that, and a relative one.
    const Vec3& o = ray.origin;
    const float size = std::max(std::fabs(o.x), std::max(std::fabs(o.y), std::fabs(o.z)));
    const float t = (std::sqrt(reachSquared) * 1.001f + 1e-5f * (1 + size)) / std::sqrt(dot(ray.direction, ray.direction));
    return t < 1e10f ? t : 1e10f;   // NaN too
}

bool SPTree::occluded(const Ray& ray, float reachSquared, QueryContext& context) const {
    Vec3 point, normal;
    Material* material = nullptr;
    if (!intersect(ray, point, normal, material, context)) return false;
    const Vec3 way = point - ray.origin;
    return !(reachSquared < dot(way, way));
}

bool SPTree::nearestHit(const Ray& ray, float tMax, QueryContext& context) const {
    const float keptDistance = context.hitDistance;
    const int32_t keptTriangle = context.hitTriangle;
    Vec3 point, normal;
    Material* material = nullptr;
    if (intersect(ray, point, normal, material, context) && context.hitDistance <= tMax) return true;
    context.hitDistance = keptDistance;
    context.hitTriangle = keptTriangle;
    return false;
}

SPTree::SPTree(const TreeOptions& options_)
    : maxDepth(options_.maxDepth), leafSize(options_.leafSize), options(options_), leafStream(new LeafStream),
      nodeMemory_(new NodeMemory) {}

SPTree::~SPTree() {
    // What the tree holds, from the counts its build kept (list slots to spare not included).
    const int64_t heldBytes = nodeTotal * int64_t(sizeof(TreeNode)) +
                              referenceTotal * int64_t(sizeof(Triangle*)) +
                              int64_t(triangleCount) * int64_t(sizeof(Triangle) + sizeof(Triangle*)) +
                              leafStream->bytes() + nodeQueryBytes;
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

    // A large tree: the leaf stream, the node slabs and the lent list slots go now too (the
    // subclass's own arrays went before this body ran), so that every page the tree held is free
    // to return.
    if (heldBytes > options.returnMemoryBytes) {
        leafStream.reset();
        nodeMemory_.reset();
        returnFreeHeapPages();
    }
}

void SPTree::gatherTriangles() {
    // Count
    triangleCount = 0;
    if (meshes != nullptr) {
        for (Mesh* mesh : *meshes) triangleCount += mesh->triangleCount;
    }

    // The budget first: a tree that does not fit in memory is refused before its records are made.
    setBudget();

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

Triangle** SPTree::lendListSlots(int count) { return nodeMemory_->lendSlots(count); }

long SPTree::clockMilliseconds() {
    return long(clock() / (CLOCKS_PER_SEC / 1000));
}

void SPTree::noteBuildTime(long startMs, long endMs) { buildSeconds = float((endMs - startMs) / 1000.0); }

void SPTree::setBudget() {
    const int64_t n = triangleCount;
    const int64_t perTriangle = std::max<int64_t>(0, options.nodesPerTriangle);
    nodeBudget_ = std::max(options.nodeLimit, std::min(TreeOptions::kMostBudgetNodes, perTriangle * n));
    referenceBudget_ = std::max(options.referenceLimit,
                                std::min(TreeOptions::kMostBudgetReferences, options.referencesPerTriangle * n));
    fitBudgetToMemory();
}

int64_t treeBytesAtBudget(const TreeMemoryFigures& figures, int64_t triangles, int64_t nodeBudget,
                          int64_t referenceBudget) {
    return triangles * figures.perTriangle + nodeBudget * figures.perNode +
           std::max(referenceBudget, triangles) * figures.perReference;
}

void SPTree::fitBudgetToMemory() {
    // The part no budget changes: every triangle's records, the root and its list of them all.
    const int64_t n = triangleCount;
    const TreeMemoryFigures& f = memoryFigures;
    const int64_t base = treeBytesAtBudget(f, n, 1, n);
    const int64_t whole = treeBytesAtBudget(f, n, nodeBudget_, referenceBudget_);
    const int64_t available = availableMemoryBytes();
    if (whole <= available) return;
    if (base > available) {
        throw MemoryShortfall(memoryShortfallText(
            "build the " + std::string(label) + " over " + groupedCount(n) + " triangles", whole, available));
    }
    // The growth beyond the base, scaled down to half the room left (nodes and references alike):
    // the other half is for what the estimate leaves out, the allocator's slack and lists
    // grown past their length among them.
    const double share = 0.5 * double(available - base) / double(whole - base);
    nodeBudget_ = 1 + int64_t(share * double(nodeBudget_ - 1));
    referenceBudget_ = n + int64_t(share * double(std::max<int64_t>(0, referenceBudget_ - n)));
}

void SPTree::reportLimit() {
    if (limitReached) return;
    limitReached = true;
    console() << "Tree construction stopped splitting at its size limit (" << nodeBudget_
              << " nodes, " << referenceBudget_
              << " triangle references); the remaining nodes stay leaves." << std::endl;
}

// ---------------------------------------------------------------------------------------------
// Leaf stream

void SPTree::beginLeafCells(size_t leaves, size_t records, bool indexed) {
    leafStream->begin(triangleBlock, triangleCount, leaves, records, options, indexed);
}

size_t SPTree::beginLeafCellsForBuiltTree(bool indexed) {
    // Room for every leaf and line at once, from the build's own counts (an upper bound on the
    // records: a leaf's list fills its last record only partly), so nothing regrows.
    const size_t nodes = size_t(nodeTotal);
    const size_t leaves = nodes - (nodes - 1) / size_t(childCount > 0 ? childCount : 1);
    // Cells, four lines to a record and a query node per node (16 bytes, boxes included): the
    // query form is refused before any of it is made when it does not fit.
    requireMemory("make the query form of the " + std::string(label) + " over " + groupedCount(triangleCount) +
                      " triangles",
                  int64_t(leaves) * 32 + (int64_t(referenceTotal) / 4 + int64_t(leaves)) * 4 * 64 +
                      int64_t(nodes) * 16);
    beginLeafCells(leaves, size_t(referenceTotal) / 4 + leaves, indexed);
    return nodes;
}

uint32_t SPTree::addLeafCell(const TreeNode& leaf) { return leafStream->addCell(leaf, triangleBlock); }

uint32_t SPTree::addLeafCell(const TreeNode& leaf, const Box& cellBox) {
    return leafStream->addCell(leaf, triangleBlock, cellBox);
}

void SPTree::finishLeafCells() { leafStream->finish(); }

// ---------------------------------------------------------------------------------------------
// Statistics and node boxes

namespace {

void visitNodeBoxes(const TreeNode* node, int depth, float deepest, const std::function<void(const Box&)>& visit) {
    if (node == nullptr || deepest < float(depth)) return;
    if (!node->isLeaf()) {
        for (int i = 0; i < node->childCount; ++i) visitNodeBoxes(node->children[i], depth + 1, deepest, visit);
    }
    visit(node->box);
}

}  // namespace

double surfaceArea(const Box& box) {
    const double x = double(box.max.x) - double(box.min.x);
    const double y = double(box.max.y) - double(box.min.y);
    const double z = double(box.max.z) - double(box.min.z);
    if (!(x >= 0 && y >= 0 && z >= 0)) return 0;
    return 2 * (x * y + y * z + z * x);
}

SahCost SPTree::surfaceAreaCost() const {
    SahCost sah;
    if (root == nullptr) return sah;
    const double rootArea = surfaceArea(root->box);
    if (!(rootArea > 0)) return sah;
    std::vector<const TreeNode*> pending{root};
    while (!pending.empty()) {
        const TreeNode* node = pending.back();
        pending.pop_back();
        const double share = surfaceArea(node->box) / rootArea;
        sah.expectedVisits += share;
        if (node->isLeaf()) {
            if (node->triangles != nullptr) sah.expectedTests += share * node->triangles->length;
            continue;
        }
        for (int i = 0; i < node->childCount; ++i) {
            if (node->children[i] != nullptr) pending.push_back(node->children[i]);
        }
    }
    return sah;
}

void SPTree::forEachNodeBox(float deepest, const std::function<void(const Box&)>& visit) const {
    visitNodeBoxes(root, 0, deepest, visit);
}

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
    bytes += leafStream->bytes();
    s.averageTrianglesPerLeaf = s.leaves > 0 ? double(listed) / double(s.leaves) : 0;
    s.bytes = bytes + nodeQueryBytes;
    return s;
}
