// The distance-only query of the trees split by planes (SplitPlaneTree::nearestHit) against the
// answer it must equal: intersect's nearest hit, kept when it lies at most tMax along the ray (the
// base class's SPTree::nearestHit). Rays from outside the scene and from its surfaces, with tMax at,
// a step short of and a step beyond the hit's own distance, well short and far beyond, unlimited;
// the median-split tree, the kD-tree in its compact form and with its build nodes kept.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tree_scene.h"

namespace {

Vec3 randomUnit(std::mt19937& random) {
    std::normal_distribution<float> gauss;
    return normalize(Vec3(gauss(random), gauss(random), gauss(random)));
}

struct Query {
    Ray ray;
    float tMax;
};

struct Outcome {
    bool hit = false;
    float distance = 0;
    int32_t triangle = 0;
    int32_t tests = 0;
    int32_t visits = 0;
};

// The query with the given function, from a context whose distance and triangle hold marks, so
// that a miss is seen to leave them as they were.
template <typename Ask>
Outcome ask(Ask query, QueryContext& context) {
    context.intersectionTestCount = 0;
    context.nodeVisitCount = 0;
    context.hitDistance = -7;
    context.hitTriangle = -9;
    Outcome out;
    out.hit = query(context);
    out.distance = context.hitDistance;
    out.triangle = context.hitTriangle;
    out.tests = context.intersectionTestCount;
    out.visits = context.nodeVisitCount;
    return out;
}

// Rays towards random points of the box from around it, and from the surfaces they hit (a hair
// off them) in random directions; each with the reaches listed above.
std::vector<Query> queries(const SPTree& tree, std::mt19937& random) {
    const Box& box = tree.rootBox;
    const Vec3 centre = (box.min + box.max) * 0.5f;
    const float radius = length(box.max - box.min);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<Ray> rays;
    for (int i = 0; i < 600; ++i) {
        const Vec3 target(box.min.x + unit(random) * (box.max.x - box.min.x),
                          box.min.y + unit(random) * (box.max.y - box.min.y),
                          box.min.z + unit(random) * (box.max.z - box.min.z));
        const Vec3 eye = centre + randomUnit(random) * radius;
        const Ray ray{eye, normalize(target - eye)};
        rays.push_back(ray);
        const TreeAnswer first = askTree(tree, ray);
        if (first.hit) rays.push_back({first.point + first.normal * 1e-3f, randomUnit(random)});
    }
    std::vector<Query> all;
    for (const Ray& ray : rays) {
        const TreeAnswer answer = askTree(tree, ray);
        const float t = answer.hit ? answer.distance : 1.0f;
        for (float tMax : {t, std::nextafter(t, 0.0f), std::nextafter(t, 1e30f), t * 0.3f, t * 3.0f,
                           std::numeric_limits<float>::infinity()}) {
            all.push_back({ray, tMax});
        }
    }
    return all;
}

struct Case {
    const char* name;
    TreeKind kind;
    int maxDepth, leafSize;
    bool keepBuildNodes;
};

const Case kCases[] = {
    {"BSP(20,50)", TreeKind::BSP, 20, 50, false},
    {"BSP(12,4)", TreeKind::BSP, 12, 4, false},
    {"kD", TreeKind::KD, 20, 50, false},
    {"kD, build nodes kept", TreeKind::KD, 20, 50, true},
};

}  // namespace

TEST(SplitPlaneNearestHit, AnswersAsIntersectWithinReachAndSearchesNoFarther) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TreeOptions options;
        options.kd.keepBuildNodes = c.keepBuildNodes;
        const std::unique_ptr<SPTree> tree = buildTree({c.name, c.kind, c.maxDepth, c.leafSize}, fixture.scene, options);
        std::mt19937 random(5);
        const std::vector<Query> all = queries(*tree, random);
        ASSERT_GT(all.size(), 4000u);
        QueryContext context;
        int hits = 0, unlike = 0;
        int64_t ownTests = 0, baseTests = 0, shortOwnTests = 0, shortBaseTests = 0;
        std::string first;
        for (size_t i = 0; i < all.size(); ++i) {
            const Query& q = all[i];
            const Outcome base = ask([&](QueryContext& k) { return tree->SPTree::nearestHit(q.ray, q.tMax, k); }, context);
            const Outcome own = ask([&](QueryContext& k) { return tree->nearestHit(q.ray, q.tMax, k); }, context);
            hits += own.hit;
            ownTests += own.tests;
            baseTests += base.tests;
            if (i % 6 == 3) {   // tMax at 0.3 of the hit's distance
                shortOwnTests += own.tests;
                shortBaseTests += base.tests;
            }
            const bool same = own.hit == base.hit && own.triangle == base.triangle &&
                              std::memcmp(&own.distance, &base.distance, sizeof(float)) == 0;
            // Unlimited, it is intersect's own traversal, node for node.
            const bool sameWork = !std::isinf(q.tMax) || (own.tests == base.tests && own.visits == base.visits);
            EXPECT_LE(own.tests, base.tests);
            if ((!same || !sameWork) && unlike++ == 0) {
                first = "query " + std::to_string(i) + ", tMax " + std::to_string(q.tMax) + ": hit " +
                        std::to_string(own.hit) + " t " + std::to_string(own.distance) + " triangle " +
                        std::to_string(own.triangle) + " tests " + std::to_string(own.tests) + "; expected hit " +
                        std::to_string(base.hit) + " t " + std::to_string(base.distance) + " triangle " +
                        std::to_string(base.triangle) + " tests " + std::to_string(base.tests);
            }
        }
        EXPECT_EQ(unlike, 0) << first;
        EXPECT_GT(hits, int(all.size()) / 3);
        // With tMax well short of the hit, cells beyond it are not entered.
        EXPECT_LT(shortOwnTests, shortBaseTests * 8 / 10) << shortOwnTests << " against " << shortBaseTests;
        std::printf("  %s: %d of %zu within reach; tests %lld against intersect's %lld (reach 0.3 of the hit: %lld "
                    "against %lld)\n",
                    c.name, hits, all.size(), (long long)ownTests, (long long)baseTests, (long long)shortOwnTests,
                    (long long)shortBaseTests);
    }
}

// Two copies of a square at the same place and a third behind: at equal distances the lower
// triangle number wins, with tMax exactly at the distance too; and no hit when tMax is a step
// short of it.
TEST(SplitPlaneNearestHit, KeepsTheTieRuleAtTMax) {
    TreeScene fixture;
    const TriangleCorners a{Vec3(-1, -1, 0), Vec3(1, -1, 0), Vec3(1, 1, 0)};
    const TriangleCorners b{Vec3(-1, -1, 0), Vec3(1, 1, 0), Vec3(-1, 1, 0)};
    const TriangleCorners behindA{Vec3(-1, -1, -1), Vec3(1, -1, -1), Vec3(1, 1, -1)};
    const TriangleCorners behindB{Vec3(-1, -1, -1), Vec3(1, 1, -1), Vec3(-1, 1, -1)};
    fixture.addMesh({a, b, a, b, behindA, behindB});
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TreeOptions options;
        options.kd.keepBuildNodes = c.keepBuildNodes;
        const std::unique_ptr<SPTree> tree = buildTree({c.name, c.kind, c.maxDepth, 0}, fixture.scene, options);
        QueryContext context;
        for (float x : {-0.5f, 0.3f, 0.71f}) {
            const Ray ray{Vec3(x, 0.2f, 2), Vec3(0, 0, -1)};
            const TreeAnswer full = askTree(*tree, ray);
            ASSERT_TRUE(full.hit);
            const Outcome at = ask([&](QueryContext& k) { return tree->nearestHit(ray, full.distance, k); }, context);
            EXPECT_TRUE(at.hit);
            EXPECT_EQ(at.distance, full.distance);
            EXPECT_EQ(at.triangle, int32_t(full.triangle));
            EXPECT_LT(at.triangle, 2) << "the lower of two triangles at the same distance";
            const Outcome shortOf =
                ask([&](QueryContext& k) { return tree->nearestHit(ray, std::nextafter(full.distance, 0.0f), k); }, context);
            EXPECT_FALSE(shortOf.hit);
            EXPECT_EQ(shortOf.distance, -7) << "a miss leaves the distance";
            EXPECT_EQ(shortOf.triangle, -9);
        }
    }
}
