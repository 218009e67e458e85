// Hand-made scenes for the tree tests: meshes whose world triangles are given exactly, loaded
// through a real mesh file in a temporary directory, and a brute-force nearest hit over every
// triangle of a tree to check the trees against.
#pragma once

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <memory>

#include "accel/kd_tree.h"
#include "accel/median_split_tree.h"
#include "accel/tree_kinds.h"
#include "accel/oc_tree.h"
#include "core/console.h"
#include "scene/mesh.h"
#include "scene/scene.h"

using TriangleCorners = std::array<Vec3, 3>;

class TreeScene {
public:
    Scene scene;

    TreeScene() {
        char pattern[] = "/tmp/tolvanne-trees-XXXXXX";
        directory_ = mkdtemp(pattern);
        directory_ += "/";
        scene.objects = new PtrList<Mesh>(256);
        scene.lights = nullptr;
        setConsole(&console_);
    }

    ~TreeScene() {
        setConsole(nullptr);
        delete scene.tree;
        for (Mesh* mesh : *scene.objects) delete mesh;
        delete scene.objects;
        for (const std::string& file : files_) std::remove(file.c_str());
        rmdir(directory_.c_str());
    }

    TreeScene(const TreeScene&) = delete;
    TreeScene& operator=(const TreeScene&) = delete;

    // A mesh whose own-frame corners are exactly `triangles` (each corner's normal the face
    // normal unless `normals` gives three per triangle), placed at position with rotation.
    Mesh* addMesh(const std::vector<TriangleCorners>& triangles, Vec3 position = Vec3(),
                  Vec3 rotation = Vec3(), const std::vector<TriangleCorners>& normals = {}) {
        const std::string file = writeMeshFile(triangles.size());
        Mesh* mesh = new Mesh(file, 1, directory_);
        for (size_t t = 0; t < triangles.size(); ++t) {
            const TriangleCorners& c = triangles[t];
            const Vec3 face = normalize(cross(c[1] - c[0], c[2] - c[0]));
            for (int k = 0; k < 3; ++k) {
                mesh->vertices[3 * t + k] = c[k];
                mesh->normals[3 * t + k] = normals.empty() ? face : normals[t][k];
            }
        }
        mesh->transform.position = position;
        mesh->transform.rotation = rotation;
        mesh->updateTransform();
        mesh->updateBox();
        scene.objects->push(mesh);
        updateSceneBounds(scene);
        return mesh;
    }

    // One of the shipped meshes, as the side panel adds it.
    Mesh* addDataMesh(const char* fileName, int normalSign) {
        Mesh* mesh = new Mesh(fileName, normalSign, TOLVANNE_DATA_DIR);
        scene.objects->push(mesh);
        updateSceneBounds(scene);
        return mesh;
    }

    // The default scene's two meshes: the bunny and the reflective floor right under it.
    void addDefaultMeshes() {
        Mesh* bunny = addDataMesh("bunny.txt", 1);
        Mesh* plane = addDataMesh("plane.txt", 1);
        plane->material->reflectivity = 0.5f;
        plane->transform.position = Vec3(0, bunny->box.min.y, 0);
        plane->updateTransform();
        plane->updateBox();
        updateSceneBounds(scene);
    }

    std::string consoleText() const { return console_.str(); }
    void clearConsole() { console_.str(""); }

private:
    std::string directory_;
    std::vector<std::string> files_;
    std::ostringstream console_;

    // A valid mesh file with n triangles; the corners are replaced after loading.
    std::string writeMeshFile(size_t n) {
        const std::string name = "mesh" + std::to_string(files_.size()) + ".txt";
        std::FILE* file = std::fopen((directory_ + name).c_str(), "w");
        std::fprintf(file, "3\n0 0 0\n1 0 0\n0 1 0\n%zu\n", n);
        for (size_t i = 0; i < n; ++i) std::fputs("0 1 2 0\n", file);
        std::fclose(file);
        files_.push_back(directory_ + name);
        return name;
    }
};

// The nearest hit over every Triangle record of a tree, in double precision, with the same
// closed ranges as the leaf test but no cells: the answer the trees must reproduce.
struct BruteHit {
    bool hit = false;
    double t = 0;
    Vec3 point;
    Vec3 normal;
    Material* material = nullptr;
    int triangle = -1;
};

inline BruteHit bruteForceHit(const SPTree& tree, const Ray& ray) {
    BruteHit best;
    best.t = 1e10;
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    for (int i = 0; i < tree.triangleCount; ++i) {
        const Triangle& tri = *tree.allTriangles[i];
        double v[3][3];
        for (int k = 0; k < 3; ++k) {
            for (int a = 0; a < 3; ++a) v[k][a] = tri.vertex[k][a];
        }
        const double e1[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
        const double e2[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double denominator = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
        if (denominator == 0) continue;
        const double t = -(n[0] * (o[0] - v[0][0]) + n[1] * (o[1] - v[0][1]) + n[2] * (o[2] - v[0][2])) /
                         denominator;
        if (!(t > 0 && t < best.t)) continue;
        const double p[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
        // Barycentric coordinates from sub-triangle areas along the normal.
        const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        double w[3];
        for (int k = 0; k < 3; ++k) {
            const double* a = v[(k + 1) % 3];
            const double* b = v[(k + 2) % 3];
            const double ea[3] = {a[0] - p[0], a[1] - p[1], a[2] - p[2]};
            const double eb[3] = {b[0] - p[0], b[1] - p[1], b[2] - p[2]};
            const double c[3] = {ea[1] * eb[2] - ea[2] * eb[1], ea[2] * eb[0] - ea[0] * eb[2],
                                 ea[0] * eb[1] - ea[1] * eb[0]};
            w[k] = (c[0] * n[0] + c[1] * n[1] + c[2] * n[2]) / nn;
        }
        if (w[0] < 0 || w[1] < 0 || w[2] < 0) continue;
        best.hit = true;
        best.t = t;
        best.triangle = i;
        best.point = Vec3(float(p[0]), float(p[1]), float(p[2]));
        const Vec3 blended = tri.vertexNormal[0] * float(w[0]) + tri.vertexNormal[1] * float(w[1]) +
                             tri.vertexNormal[2] * float(w[2]);
        best.normal = normalize(blended);
        best.material = tri.material;
    }
    return best;
}

// Options with the given depth limit and threshold, the rest as given.
inline TreeOptions treeOptions(int maxDepth, int leafSize, TreeOptions options = TreeOptions()) {
    options.maxDepth = maxDepth;
    options.leafSize = leafSize;
    return options;
}

// A tree kind and its build parameters, for tests that run over several kinds.
struct TreeCase {
    const char* name;
    TreeKind kind;   // the BVH takes neither depth nor leaf size
    int maxDepth;
    int leafSize;
};

// The cases given, then one for every kind of the table of kinds that none of them builds, at
// the panel's start values (20, 50): a kind added to the table is checked without a case here.
template <size_t N>
std::vector<TreeCase> withEveryKind(const TreeCase (&cases)[N]) {
    std::vector<TreeCase> all(cases, cases + N);
    for (const TreeKindRow& row : treeKinds()) {
        bool listed = false;
        for (const TreeCase& c : cases) listed = listed || c.kind == row.kind;
        if (!listed) all.push_back({row.caption, row.kind, 20, 50});
    }
    return all;
}

// The scene's meshes as a tree of the case's kind and limits within the scene's bounds, the
// other options as given.
inline std::unique_ptr<SPTree> buildTree(const TreeCase& c, Scene& scene, const TreeOptions& options = TreeOptions()) {
    return makeTree(c.kind, treeOptions(c.maxDepth, c.leafSize, options), scene.objects, scene.bounds);
}

// One query's whole answer, with the tests it counted: for checking two ways of answering
// against each other bit for bit.
struct TreeAnswer {
    bool hit = false;
    Vec3 point, normal;
    Material* material = nullptr;
    int32_t tests = 0;
    int32_t nodeVisits = 0;          // compared where two answers come from the same tree's query
    int32_t boxTests = 0;
    float distance = 0;       // on a hit: the context's hitDistance and hitTriangle
    uint32_t triangle = 0;
};

inline TreeAnswer askTree(const SPTree& tree, const Ray& ray, QueryContext& context) {
    TreeAnswer answer;
    context.intersectionTestCount = 0;
    context.nodeVisitCount = 0;
    context.boxTestCount = 0;
    answer.hit = tree.intersect(ray, answer.point, answer.normal, answer.material, context);
    answer.tests = context.intersectionTestCount;
    answer.nodeVisits = context.nodeVisitCount;
    answer.boxTests = context.boxTestCount;
    context.intersectionTestCount = 0;
    context.nodeVisitCount = 0;
    context.boxTestCount = 0;
    if (answer.hit) {
        answer.distance = context.hitDistance;
        answer.triangle = context.hitTriangle;
    }
    return answer;
}

// A batch query's answer as a TreeAnswer.
inline TreeAnswer treeAnswerOf(const RayAnswer& answer) {
    TreeAnswer got;
    got.hit = answer.hit;
    got.point = answer.point;
    got.normal = answer.normal;
    got.material = answer.material;
    got.tests = answer.tests;
    got.nodeVisits = answer.nodeVisits;
    got.boxTests = answer.boxTests;
    got.distance = answer.distance;
    got.triangle = answer.triangle;
    return got;
}

inline TreeAnswer askTree(const SPTree& tree, const Ray& ray) {
    QueryContext context;
    return askTree(tree, ray, context);
}

inline bool sameBits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool sameAnswer(const TreeAnswer& a, const TreeAnswer& b) {
    if (a.hit != b.hit || a.tests != b.tests) return false;
    return !a.hit || (sameBits(a.point, b.point) && sameBits(a.normal, b.normal) && a.material == b.material &&
                      std::memcmp(&a.distance, &b.distance, sizeof a.distance) == 0 && a.triangle == b.triangle);
}

// A tree's shape, leaf by leaf in depth-first order: for checking two builds against each other.
inline void describeShape(const TreeNode* node, const SPTree& tree, std::string& out) {
    std::vector<const TreeNode*> pending{node};
    std::ostringstream text;
    text.precision(9);
    while (!pending.empty()) {
        const TreeNode* current = pending.back();
        pending.pop_back();
        text << "[" << current->box.min.x << "," << current->box.min.y << "," << current->box.min.z
             << ";" << current->box.max.x << "," << current->box.max.y << "," << current->box.max.z << "]";
        if (current->isLeaf()) {
            text << "{";
            for (int i = 0; i < current->triangles->length; ++i) {
                text << (current->triangles->items[i] - tree.allTriangles[0]) << " ";
            }
            text << "}";
            continue;
        }
        text << "s" << current->split << "(";
        for (int i = current->childCount - 1; i >= 0; --i) pending.push_back(current->children[i]);
    }
    out = text.str();
}

// Clusters of `perCluster` small triangles at the points of a 4 x 4 x 4 grid, so that leaves of
// that many triangles (and fewer, where a build splits a cluster) are common. Each cluster has a
// twin of its first triangle one hair further along z (nearly equal distances), and the scene
// has a zero-area triangle (NaN normal) and a sliver.
inline std::vector<TriangleCorners> clusterTriangles(int perCluster, std::mt19937& random) {
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
    std::vector<TriangleCorners> triangles;
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 4; ++y) {
            for (int z = 0; z < 4; ++z) {
                const Vec3 centre(float(x) * 2, float(y) * 2, float(z) * 2);
                for (int k = 0; k < perCluster; ++k) {
                    const Vec3 a = centre + Vec3(jitter(random), jitter(random), jitter(random));
                    triangles.push_back({a, a + Vec3(0.4f, jitter(random) * 0.2f, 0.1f),
                                         a + Vec3(jitter(random) * 0.2f, 0.4f, -0.1f)});
                }
                if ((x + y + z) % 3 == 0) {
                    TriangleCorners twin = triangles[triangles.size() - size_t(perCluster)];
                    for (Vec3& corner : twin) corner.z += 1e-6f;
                    triangles.push_back(twin);
                }
            }
        }
    }
    triangles.push_back({Vec3(1, 1, 1), Vec3(2, 2, 2), Vec3(3, 3, 3)});          // zero area
    triangles.push_back({Vec3(0, 3, 3), Vec3(6, 3.0001f, 3), Vec3(3, 3, 3.00001f)});  // sliver
    return triangles;
}

// Rays at every triangle's centroid and first corner, from outside and from inside the scene,
// and axis-parallel rays (zero direction components) across the box.
inline std::vector<Ray> probeRays(const SPTree& tree, std::mt19937& random) {
    std::normal_distribution<float> gauss;
    std::uniform_real_distribution<float> unit(0, 1);
    const Box& box = tree.rootBox;
    const Vec3 centre = (box.min + box.max) * 0.5f;
    const float radius = length(box.max - box.min);
    std::vector<Ray> out;
    // At every triangle's centroid and first corner, from outside and from inside the scene.
    for (int i = 0; i < tree.triangleCount; ++i) {
        const Triangle& t = *tree.allTriangles[i];
        const Vec3 targets[2] = {(t.vertex[0] + t.vertex[1] + t.vertex[2]) * (1.0f / 3), t.vertex[0]};
        for (const Vec3& target : targets) {
            const Vec3 away = normalize(Vec3(gauss(random), gauss(random), gauss(random)));
            const Vec3 origin = i % 2 == 0 ? centre + away * radius : target + away * 0.7f;
            out.push_back(Ray{origin, normalize(target - origin)});
        }
    }
    // Axis-parallel rays (zero direction components) through the grid.
    for (int i = 0; i < 200; ++i) {
        const int axis = i % 3;
        Vec3 origin(box.min.x + unit(random) * (box.max.x - box.min.x), box.min.y + unit(random) * (box.max.y - box.min.y),
                    box.min.z + unit(random) * (box.max.z - box.min.z));
        Vec3 direction;
        direction[axis] = i % 2 ? 1.0f : -1.0f;
        origin[axis] = i % 2 ? box.min[axis] - 1 : box.max[axis] + 1;
        out.push_back(Ray{origin, direction});
    }
    return out;
}
