// The wide BVHs' distance-only query (nearestHit), with each box test of the eight-wide one:
// for every cross-check ray and a table of distance bounds around its nearest hit, the hit that
// intersect finds exactly when it lies within the bound (a hit at the bound itself counts), with
// intersect's distance bits and triangle; a miss leaves the context's hit as it was. Among
// triangles at one distance the lowest number wins at the bound too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "accel/bvh4.h"
#include "accel/bvh8.h"
#include "tree_scene.h"
#include "wide_bvh_checks.h"

using namespace wide_bvh_checks;

namespace {

// The bounds tried for a ray whose nearest hit (if any) is at distance d.
struct Bound {
    const char* name;
    float (*tMax)(float d);
};
constexpr float kInfinity = std::numeric_limits<float>::infinity();
const Bound kBounds[] = {
    {"infinity", [](float) { return kInfinity; }},
    {"intersect's reach", [](float) { return 1e10f; }},
    {"beyond the hit", [](float d) { return d * 1.5f + 1; }},
    {"at the hit", [](float d) { return d; }},
    {"just short of the hit", [](float d) { return std::nextafter(d, 0.0f); }},
    {"half way", [](float d) { return d * 0.5f; }},
    {"zero", [](float) { return 0.0f; }},
    {"negative", [](float) { return -1.0f; }},
};

bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(WideBvhNearestHit, IsIntersectsHitWithinTheBound) {
    for (const SceneCase& scene : kScenes) {
        SCOPED_TRACE(scene.name);
        std::mt19937 random(17);
        TreeScene fixture;
        addScene(fixture, scene, random);
        const std::unique_ptr<SPTree> reference = buildKind(TreeKind::BVH4, fixture.scene);
        const std::vector<Ray> rays = crossCheckRays(*reference, *reference, fixture.scene.bounds, random);
        for (const WideCase& c : wideCases()) {
            SCOPED_TRACE(c.name);
            const std::unique_ptr<SPTree> tree = buildWideCase(c, fixture.scene);
            int unlike = 0, hits = 0;
            std::string first;
            for (const Ray& ray : rays) {
                const TreeAnswer full = askTree(*tree, ray);
                const float d = full.hit ? full.distance : 10.0f;
                for (const Bound& bound : kBounds) {
                    const float tMax = bound.tMax(d);
                    QueryContext context;
                    context.hitDistance = -7;
                    context.hitTriangle = 12345;
                    const bool hit = tree->nearestHit(ray, tMax, context);
                    const bool expected = full.hit && full.distance <= tMax;
                    hits += hit;
                    const bool same = hit == expected && context.currentRayId == 1 &&
                                      (hit ? sameFloat(context.hitDistance, full.distance) &&
                                                 uint32_t(context.hitTriangle) == full.triangle
                                           : context.hitDistance == -7 && context.hitTriangle == 12345);
                    if (!same && unlike++ == 0) first = describe(ray) + ", bound " + bound.name;
                }
            }
            EXPECT_EQ(unlike, 0) << first;
            EXPECT_GT(hits, int(rays.size()));
        }
    }
}

TEST(WideBvhNearestHit, EqualDistancesAtTheBoundGoToTheLowestTriangleNumber) {
    TreeScene fixture;
    const TriangleCorners square{Vec3(-1, 0, -1), Vec3(1, 0, -1), Vec3(-1, 0, 1)};
    for (int i = 0; i < 160; ++i) fixture.addMesh({square});
    const Ray rays[] = {
        {Vec3(-0.5f, 3, -0.5f), Vec3(0, -1, 0)},
        {Vec3(-0.5f, -3, -0.5f), Vec3(0, 1, 0)},
        {Vec3(-0.2f, 1, -0.7f), normalize(Vec3(0.1f, -1, 0.2f))},
    };
    for (const WideCase& c : wideCases()) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<SPTree> tree = buildWideCase(c, fixture.scene);
        ASSERT_GT(tree->stats().leaves, 8);
        for (const Ray& ray : rays) {
            const TreeAnswer full = askTree(*tree, ray);
            ASSERT_TRUE(full.hit);
            EXPECT_EQ(full.triangle, 0u) << "the lowest number";
            for (const float tMax : {full.distance, kInfinity}) {
                QueryContext context;
                ASSERT_TRUE(tree->nearestHit(ray, tMax, context));
                EXPECT_TRUE(sameFloat(context.hitDistance, full.distance));
                EXPECT_EQ(context.hitTriangle, 0);
            }
        }
    }
}
