// Recorded traversals: for every kind of the table of kinds, the steps a one-ray query records
// agree with its own answer and counters, and recording changes neither; and a pixel's traced
// rays add up to what tracePixel counts for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "accel/ray_box.h"
#include "accel/scene_tree.h"
#include "accel/traversal_record.h"
#include "app/scene.h"
#include "core/console.h"
#include "render/pixel_rays.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "start_scene.h"
#include "trace_scene.h"
#include "tree_scene.h"

namespace {

struct Answer {
    bool hit = false;
    float distance = 0;
    int32_t triangle = -1;
    int32_t tests = 0, visits = 0, boxes = 0;
};

// One query (nearest hit, or occlusion within reach when reachSquared >= 0) from a fresh
// context, recorded into `recording` when given.
Answer ask(const SPTree& tree, const Ray& ray, float reachSquared, TraversalRecording* recording) {
    QueryContext context;
    context.recording = recording;
    Answer answer;
    if (reachSquared >= 0) {
        answer.hit = tree.occluded(ray, reachSquared, context);
    } else {
        Vec3 point, normal;
        Material* material = nullptr;
        answer.hit = tree.intersect(ray, point, normal, material, context);
        if (answer.hit) {
            answer.distance = context.hitDistance;
            answer.triangle = context.hitTriangle;
        }
    }
    answer.tests = context.intersectionTestCount;
    answer.visits = context.nodeVisitCount;
    answer.boxes = context.boxTestCount;
    return answer;
}

// The recorded query answers and counts as the plain one, and its steps agree with both.
void expectRecordingAgrees(const SPTree& tree, const Ray& ray, float reachSquared = -1) {
    const Answer plain = ask(tree, ray, reachSquared, nullptr);
    TraversalRecording recording;
    const Answer recorded = ask(tree, ray, reachSquared, &recording);
    ASSERT_EQ(recorded.hit, plain.hit);
    EXPECT_EQ(recorded.distance, plain.distance);
    EXPECT_EQ(recorded.triangle, plain.triangle);
    EXPECT_EQ(recorded.tests, plain.tests);
    EXPECT_EQ(recorded.visits, plain.visits);
    EXPECT_EQ(recorded.boxes, plain.boxes);

    const std::vector<TraversalStep>& steps = recording.steps;
    ASSERT_EQ(int32_t(steps.size()), plain.visits) << "a step per node entered";
    if (steps.empty()) {
        EXPECT_FALSE(plain.hit);
        return;
    }
    const TraversalStep& last = steps.back();
    EXPECT_EQ(last.tests, plain.tests);
    EXPECT_EQ(last.nodeVisits, plain.visits);
    EXPECT_EQ(last.boxTests, plain.boxes);

    int32_t tests = 0, boxes = 0;
    int accepted = -1;
    float nearest = INFINITY;
    std::set<uint32_t> entered;
    for (size_t i = 0; i < steps.size(); ++i) {
        const TraversalStep& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ", node " + std::to_string(step.node));
        EXPECT_EQ(step.nodeVisits, int32_t(i) + 1);
        EXPECT_GE(step.boxTests, boxes);
        boxes = step.boxTests;
        // A leaf adds its triangles to the tests; an inner node adds none.
        EXPECT_EQ(step.tests, tests + (step.leaf ? int32_t(step.triangles.size()) : 0));
        tests = step.tests;
        if (step.leaf) {
            EXPECT_TRUE(step.children.empty());
            if (step.acceptedTriangle >= 0) {
                EXPECT_NE(std::find(step.triangles.begin(), step.triangles.end(), uint32_t(step.acceptedTriangle)),
                          step.triangles.end())
                    << "the accepted triangle is one the leaf tested";
                EXPECT_LE(step.nearestHit, nearest);
                accepted = step.acceptedTriangle;
            }
        } else {
            EXPECT_TRUE(step.triangles.empty());
            EXPECT_EQ(step.acceptedTriangle, -1);
        }
        EXPECT_LE(step.nearestHit, nearest) << "the nearest hit only comes nearer";
        nearest = step.nearestHit;
        // Every node but the first was a child its parent met, one level below it.
        if (i == 0) {
            EXPECT_EQ(step.depth, 0);
        } else {
            bool metByParent = false;
            for (size_t p = 0; p < i && !metByParent; ++p) {
                for (const TraversalStep::Child& child : steps[p].children) {
                    metByParent = metByParent || (child.node == step.node && child.met && steps[p].depth + 1 == step.depth);
                }
            }
            EXPECT_TRUE(metByParent) << "entered without a parent that met it";
        }
        EXPECT_TRUE(entered.insert(step.node).second) << "a node is entered once";
    }
    // A child met is entered later, unless the query found a hit first (which ends the search
    // of the trees that stop at their first leaf with a hit, and passes over the boxes of the
    // others that start beyond it).
    for (size_t p = 0; p < steps.size(); ++p) {
        for (const TraversalStep::Child& child : steps[p].children) {
            if (!child.met || entered.count(child.node) != 0) continue;
            EXPECT_LT(last.nearestHit, INFINITY) << "node " << child.node << ", met at step " << p
                                                  << ", was never entered";
            // A nearest-hit search passes over a met box only where the box cannot hold a nearer
            // hit: the ray enters it at or beyond the hit, or only touches it (an edge or a corner
            // shared with a box entered at the same distance, whose leaves hold the same points).
            float tNear = 0, tFar = 0;
            const bool touchesOnly = rayBoxSpan(ray, child.box, tNear, tFar) && tFar - tNear <= 1e-6f * tFar;
            if (reachSquared < 0 && !touchesOnly) {
                EXPECT_GE(child.tEnter, last.nearestHit) << "node " << child.node << ", met at step " << p
                                                          << " before the hit, was never entered";
            }
        }
    }
    if (reachSquared < 0) {
        if (plain.hit) {
            EXPECT_EQ(accepted, plain.triangle) << "the last accepted triangle is the hit";
            EXPECT_EQ(last.nearestHit, plain.distance);
        } else {
            EXPECT_EQ(accepted, -1);
            EXPECT_EQ(last.nearestHit, INFINITY);
        }
    }
}

// Four small triangles and a plane in a 4 x 4 x 4 box, as the traversal tests build it.
void addFourQuarters(TreeScene& fixture) {
    fixture.addMesh({
        {Vec3(1, 0.5f, 0.5f), Vec3(1, 1.5f, 0.5f), Vec3(1, 0.5f, 1.5f)},
        {Vec3(0.5f, 3, 0.5f), Vec3(1.5f, 3, 0.5f), Vec3(0.5f, 3.5f, 1.5f)},
        {Vec3(3, 0.5f, 0.5f), Vec3(3.5f, 0.5f, 0.5f), Vec3(3, 1.5f, 1.5f)},
        {Vec3(0, 0, 3), Vec3(4, 0, 3), Vec3(0, 4, 3)},
    });
    fixture.addMesh({{Vec3(4, 4, 0), Vec3(4, 4, 4), Vec3(4, 3.9f, 4)}});
}

// Small enough trees that every kind splits the four quarters (depth 6, leaves of one).
TreeOptions smallLeaves() {
    TreeOptions options;
    options.maxDepth = 6;
    options.leafSize = 1;
    return options;
}

// Rays through the four quarters: straight hits, a miss of the box, rays that cross several
// cells before their hit, one along a split plane, one from inside, and one that hits nothing
// inside the box.
struct RayCase {
    const char* name;
    Vec3 origin, direction;
};
const RayCase kQuarterRays[] = {
    {"along +x onto A", Vec3(-1, 0.8f, 0.8f), Vec3(1, 0, 0)},
    {"along -z onto the plane", Vec3(1.3f, 2.1f, 7), Vec3(0, 0, -1)},
    {"slanted through several cells", Vec3(-2, -1, -2), normalize(Vec3(1, 0.7f, 0.9f))},
    {"misses the box", Vec3(-1, -1, -1), Vec3(-1, 0, 0)},
    {"along the split plane x = 2", Vec3(2, 2, -3), Vec3(0, 0, 1)},
    {"from inside, upwards", Vec3(2.5f, 1, 1), Vec3(0, 1, 0)},
    {"through the box, no hit", Vec3(-1, 2, 1), normalize(Vec3(1, 0.01f, 0.02f))},
    {"back to front", Vec3(3.2f, 3.3f, 8), normalize(Vec3(-0.3f, -0.35f, -1))},
};

}  // namespace

TEST(TraversalRecording, StepsAgreeWithTheQueryOnSmallScenes) {
    for (const TreeKindRow& row : treeKinds()) {
        SCOPED_TRACE(row.name);
        TreeScene fixture;
        addFourQuarters(fixture);
        fixture.scene.tree = makeTree(row.kind, smallLeaves(), fixture.scene.objects, fixture.scene.bounds).release();
        const SPTree& tree = *fixture.scene.tree;
        for (const RayCase& c : kQuarterRays) {
            SCOPED_TRACE(c.name);
            expectRecordingAgrees(tree, Ray{c.origin, c.direction});
            // Occlusion within reach of the nearest hit and short of it.
            for (float reach : {1.0f, 100.0f}) {
                SCOPED_TRACE("occluded within " + std::to_string(reach));
                expectRecordingAgrees(tree, Ray{c.origin, c.direction}, reach * reach);
            }
        }
    }
}

TEST(TraversalRecording, StepsAgreeWithTheQueryOnTheBunny) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    const Box& box = fixture.scene.bounds;
    const Vec3 centre = (box.min + box.max) * 0.5f;
    const float size = length(box.max - box.min);
    std::mt19937 random(29);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::vector<Ray> rays;
    for (int i = 0; i < 24; ++i) {
        // From a point outside the scene towards a point near its centre.
        const Vec3 from = centre + normalize(Vec3(unit(random), unit(random), unit(random))) * size;
        const Vec3 to = centre + Vec3(unit(random), unit(random), unit(random)) * (0.25f * size);
        rays.push_back(Ray{from, normalize(to - from)});
    }
    for (const TreeKindRow& row : treeKinds()) {
        SCOPED_TRACE(row.name);
        delete fixture.scene.tree;
        fixture.scene.tree = makeTree(row.kind, TreeOptions(), fixture.scene.objects, box).release();
        for (size_t i = 0; i < rays.size(); ++i) {
            SCOPED_TRACE("ray " + std::to_string(i));
            expectRecordingAgrees(*fixture.scene.tree, rays[i]);
            expectRecordingAgrees(*fixture.scene.tree, rays[i], size * size);
        }
    }
}

// ---------------------------------------------------------------- a pixel's rays

namespace {

class PixelRays : public StartUpScene<48> {};

}  // namespace

TEST_F(PixelRays, SumToThePixelsCountsAndFollowTheRender) {
    // Pixels of the sky, the bunny, the mirror floor (its mirror ray sees the bunny) and its edge.
    const int pixels[][2] = {{0, 0}, {20, 24}, {30, 24}, {40, 10}, {36, 30}, {47, 47}};
    bool sawMirror = false, sawShadowBlocked = false, sawShadowReached = false;
    for (const TreeKindRow& row : treeKinds()) {
        SCOPED_TRACE(row.name);
        useTree(row.kind);
        for (bool steps : {false, true}) {
            for (const auto& p : pixels) {
                SCOPED_TRACE("pixel row " + std::to_string(p[0]) + ", column " + std::to_string(p[1]) +
                             (steps ? ", recorded" : ""));
                TraceContext context;
                const PixelSample sample = tracePixel(renderer(), context, p[0], p[1]);
                const std::vector<TracedRay> rays = tracePixelRays(renderer(), context, p[0], p[1], steps);
                EXPECT_EQ(context.pixelTrace, nullptr);
                EXPECT_EQ(context.recording, nullptr);
                ASSERT_FALSE(rays.empty());
                EXPECT_EQ(rays[0].kind, TracedRay::Kind::Primary);
                EXPECT_EQ(rays[0].parent, -1);
                int32_t tests = 0, visits = 0, boxes = 0;
                for (size_t i = 0; i < rays.size(); ++i) {
                    const TracedRay& ray = rays[i];
                    tests += ray.tests;
                    visits += ray.nodeVisits;
                    boxes += ray.boxTests;
                    EXPECT_EQ(ray.recording.steps.size(), steps ? size_t(ray.nodeVisits) : size_t(0));
                    if (i > 0) {
                        ASSERT_GE(ray.parent, 0);
                        ASSERT_LT(size_t(ray.parent), i);
                        EXPECT_TRUE(rays[size_t(ray.parent)].hit) << "cast from a hit";
                    }
                    // Each ray answers as a plain query of the same ray.
                    TraversalRecording recording;
                    const Answer alone = ask(*scene->tree, ray.ray, -1, nullptr);
                    EXPECT_EQ(alone.hit, ray.hit);
                    EXPECT_EQ(alone.triangle, ray.triangle);
                    EXPECT_EQ(alone.distance, ray.distance);
                    EXPECT_EQ(alone.tests, ray.tests);
                    EXPECT_EQ(alone.visits, ray.nodeVisits);
                    if (ray.kind == TracedRay::Kind::Mirror) {
                        sawMirror = true;
                        EXPECT_EQ(ray.level, rays[size_t(ray.parent)].level + 1);
                    }
                    if (ray.kind == TracedRay::Kind::Shadow) {
                        EXPECT_GE(ray.light, 0);
                        EXPECT_EQ(ray.level, rays[size_t(ray.parent)].level);
                        (ray.lightReached ? sawShadowReached : sawShadowBlocked) = true;
                        if (!ray.hit) {
                            EXPECT_TRUE(ray.lightReached);
                        }
                    }
                }
                EXPECT_EQ(tests, sample.tests);
                EXPECT_EQ(visits, sample.nodeVisits);
                EXPECT_EQ(boxes, sample.boxTests);
            }
        }
    }
    EXPECT_TRUE(sawMirror);
    EXPECT_TRUE(sawShadowReached);
    EXPECT_TRUE(sawShadowBlocked);
}

TEST_F(PixelRays, OcclusionShadowsAreTracedAsTheRenderAsksThem) {
    renderer().occlusionShadows = true;
    useTree(TreeKind::BVH);
    for (int column : {10, 24, 30}) {
        TraceContext context;
        const PixelSample sample = tracePixel(renderer(), context, 30, column);
        const std::vector<TracedRay> rays = tracePixelRays(renderer(), context, 30, column, true);
        int32_t tests = 0, visits = 0;
        for (const TracedRay& ray : rays) {
            tests += ray.tests;
            visits += ray.nodeVisits;
            EXPECT_EQ(ray.recording.steps.size(), size_t(ray.nodeVisits));
            if (ray.kind == TracedRay::Kind::Shadow) {
                EXPECT_EQ(ray.lightReached, !ray.hit);
            }
        }
        EXPECT_EQ(tests, sample.tests);
        EXPECT_EQ(visits, sample.nodeVisits);
    }
}
