// Every tree kind against a brute-force nearest hit over all triangles, on many seeded random
// rays over the default scene and over hand-made scenes.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "scene/working_range.h"
#include "tree_scene.h"

namespace {

const TreeCase kTreeCases[] = {
    {"BSP(20,50)", TreeKind::BSP, 20, 50}, {"BSP(12,4)", TreeKind::BSP, 12, 4},
    {"BSP(3,0)", TreeKind::BSP, 3, 0},     {"kD", TreeKind::KD, 20, 50},
    {"Oc(20,50)", TreeKind::Oc, 20, 50},   {"Oc(5,4)", TreeKind::Oc, 5, 4},
    {"Oc(0,50)", TreeKind::Oc, 0, 50},   {"BVH", TreeKind::BVH, 0, 0},
    {"BVH4", TreeKind::BVH4, 0, 0},
    {"BVH8", TreeKind::BVH8, 0, 0},
};
const TreeCase kBvhCase = {"BVH", TreeKind::BVH, 0, 0};

Vec3 randomUnit(std::mt19937& random) {
    std::normal_distribution<float> gauss;
    return normalize(Vec3(gauss(random), gauss(random), gauss(random)));
}

Vec3 randomPointIn(const Box& box, std::mt19937& random) {
    std::uniform_real_distribution<float> unit(0, 1);
    return Vec3(box.min.x + unit(random) * (box.max.x - box.min.x),
                box.min.y + unit(random) * (box.max.y - box.min.y),
                box.min.z + unit(random) * (box.max.z - box.min.z));
}

// Rays from a sphere around the box towards random points inside it.
std::vector<Ray> outsideRays(const Box& box, int count, unsigned seed) {
    std::mt19937 random(seed);
    const Vec3 centre = (box.min + box.max) * 0.5f;
    const float radius = length(box.max - box.min);
    std::vector<Ray> rays;
    for (int i = 0; i < count; ++i) {
        Ray ray;
        ray.origin = centre + randomUnit(random) * radius;
        ray.direction = normalize(randomPointIn(box, random) - ray.origin);
        rays.push_back(ray);
    }
    return rays;
}

// What differs between a tree's answer and the brute-force one, by kind.
struct Comparison {
    int rays = 0;
    int hits = 0;
    int agree = 0;
    int edgeGrazes = 0;       // the brute-force hit lies within a hair of a triangle edge
    int mismatches = 0;
    std::string firstMismatch;
};

// Smallest barycentric coordinate of the brute-force hit: near 0 on an edge.
double edgeMargin(const SPTree& tree, const BruteHit& hit) {
    const Triangle& tri = *tree.allTriangles[hit.triangle];
    const Vec3 n = cross(tri.vertex[1] - tri.vertex[0], tri.vertex[2] - tri.vertex[0]);
    double smallest = 1;
    for (int k = 0; k < 3; ++k) {
        const Vec3 c = cross(tri.vertex[(k + 1) % 3] - hit.point, tri.vertex[(k + 2) % 3] - hit.point);
        smallest = std::min(smallest, double(dot(c, n)) / double(dot(n, n)));
    }
    return smallest;
}

bool close(Vec3 a, Vec3 b, float tolerance) { return length(a - b) <= tolerance; }

struct Probe {
    Ray ray;
    BruteHit expected;
};

// Brute-force answers, computed once for all trees (every tree gathers the same triangles).
std::vector<Probe> probes(const SPTree& tree, const std::vector<Ray>& rays) {
    std::vector<Probe> result;
    for (const Ray& ray : rays) result.push_back({ray, bruteForceHit(tree, ray)});
    return result;
}

void compare(const SPTree& tree, const std::vector<Probe>& probes, float tolerance, Comparison& result) {
    QueryContext context;
    for (const Probe& probe : probes) {
        const Ray& ray = probe.ray;
        const BruteHit& expected = probe.expected;
        ++result.rays;
        Vec3 point, normal;
        Material* material = nullptr;
        const bool hit = tree.intersect(ray, point, normal, material, context);
        result.hits += expected.hit;
        if (hit == expected.hit &&
            (!hit || (close(point, expected.point, tolerance) && dot(normal, expected.normal) > 0.999f &&
                      material == expected.material))) {
            ++result.agree;
            continue;
        }
        // A ray through the shared edge of two triangles may slip through between them in
        // single precision, or hit the neighbour: not a tree fault.
        if ((expected.hit && edgeMargin(tree, expected) < 1e-4) ||
            (hit && expected.hit && close(point, expected.point, tolerance))) {
            ++result.edgeGrazes;
            continue;
        }
        ++result.mismatches;
        if (result.firstMismatch.empty()) {
            std::ostringstream text;
            text << "ray (" << ray.origin.x << "," << ray.origin.y << "," << ray.origin.z << ") dir ("
                 << ray.direction.x << "," << ray.direction.y << "," << ray.direction.z << "): tree "
                 << hit << " at (" << point.x << "," << point.y << "," << point.z << "), brute force "
                 << expected.hit << " at (" << expected.point.x << "," << expected.point.y << ","
                 << expected.point.z << ") triangle " << expected.triangle;
            result.firstMismatch = text.str();
        }
    }
}

// Rays leaving surfaces: the brute-force hit of an outside ray, moved 0.01 along its normal,
// towards a random direction (as shadow and reflection rays do).
std::vector<Ray> surfaceRays(const std::vector<Probe>& from, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Ray> rays;
    for (const Probe& probe : from) {
        if (!probe.expected.hit) continue;
        Ray shadow;
        shadow.origin = probe.expected.point + probe.expected.normal * 0.01f;
        shadow.direction = randomUnit(random);
        rays.push_back(shadow);
    }
    return rays;
}

// Rays from random points inside the box in random directions.
std::vector<Ray> insideRays(const Box& box, int count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Ray> rays;
    for (int i = 0; i < count; ++i) rays.push_back(Ray{randomPointIn(box, random), randomUnit(random)});
    return rays;
}

// Rays from points on the faces that the children of the octrees' inner nodes share: a random
// point of a random inner node's box with one coordinate moved onto the node's middle plane on
// that axis. Most go in random directions; every fourth runs along one of the two other axes,
// in the face (the origin's own plane gives the face tests 0 / 0). A ray from a face meets at
// most four children of a node: the two around its origin and at most two more as it crosses
// the other middle planes.
std::vector<Ray> childFaceRays(const std::vector<const SPTree*>& octrees, int count, unsigned seed) {
    std::vector<const TreeNode*> inner;
    for (const SPTree* octree : octrees) {
        std::vector<const TreeNode*> pending{octree->root};
        while (!pending.empty()) {
            const TreeNode* node = pending.back();
            pending.pop_back();
            if (node->isLeaf()) continue;
            inner.push_back(node);
            for (int k = 0; k < 8; ++k) pending.push_back(node->children[k]);
        }
    }
    std::mt19937 random(seed);
    std::vector<Ray> rays;
    if (inner.empty()) return rays;
    for (int i = 0; i < count; ++i) {
        const TreeNode* node = inner[random() % inner.size()];
        const int axis = int(random() % 3);
        Ray ray;
        ray.origin = randomPointIn(node->box, random);
        ray.origin[axis] = node->children[0]->box.max[axis];
        if (i % 4 == 3) {
            ray.direction = Vec3();
            ray.direction[(axis + 1 + int(random() % 2)) % 3] = random() % 2 ? 1.0f : -1.0f;
        } else {
            ray.direction = randomUnit(random);
        }
        rays.push_back(ray);
    }
    return rays;
}

// Rays from points on the faces of a BVH's boxes (the triangles' bounding boxes, where their
// corners lie): a random point of a random node's box with one coordinate moved onto its lower or
// upper face. Most go in random directions; every fourth runs along one of the two other axes,
// in the face's plane.
std::vector<Ray> bvhFaceRays(const SPTree& bvh, int count, unsigned seed) {
    std::vector<const TreeNode*> all;
    std::vector<const TreeNode*> pending{bvh.root};
    while (!pending.empty()) {
        const TreeNode* node = pending.back();
        pending.pop_back();
        all.push_back(node);
        if (!node->isLeaf()) pending.insert(pending.end(), node->children, node->children + 2);
    }
    std::mt19937 random(seed);
    std::vector<Ray> rays;
    for (int i = 0; i < count; ++i) {
        const TreeNode* node = all[random() % all.size()];
        const int axis = int(random() % 3);
        Ray ray;
        ray.origin = randomPointIn(node->box, random);
        ray.origin[axis] = random() % 2 ? node->box.max[axis] : node->box.min[axis];
        if (i % 4 == 3) {
            ray.direction = Vec3();
            ray.direction[(axis + 1 + int(random() % 2)) % 3] = random() % 2 ? 1.0f : -1.0f;
        } else {
            ray.direction = randomUnit(random);
        }
        rays.push_back(ray);
    }
    return rays;
}

void expectAgreement(const Comparison& result, const char* label) {
    SCOPED_TRACE(label);
    EXPECT_EQ(result.mismatches, 0) << result.firstMismatch;
    EXPECT_LE(result.edgeGrazes, result.rays / 100) << result.edgeGrazes << " of " << result.rays
                                                    << " rays grazed an edge";
    EXPECT_GT(result.hits, result.rays / 20) << "too few hits to mean anything";
}

// Checks every tree kind (the cases above and any other kind of the table) on rays from outside, on rays leaving the surfaces they hit, on rays
// from inside the box, on rays from the faces between octree children and on rays from the faces
// of BVH boxes.
void crossCheck(TreeScene& fixture, int rayCount, unsigned seed, std::vector<std::string>& summary) {
    std::unique_ptr<SPTree> reference = buildTree(kTreeCases[0], fixture.scene);
    std::vector<std::unique_ptr<SPTree>> octrees;
    std::vector<const SPTree*> octreeList;
    for (const TreeCase& c : kTreeCases) {
        if (c.kind != TreeKind::Oc) continue;
        octrees.emplace_back(buildTree(c, fixture.scene));
        octreeList.push_back(octrees.back().get());
    }
    const std::vector<Probe> outside = probes(*reference, outsideRays(fixture.scene.bounds, rayCount, seed));
    struct Family {
        const char* name;
        std::vector<Probe> probes;
    } families[] = {
        {"rays from outside", outside},
        {"rays from surfaces", probes(*reference, surfaceRays(outside, seed + 1))},
        {"rays from inside the box", probes(*reference, insideRays(fixture.scene.bounds, rayCount, seed + 2))},
        {"rays from octree child faces", probes(*reference, childFaceRays(octreeList, rayCount, seed + 3))},
        {"rays from BVH box faces",
         probes(*reference, bvhFaceRays(*buildTree(kBvhCase, fixture.scene), rayCount, seed + 4))},
    };
    for (const TreeCase& c : withEveryKind(kTreeCases)) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SPTree> tree = buildTree(c, fixture.scene);
        std::ostringstream line;
        line << c.name << ":";
        for (const Family& family : families) {
            Comparison result;
            compare(*tree, family.probes, 1e-3f, result);
            expectAgreement(result, family.name);
            line << " " << family.name << " " << result.agree << "/" << result.rays << " agree, "
                 << result.edgeGrazes << " edge grazes;";
        }
        summary.push_back(line.str());
    }
}

}  // namespace

TEST(TreeCrossCheck, DefaultSceneMatchesBruteForce) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    std::vector<std::string> summary;
    crossCheck(fixture, 600, 1234u, summary);
    for (const std::string& line : summary) std::printf("  %s\n", line.c_str());
}

// Random soups of triangles of every size and orientation, some much larger than the cells.
TEST(TreeCrossCheck, RandomSoupsMatchBruteForce) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("soup seed " + std::to_string(seed));
        TreeScene fixture;
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> coordinate(-5, 5);
        std::uniform_real_distribution<float> size(0.05f, seed % 2 ? 1.0f : 6.0f);
        for (int m = 0; m < 3; ++m) {
            std::vector<TriangleCorners> triangles;
            for (int i = 0; i < 150; ++i) {
                const Vec3 centre(coordinate(random), coordinate(random), coordinate(random));
                const float s = size(random);
                triangles.push_back({centre + randomUnit(random) * s, centre + randomUnit(random) * s,
                                     centre + randomUnit(random) * s});
            }
            fixture.addMesh(triangles, Vec3(coordinate(random), 0, 0), Vec3(0, 30.0f * float(m), 10));
        }
        std::vector<std::string> summary;
        crossCheck(fixture, 300, seed * 31u, summary);
        if (seed == 1) {
            for (const std::string& line : summary) std::printf("  %s\n", line.c_str());
        }
    }
}

// Axis-aligned floors and walls on the faces of the scene box and of each other's cells: the hits
// lie exactly on cell faces.
TEST(TreeCrossCheck, FlatMeshesOnCellFacesMatchBruteForce) {
    TreeScene fixture;
    std::vector<TriangleCorners> grid;
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) {
            const float x = float(i) - 5, z = float(j) - 5;
            grid.push_back({Vec3(x, 0, z), Vec3(x + 1, 0, z), Vec3(x + 1, 0, z + 1)});
            grid.push_back({Vec3(x, 0, z), Vec3(x + 1, 0, z + 1), Vec3(x, 0, z + 1)});
        }
    }
    fixture.addMesh(grid, Vec3(0, -2, 0));                  // floor: the box's bottom face
    fixture.addMesh(grid, Vec3(0, 1, 0));                   // a shelf inside the box
    fixture.addMesh(grid, Vec3(0, 0, -5), Vec3(90, 0, 0));  // a back wall, rotated into place
    std::vector<std::string> summary;
    crossCheck(fixture, 600, 77u, summary);
    for (const std::string& line : summary) std::printf("  %s\n", line.c_str());
}

// Large leaves pass over the chunks of triangles whose widened box a ray's line misses. That
// must change no answer, bit for bit, and no test count: compared with every chunk searched, on
// floors (large flat leaves), long slivers, far origins and rays grazing the chunk boxes.
TEST(TreeCrossCheck, PassingOverMissedChunksChangesNothing) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    std::vector<TriangleCorners> slivers;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(-3, 3);
    for (int i = 0; i < 300; ++i) {
        const Vec3 a(coordinate(random), coordinate(random) * 0.2f + 1, coordinate(random));
        const Vec3 along = randomUnit(random) * 2.0f;
        const Vec3 across = randomUnit(random) * (i % 3 == 0 ? 1e-4f : 2e-3f);
        slivers.push_back({a, a + along, a + along * 0.5f + across});
    }
    fixture.addMesh(slivers);
    std::vector<Ray> rays = outsideRays(fixture.scene.bounds, 1500, 321u);
    for (const Ray& ray : outsideRays(fixture.scene.bounds, 300, 322u)) {
        rays.push_back(Ray{ray.origin * 1e4f, ray.direction});  // far origins
    }
    const std::vector<Ray> leaving =
        surfaceRays(probes(*buildTree(kTreeCases[3], fixture.scene), outsideRays(fixture.scene.bounds, 600, 323u)), 324u);
    rays.insert(rays.end(), leaving.begin(), leaving.end());
    // Rays skimming the floor: along it, a hair above and below.
    for (int i = 0; i < 200; ++i) {
        const float y = fixture.scene.bounds.min.y + (float(i % 5) - 2) * 1e-6f;
        rays.push_back(Ray{Vec3(-9, y, -4 + 0.04f * float(i)), normalize(Vec3(1, (float(i % 7) - 3) * 1e-7f, 0.1f))});
    }
    // Rays aimed at the corners and edges of the slivers, where a rounded hit point can land just
    // outside a triangle's bounding box and still pass the barycentric test.
    for (size_t i = 0; i < slivers.size(); ++i) {
        const TriangleCorners& t = slivers[i];
        const Vec3 targets[4] = {t[0], t[1], t[2], (t[0] + t[1]) * 0.5f};
        for (const Vec3& target : targets) {
            const Vec3 origin = target + randomUnit(random) * 3.0f;
            rays.push_back(Ray{origin, normalize(target - origin)});
        }
    }
    TreeOptions searchEveryChunk;
    searchEveryChunk.skipMissedChunks = false;
    for (const TreeCase& c : kTreeCases) {
        SCOPED_TRACE(c.name);
        // The same tree twice: searching every chunk of a large leaf, and passing over the missed ones.
        const std::unique_ptr<SPTree> trees[2] = {buildTree(c, fixture.scene, searchEveryChunk),
                                                  buildTree(c, fixture.scene)};
        int differences = 0, hits = 0;
        QueryContext context;
        for (const Ray& ray : rays) {
            Vec3 point[2], normal[2];
            Material* material[2] = {nullptr, nullptr};
            bool hit[2];
            int32_t tests[2];
            for (int pass = 0; pass < 2; ++pass) {
                context.intersectionTestCount = 0;
                hit[pass] = trees[pass]->intersect(ray, point[pass], normal[pass], material[pass], context);
                tests[pass] = context.intersectionTestCount;
            }
            hits += hit[0];
            const bool same = hit[0] == hit[1] && tests[0] == tests[1] &&
                              (!hit[0] || (point[0] == point[1] && normal[0] == normal[1] && material[0] == material[1]));
            differences += !same;
        }
        EXPECT_EQ(differences, 0);
        EXPECT_GT(hits, int(rays.size()) / 4);
    }
}

// ---------------------------------------------------------------------------------------------
// Scenes at the edges of the working range

namespace {

// Two bunnies and two floors at the corners of a cube of half-size `reach` around the origin:
// at 1e6 every tree's root box spans the whole working range.
void addRangeEdgeScene(TreeScene& fixture, float reach) {
    struct Placement {
        const char* file;
        Vec3 position;   // in units of reach
        Vec3 rotation;
    } placements[] = {
        {"bunny.txt", Vec3(0, 1, 0), Vec3()},
        {"bunny.txt", Vec3(1, -1, 0), Vec3(0, 30, 0)},
        {"plane.txt", Vec3(-1, 0, 1), Vec3(90, 0, 0)},
        {"plane.txt", Vec3(0, -1, -1), Vec3()},
    };
    for (const Placement& p : placements) {
        Mesh* mesh = fixture.addDataMesh(p.file, 1);
        mesh->transform.position = p.position * reach;
        mesh->transform.rotation = p.rotation;
        mesh->updateTransform();
        mesh->updateBox();
    }
    updateSceneBounds(fixture.scene);
}

float largestCoordinate(Vec3 v) { return std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z))); }

// How far the brute-force hit lies from the nearest edge of its triangle, in scene units.
double edgeDistance(const SPTree& tree, const BruteHit& hit) {
    const Triangle& tri = *tree.allTriangles[hit.triangle];
    const Vec3 n = cross(tri.vertex[1] - tri.vertex[0], tri.vertex[2] - tri.vertex[0]);
    double nearest = INFINITY;
    for (int k = 0; k < 3; ++k) {
        const Vec3 a = tri.vertex[(k + 1) % 3], b = tri.vertex[(k + 2) % 3];
        // Twice the area of (p, a, b) over the edge's length: the height of p over the edge.
        nearest = std::min(nearest, double(dot(cross(a - hit.point, b - hit.point), n)) / double(length(n)) /
                                        double(length(b - a)));
    }
    return nearest;
}

}  // namespace

// Every tree kind over a scene at the edges of the working range (the bunny at y = 1e6, another
// at (1e6, -1e6, 0), floors at two more corners) keeps a normal shape: no collapse (the depth
// limit or, for the cost-driven kinds, small leaves are reached), no run into the size limit, and
// memory like the same scene's near the origin.
TEST(TreeCrossCheck, TreesAtTheEdgesOfTheWorkingRangeKeepANormalShape) {
    TreeScene far, near;
    addRangeEdgeScene(far, kWorkingRange);
    addRangeEdgeScene(near, 10);
    ASSERT_LE(far.scene.bounds.min.x, -kWorkingRange + 10);
    ASSERT_GE(far.scene.bounds.max.z, kWorkingRange - 10);
    for (const TreeCase& c : kTreeCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SPTree> tree(buildTree(c, far.scene));
        std::unique_ptr<SPTree> nearTree(buildTree(c, near.scene));
        const TreeStats shape = tree->stats(), nearShape = nearTree->stats();
        std::printf("  %s: %lld nodes, %lld leaves, depth %d, %.1f triangles per leaf, %lld bytes "
                    "(near the origin: %lld nodes, depth %d, %.1f per leaf, %lld bytes)\n",
                    c.name, (long long)shape.nodes, (long long)shape.leaves, shape.maxDepth,
                    shape.averageTrianglesPerLeaf, (long long)shape.bytes, (long long)nearShape.nodes,
                    nearShape.maxDepth, nearShape.averageTrianglesPerLeaf, (long long)nearShape.bytes);
        EXPECT_FALSE(tree->reachedSizeLimit());
        if (!treeKindRow(c.kind).takesDepth) {  // cost-driven: no depth limit
            // (the wide BVHs' levels are the binary one's collapsed: about a half or a third as many)
            EXPECT_GE(shape.maxDepth, c.kind == TreeKind::BVH4 ? 10 : c.kind == TreeKind::BVH8 ? 6 : 20);
            EXPECT_GE(shape.leaves, 1000);
            EXPECT_LE(shape.averageTrianglesPerLeaf, 64);
        } else {
            EXPECT_EQ(shape.maxDepth, c.maxDepth) << "stopped before the depth limit";
        }
        EXPECT_LE(shape.bytes, 2 * nearShape.bytes + (int64_t(8) << 20))
            << shape.bytes << " bytes here, " << nearShape.bytes << " near the origin";
    }
}

namespace {

// A mesh of 150 triangles hundreds of units across, in a cube of 800 units around `position`.
void addCoarseMesh(TreeScene& fixture, Vec3 position, std::mt19937& random) {
    std::uniform_real_distribution<float> spread(-400, 400), size(100, 300);
    std::vector<TriangleCorners> triangles;
    for (int i = 0; i < 150; ++i) {
        const Vec3 centre(spread(random), spread(random), spread(random));
        const float s = size(random);
        triangles.push_back({centre + randomUnit(random) * s, centre + randomUnit(random) * s,
                             centre + randomUnit(random) * s});
    }
    fixture.addMesh(triangles, position, Vec3(10, 20, 30));
}

// Rays at points well inside random triangles (a fifth of the way in from every edge at least):
// a third from the corners of the working range, a third from anywhere in it, a third from 50
// units away.
std::vector<Ray> raysAcrossTheRange(const SPTree& tree, int count, std::mt19937& random) {
    const float e = kWorkingRange;
    std::uniform_real_distribution<float> inRange(-e, e), weight(0.2f, 1.0f);
    std::vector<Ray> rays;
    for (int i = 0; i < count; ++i) {
        const Triangle& t = *tree.allTriangles[random() % unsigned(tree.triangleCount)];
        const float w0 = weight(random), w1 = weight(random), w2 = weight(random);
        const Vec3 target = (t.vertex[0] * w0 + t.vertex[1] * w1 + t.vertex[2] * w2) / (w0 + w1 + w2);
        Vec3 origin = target + randomUnit(random) * 50.0f;
        if (i % 3 == 0) origin = Vec3(random() % 2 ? e : -e, random() % 2 ? e : -e, random() % 2 ? e : -e);
        if (i % 3 == 1) origin = Vec3(inRange(random), inRange(random), inRange(random));
        rays.push_back(Ray{origin, normalize(target - origin)});
    }
    return rays;
}

// Every tree kind against the brute-force hits of the rays, within the rounding of single
// precision at these coordinates; and the kinds against each other, bit for bit.
void compareAcrossTheRange(TreeScene& fixture, const std::vector<Ray>& rays, const char* label) {
    SCOPED_TRACE(label);
    std::unique_ptr<SPTree> reference(buildTree(kTreeCases[0], fixture.scene));
    const std::vector<Probe> expected = probes(*reference, rays);
    std::vector<std::vector<TreeAnswer>> answers;
    for (const TreeCase& c : kTreeCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SPTree> tree(buildTree(c, fixture.scene));
        Comparison result;
        std::vector<TreeAnswer> mine;
        for (const Probe& probe : expected) {
            const Ray& ray = probe.ray;
            const TreeAnswer answer = askTree(*tree, ray);
            mine.push_back(answer);
            ++result.rays;
            result.hits += probe.expected.hit;
            // Single precision resolves about a unit in 1e6 here: the points agree that closely.
            const float tolerance =
                2e-6f * (largestCoordinate(ray.origin) + largestCoordinate(probe.expected.point)) + 1e-3f;
            if (answer.hit == probe.expected.hit &&
                (!answer.hit || (close(answer.point, probe.expected.point, tolerance) &&
                                 answer.material == probe.expected.material))) {
                ++result.agree;
                continue;
            }
            // Near an edge, or so nearly along the triangle's plane that the rounding of the
            // distance moves the point across one.
            const double slant = probe.expected.hit
                                     ? std::fabs(dot(tree->allTriangles[probe.expected.triangle]->normal, ray.direction))
                                     : 0;
            if (probe.expected.hit && edgeDistance(*tree, probe.expected) * slant < tolerance) {
                ++result.edgeGrazes;
                continue;
            }
            ++result.mismatches;
            if (result.firstMismatch.empty()) {
                std::ostringstream text;
                text << "ray (" << ray.origin.x << "," << ray.origin.y << "," << ray.origin.z << ") dir ("
                     << ray.direction.x << "," << ray.direction.y << "," << ray.direction.z << "): tree "
                     << answer.hit << " at (" << answer.point.x << "," << answer.point.y << "," << answer.point.z
                     << "), brute force " << probe.expected.hit << " at (" << probe.expected.point.x << ","
                     << probe.expected.point.y << "," << probe.expected.point.z << ")";
                result.firstMismatch = text.str();
            }
        }
        expectAgreement(result, "rays at the meshes");
        std::printf("  %s, %s: %d/%d agree, %d edge grazes, %d hits\n", label, c.name, result.agree, result.rays,
                    result.edgeGrazes, result.hits);
        answers.push_back(std::move(mine));
    }
    // The kinds find the same nearest hit for every ray, to the bit (their test counts differ).
    for (size_t k = 1; k < answers.size(); ++k) {
        SCOPED_TRACE(std::string(kTreeCases[0].name) + " against " + kTreeCases[k].name);
        int differences = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            TreeAnswer a = answers[0][i], b = answers[k][i];
            a.tests = b.tests = 0;
            differences += !sameAnswer(a, b);
        }
        EXPECT_EQ(differences, 0);
    }
}

}  // namespace

// Rays from anywhere in the working range, its corners included, and from close by, at meshes at
// its corners, through every tree kind: the hits a brute-force search finds. With one mesh in a
// corner, the rays from the opposite corners travel 3.4 million units before they reach the
// root box. The meshes' triangles are hundreds of units across, so that single precision (1/16
// of a unit apart at 1e6) resolves them; the shipped meshes' finest triangles, a hundredth of a
// unit, it does not (see the README).
TEST(TreeCrossCheck, MeshesAtTheEdgesOfTheWorkingRangeMatchBruteForce) {
    const float e = kWorkingRange;
    std::mt19937 random(1906);
    {
        TreeScene fixture;
        for (const Vec3& corner : {Vec3(e, e, e), Vec3(-e, -e, e), Vec3(e, -e, -e), Vec3(-e, e, -e)}) {
            addCoarseMesh(fixture, corner, random);
        }
        std::unique_ptr<SPTree> tree(buildTree(kTreeCases[0], fixture.scene));
        compareAcrossTheRange(fixture, raysAcrossTheRange(*tree, 1200, random), "meshes in four corners");
    }
    {
        TreeScene fixture;
        addCoarseMesh(fixture, Vec3(e, e, e), random);
        std::unique_ptr<SPTree> tree(buildTree(kTreeCases[0], fixture.scene));
        compareAcrossTheRange(fixture, raysAcrossTheRange(*tree, 600, random), "a mesh in one corner");
    }
}
