// SPTree::nearestHit of every kind of the table of kinds against the kind's own intersect: the
// same triangle and distance where the hit lies within tMax (a hit exactly at tMax included), no
// hit where it lies beyond, and a miss leaving the context's hit as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "accel/bvh.h"
#include "accel/query_context.h"
#include "tree_scene.h"

namespace {

bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

float nextFloatDown(float x) { return std::nextafter(x, -INFINITY); }

// A cube of side 2 about the origin, two triangles a face, each face split along a diagonal.
std::vector<TriangleCorners> cubeFaces() {
    std::vector<TriangleCorners> faces;
    for (int axis = 0; axis < 3; ++axis) {
        for (float side : {-1.0f, 1.0f}) {
            auto corner = [&](float u, float v) {
                Vec3 p;
                p[axis] = side;
                p[(axis + 1) % 3] = u;
                p[(axis + 2) % 3] = v;
                return p;
            };
            faces.push_back({corner(-1, -1), corner(1, -1), corner(1, 1)});
            faces.push_back({corner(-1, -1), corner(1, 1), corner(-1, 1)});
        }
    }
    return faces;
}

// Rays at the cube from outside and from inside: square onto faces, through a face's diagonal
// (the edge its two triangles share), onto a corner, grazing, and past it.
std::vector<Ray> cubeRays() {
    std::vector<Ray> rays = {
        {Vec3(0.3f, 0.2f, -5), Vec3(0, 0, 1)},    {Vec3(0.5f, 0.5f, 5), Vec3(0, 0, -1)},
        {Vec3(-4, -0.25f, -0.25f), Vec3(1, 0, 0)}, {Vec3(0, 0, 0), Vec3(0, 1, 0)},
        {Vec3(0.1f, -0.2f, 0.3f), normalize(Vec3(1, 0.5f, -0.25f))},
        {Vec3(-3, -3, -3), normalize(Vec3(1, 1, 1))}, {Vec3(1, 0.5f, -4), Vec3(0, 0, 1)},
        {Vec3(3, 3, -4), Vec3(0, 0, 1)},          {Vec3(0, 0, 0), normalize(Vec3(-0.3f, 0.6f, 0.9f))},
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (int i = 0; i < 16; ++i) {
        // Through the diagonal of the face at z = -1, from in front of it and from behind.
        const float s = unit(random);
        rays.push_back({Vec3(s, s, -6), Vec3(0, 0, 1)});
        rays.push_back({Vec3(s, s, 0.5f), Vec3(0, 0, -1)});
    }
    return rays;
}

// Rays at the bunny (its box given) from outside the scene, and from points near the surfaces
// they hit in every direction (the short rays of ambient occlusion leave such points).
std::vector<Ray> bunnyRays(const SPTree& tree, const Box& box) {
    const Vec3 centre = (box.min + box.max) * 0.5f;
    const float size = 2 * length(box.max - box.min);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1, 1);
    auto direction = [&] { return normalize(Vec3(unit(random), unit(random), unit(random))); };
    std::vector<Ray> rays;
    QueryContext context;
    for (int i = 0; i < 60; ++i) {
        const Vec3 from = centre + direction() * size;
        const Vec3 to = centre + Vec3(unit(random), unit(random), unit(random)) * (0.1f * size);
        const Ray ray{from, normalize(to - from)};
        rays.push_back(ray);
        Vec3 point, normal;
        Material* material = nullptr;
        if (!tree.intersect(ray, point, normal, material, context)) continue;
        const Vec3 facing = dot(normal, ray.direction) > 0 ? -normal : normal;
        for (int k = 0; k < 4; ++k) {
            Vec3 d = direction();
            if (dot(d, facing) < 0) d = -d;
            rays.push_back(Ray{point + facing * (1e-4f * size), d});
        }
    }
    return rays;
}

// Checks one ray: intersect's answer, then nearestHit at several bounds.
void expectNearestHitAgrees(const SPTree& tree, const Ray& ray, int& hits) {
    QueryContext context;
    Vec3 point, normal;
    Material* material = nullptr;
    context.hitTriangle = -1;
    const bool hit = tree.intersect(ray, point, normal, material, context);
    const float distance = context.hitDistance;
    const int32_t triangle = context.hitTriangle;

    // A query that finds nothing within tMax leaves these as they were.
    const float keptDistance = 123.5f;
    const int32_t keptTriangle = 77;
    auto ask = [&](float tMax, const char* what) {
        SCOPED_TRACE(std::string(what) + ", tMax " + std::to_string(tMax));
        context.hitDistance = keptDistance;
        context.hitTriangle = keptTriangle;
        const bool found = tree.nearestHit(ray, tMax, context);
        const bool expected = hit && distance <= tMax;
        EXPECT_EQ(found, expected);
        if (expected) {
            EXPECT_EQ(context.hitTriangle, triangle);
            EXPECT_TRUE(sameFloat(context.hitDistance, distance)) << context.hitDistance << " for " << distance;
        } else {
            EXPECT_EQ(context.hitTriangle, keptTriangle);
            EXPECT_TRUE(sameFloat(context.hitDistance, keptDistance));
        }
    };
    ask(INFINITY, "unbounded");
    ask(1e10f, "at the trees' reach");
    ask(kRayReach, "at the ray reach");
    ask(0, "nothing is nearer than 0");
    ask(-1, "a negative bound");
    ask(NAN, "no bound at all");
    if (!hit) {
        ask(1, "a miss, bounded");
        return;
    }
    ++hits;
    ask(distance, "exactly at the hit");
    ask(nextFloatUp(distance), "just beyond the hit");
    ask(distance * 2, "well beyond the hit");
    ask(nextFloatDown(distance), "just short of the hit");
    ask(distance * 0.5f, "well short of the hit");
}

}  // namespace

TEST(NearestHit, EveryKindAgreesWithItsIntersectOnTheCube) {
    TreeScene fixture;
    fixture.addMesh(cubeFaces());
    const std::vector<Ray> rays = cubeRays();
    for (const TreeKindRow& row : treeKinds()) {
        SCOPED_TRACE(row.name);
        // Small leaves too, so that the split-plane kinds' cells cut through the faces.
        for (int leafSize : {50, 1}) {
            SCOPED_TRACE("leaf size " + std::to_string(leafSize));
            delete fixture.scene.tree;
            fixture.scene.tree =
                makeTree(row.kind, treeOptions(8, leafSize), fixture.scene.objects, fixture.scene.bounds).release();
            int hits = 0;
            for (size_t i = 0; i < rays.size(); ++i) {
                SCOPED_TRACE("ray " + std::to_string(i));
                expectNearestHitAgrees(*fixture.scene.tree, rays[i], hits);
            }
            EXPECT_GE(hits, int(rays.size()) - 3);   // all but those past it or along its faces
        }
    }
}

TEST(NearestHit, EveryKindAgreesWithItsIntersectOnTheBunny) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    for (const TreeKindRow& row : treeKinds()) {
        SCOPED_TRACE(row.name);
        delete fixture.scene.tree;
        fixture.scene.tree = makeTree(row.kind, TreeOptions(), fixture.scene.objects, fixture.scene.bounds).release();
        const std::vector<Ray> rays = bunnyRays(*fixture.scene.tree, (*fixture.scene.objects)[0]->box);
        int hits = 0;
        for (size_t i = 0; i < rays.size(); ++i) {
            SCOPED_TRACE("ray " + std::to_string(i));
            expectNearestHitAgrees(*fixture.scene.tree, rays[i], hits);
        }
        EXPECT_GT(hits, int(rays.size()) / 3);
        EXPECT_LT(hits, int(rays.size()));
    }
}
