// Triangle gathering, node tear-down, the overlap test and the leaf test shared by all trees.
#include "accel/sp_tree.h"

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

void SPTree::prepareLeafTriangles() {
    leafTriangles.assign(size_t(triangleCount), LeafTriangle{});
    mailboxes.assign(size_t(triangleCount), TriangleMailbox{});
    leafCells.clear();
    leafTriangleIds.clear();
    for (int i = 0; i < triangleCount; ++i) {
        const Triangle& triangle = triangleBlock[i];
        LeafTriangle& leaf = leafTriangles[size_t(i)];
        leaf.normal = triangle.normal;
        leaf.v0 = triangle.vertex[0];
        // Project along the dominant normal axis: the projected area is largest there, and the
        // barycentric ratios of a parallel projection are those of the triangle itself.
        const float ax = std::fabs(triangle.normal.x), ay = std::fabs(triangle.normal.y),
                    az = std::fabs(triangle.normal.z);
        int dominant = 2;
        if (ax >= ay && ax >= az) dominant = 0;
        else if (ay >= az) dominant = 1;
        const int u = (dominant + 1) % 3, v = (dominant + 2) % 3;
        const Vec3& a = triangle.vertex[0];
        const Vec3& b = triangle.vertex[1];
        const Vec3& c = triangle.vertex[2];
        leaf.u = uint8_t(u);
        leaf.v = uint8_t(v);
        leaf.cu = c[u];
        leaf.cv = c[v];
        leaf.e0u = a[u] - c[u];
        leaf.e0v = a[v] - c[v];
        leaf.e1u = b[u] - c[u];
        leaf.e1v = b[v] - c[v];
        leaf.det = leaf.e0u * leaf.e1v - leaf.e0v * leaf.e1u;
        leaf.flatAxis = 3;
        leaf.flatCoordinate = 0;
        for (uint8_t axis = 0; axis < 3; ++axis) {
            if (a[axis] == b[axis] && a[axis] == c[axis]) {
                leaf.flatAxis = axis;
                leaf.flatCoordinate = a[axis];
                break;
            }
        }
    }
}

uint32_t SPTree::addLeafCell(const TreeNode& leaf) {
    LeafCell cell;
    cell.box = leaf.box;
    cell.first = uint32_t(leafTriangleIds.size());
    cell.count = leaf.triangles != nullptr ? uint32_t(leaf.triangles->length) : 0;
    for (uint32_t i = 0; i < cell.count; ++i) {
        leafTriangleIds.push_back(triangleId(leaf.triangles->items[i]));
    }
    leafCells.push_back(cell);
    return uint32_t(leafCells.size() - 1);
}

bool SPTree::leafIntersect(const LeafCell& leaf, const Ray& ray, Vec3& point, Vec3& normal,
                           Material*& material) {
    const Vec3 o = ray.origin, d = ray.direction;
    const Box box = leaf.box;
    const int64_t rayId = currentRayId;
    float best = 1e10f;
    int64_t hit = -1;
    float w0Hit = 0, w1Hit = 0, w2Hit = 0;
    const uint32_t* ids = leafTriangleIds.data() + leaf.first;
    const LeafTriangle* records = leafTriangles.data();
    TriangleMailbox* boxes = mailboxes.data();
    for (uint32_t i = 0; i < leaf.count; ++i) {
        const uint32_t id = ids[i];
        const LeafTriangle& tri = records[id];
        TriangleMailbox& mailbox = boxes[id];

        // Plane distance, once per ray (the mailbox); everything after is repeated per leaf.
        float t;
        if (mailbox.stamp == rayId) {
            t = mailbox.t;
        } else {
            mailbox.stamp = rayId;
            const Vec3 n = tri.normal;
            t = -(n.x * (o.x - tri.v0.x) + n.y * (o.y - tri.v0.y) + n.z * (o.z - tri.v0.z)) /
                (n.x * d.x + n.y * d.y + n.z * d.z);
            mailbox.t = t;
        }
        // Distance and cell tests in one branch (bitwise ands, no short circuit): both must pass,
        // and one rarely taken branch mispredicts far less often than two.
        float p[3] = {o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
        // A triangle lying in a coordinate plane is hit exactly on that plane. Rounding of
        // o + t * d would otherwise push about half of its hits out of a cell whose face the
        // triangle lies on (the floor on the scene box's bottom face, a flat mesh on a split
        // plane), and no cell would accept them.
        if (tri.flatAxis < 3) p[tri.flatAxis] = tri.flatCoordinate;
        const bool candidate = (0 < t) & (t < best) &  // also rejects NaN
                               (box.min.x <= p[0]) & (p[0] <= box.max.x) &
                               (box.min.y <= p[1]) & (p[1] <= box.max.y) &
                               (box.min.z <= p[2]) & (p[2] <= box.max.z);
        if (!candidate) continue;  // the point must lie in this cell (closed), else a later one owns it

        // Barycentric coordinates, tested in the order w0, w1, w2 on closed ranges.
        const float qu = p[tri.u] - tri.cu, qv = p[tri.v] - tri.cv;
        const float w0 = (qu * tri.e1v - qv * tri.e1u) / tri.det;
        if (!(0 <= w0 && w0 <= 1)) continue;
        const float w1 = (tri.e0u * qv - tri.e0v * qu) / tri.det;
        if (!(0 <= w1 && w1 <= 1)) continue;
        const float w2 = 1 - w0 - w1;
        if (!(0 <= w2 && w2 <= 1)) continue;
        best = t;
        hit = id;
        w0Hit = w0;
        w1Hit = w1;
        w2Hit = w2;
    }
    if (hit < 0) return false;
    const Triangle& triangle = triangleBlock[hit];
    material = triangle.material;
    const Vec3 n = triangle.vertexNormal[0] * w0Hit + triangle.vertexNormal[1] * w1Hit +
                   triangle.vertexNormal[2] * w2Hit;
    normal = n / length(n);
    point = o + d * best;
    return true;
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
    bytes += int64_t(leafTriangles.capacity() * sizeof(LeafTriangle) +
                     mailboxes.capacity() * sizeof(TriangleMailbox) +
                     leafCells.capacity() * sizeof(LeafCell) +
                     leafTriangleIds.capacity() * sizeof(uint32_t));
    s.averageTrianglesPerLeaf = s.leaves > 0 ? double(listed) / double(s.leaves) : 0;
    s.bytes = bytes + nodeQueryBytes;
    return s;
}
