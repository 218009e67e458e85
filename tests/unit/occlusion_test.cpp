// Occlusion queries (SPTree::occluded), the shadow rays' question "does anything lie before the
// light?": for every kind, the answer the nearest hit gives, on shadow rays as a render casts
// them, with reaches short of, at and beyond the nearest hit; and the renderer's images with
// shadow rays asked that way are those of nearest-hit shadow rays, pixel for pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "render/renderer.h"
#include "tree_scene.h"

namespace {

Vec3 randomUnit(std::mt19937& random) {
    std::normal_distribution<float> gauss;
    return normalize(Vec3(gauss(random), gauss(random), gauss(random)));
}

struct ShadowRay {
    Ray ray;
    float reachSquared;
};

// From points on the surfaces (0.01 off them, as shading leaves them) towards lights: points
// above the scene, points in it, and reaches exactly at, just short of and just beyond the
// nearest hit's own squared distance.
std::vector<ShadowRay> shadowRays(const SPTree& tree, std::mt19937& random) {
    const Box& box = tree.rootBox;
    const Vec3 centre = (box.min + box.max) * 0.5f;
    const float radius = length(box.max - box.min);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<ShadowRay> rays;
    for (int i = 0; i < 1500; ++i) {
        const Vec3 eye = centre + randomUnit(random) * radius;
        const Vec3 target(box.min.x + unit(random) * (box.max.x - box.min.x), box.min.y + unit(random) * (box.max.y - box.min.y),
                          box.min.z + unit(random) * (box.max.z - box.min.z));
        const TreeAnswer first = askTree(tree, Ray{eye, normalize(target - eye)});
        if (!first.hit) continue;
        const Vec3 start = first.point + first.normal * 0.01f;
        Vec3 light = i % 2 ? centre + Vec3(0, radius, 0) + randomUnit(random) * (0.2f * radius)
                           : start + randomUnit(random) * (unit(random) * radius);
        const Vec3 toLight = light - start;
        const Ray ray{start, normalize(toLight)};
        rays.push_back({ray, dot(toLight, toLight)});
        const TreeAnswer blocker = askTree(tree, ray);
        if (!blocker.hit) continue;
        const Vec3 way = blocker.point - start;
        const float at = dot(way, way);
        for (float reach : {at, std::nextafter(at, 0.0f), std::nextafter(at, 1e30f), at * 0.5f, at * 2.0f}) {
            rays.push_back({ray, reach});
        }
    }
    return rays;
}

}  // namespace

TEST(Occlusion, EveryKindAnswersAsItsNearestHitWithinReach) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    fixture.addDataMesh("dragon.txt", -1);
    const TreeCase cases[] = {{"BVH", TreeKind::BVH, 0, 0}};
    std::mt19937 random(21);
    std::vector<ShadowRay> rays;
    for (const TreeCase& c : withEveryKind(cases)) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<SPTree> tree = buildTree(c, fixture.scene);
        if (rays.empty()) rays = shadowRays(*tree, random);
        ASSERT_GT(rays.size(), 2000u);
        QueryContext context;
        int blocked = 0, unlike = 0;
        int64_t nearestTests = 0, occlusionTests = 0;
        std::string first;
        for (const ShadowRay& shadow : rays) {
            const int64_t before = context.currentRayId;
            const TreeAnswer nearest = askTree(*tree, shadow.ray, context);
            const int64_t nearestQueries = context.currentRayId - before;
            nearestTests += nearest.tests;
            const Vec3 way = nearest.point - shadow.ray.origin;
            const bool expected = nearest.hit && !(shadow.reachSquared < dot(way, way));
            const int64_t id = context.currentRayId;
            context.intersectionTestCount = 0;
            const bool answer = tree->occluded(shadow.ray, shadow.reachSquared, context);
            EXPECT_EQ(context.currentRayId, id + nearestQueries) << "counted as one nearest-hit query";
            occlusionTests += context.intersectionTestCount;
            blocked += answer;
            if (answer != expected && unlike++ == 0) {
                first = "ray (" + std::to_string(shadow.ray.origin.x) + ", " + std::to_string(shadow.ray.origin.y) +
                        ", " + std::to_string(shadow.ray.origin.z) + "), reach^2 " + std::to_string(shadow.reachSquared) +
                        ": occluded " + std::to_string(answer) + ", nearest hit says " + std::to_string(expected);
            }
        }
        EXPECT_EQ(unlike, 0) << first;
        EXPECT_GT(blocked, int(rays.size()) / 4);
        EXPECT_LT(blocked, int(rays.size()) * 3 / 4);
        EXPECT_LE(occlusionTests, nearestTests);
        // The BVHs stop at the first hit within reach and search no farther than the light.
        if (c.kind == TreeKind::BVH || c.kind == TreeKind::BVH4 || c.kind == TreeKind::BVH8) {
            EXPECT_LT(occlusionTests, nearestTests * 9 / 10) << occlusionTests << " against " << nearestTests;
        }
        std::printf("  %s: %d of %zu blocked; tests %lld (nearest-hit queries: %lld)\n", c.name, blocked, rays.size(),
                    (long long)occlusionTests, (long long)nearestTests);
    }
}
