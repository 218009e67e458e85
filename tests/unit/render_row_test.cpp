// A row traced at once through batched tree queries against the same pixels traced one by one:
// colours to the bit, test counts, ray counts and the test counter, on the start-up scene with
// each tree kind and on small hand-made scenes (facing mirrors, no lights, rows that see
// nothing).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "accel/ray.h"
#include "accel/sp_tree.h"
#include "accel/scene_tree.h"
#include "app/scene.h"
#include "core/console.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "start_scene.h"
#include "trace_scene.h"

namespace {

bool sameBits(Vec3 a, Vec3 b) { return std::memcmp(&a, &b, sizeof(Vec3)) == 0; }

std::string describe(Vec3 v) {
    std::ostringstream out;
    out.precision(9);
    out << "(" << v.x << ", " << v.y << ", " << v.z << ")";
    return out.str();
}

RayWork workSince(const RayWork& now, const RayWork& start) {
    return {now.tests - start.tests, now.nodeVisits - start.nodeVisits, now.boxTests - start.boxTests};
}

RayCounts since(const TraceContext& context, const RayCounts& start) {
    const RayCounts& now = context.rayCounts;
    RayCounts counts;
    counts.primary = now.primary - start.primary;
    counts.reflection = now.reflection - start.reflection;
    counts.shadow = now.shadow - start.shadow;
    counts.primaryWork = workSince(now.primaryWork, start.primaryWork);
    counts.reflectionWork = workSince(now.reflectionWork, start.reflectionWork);
    counts.shadowWork = workSince(now.shadowWork, start.shadowWork);
    return counts;
}

void expectSameWork(const RayWork& a, const RayWork& b, const char* kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(a.tests, b.tests);
    EXPECT_EQ(a.nodeVisits, b.nodeVisits);
    EXPECT_EQ(a.boxTests, b.boxTests);
}

// What one way of tracing a row produced and cost.
struct RowTrace {
    std::vector<PixelSample> pixels;
    RayCounts rays;
    int64_t queries = 0;                   // tree queries, as the trees count them
};

// Traces the row pixel by pixel, then as a row, each starting with `carried` tests left in the
// counter of the renderer's context; compares the two and returns the pixel-by-pixel trace for
// further checks.
RowTrace expectRowMatches(Renderer& renderer, int row, int32_t carried = 0) {
    SCOPED_TRACE("row " + std::to_string(row));
    const size_t width = size_t(renderer.width);
    TraceContext& context = renderer.context;

    RowTrace single;
    RayCounts start = context.rayCounts;
    int64_t startId = context.currentRayId;
    context.intersectionTestCount = carried;
    for (int column = 0; column < renderer.width; ++column) {
        single.pixels.push_back(tracePixel(renderer, context, row, column));
    }
    single.rays = since(context, start);
    single.queries = context.currentRayId - startId;

    RowTrace batched;
    // Stale values that a missed pixel would keep
    batched.pixels.assign(width, PixelSample{Vec3(-7, -7, -7), -7, -7, -7});
    start = context.rayCounts;
    startId = context.currentRayId;
    context.intersectionTestCount = carried;
    traceRow(renderer, context, row, batched.pixels.data());
    batched.rays = since(context, start);
    batched.queries = context.currentRayId - startId;

    EXPECT_EQ(context.intersectionTestCount, 0);
    EXPECT_EQ(context.nodeVisitCount, 0);
    EXPECT_EQ(context.boxTestCount, 0);
    expectSameWork(batched.rays.primaryWork, single.rays.primaryWork, "primary rays");
    expectSameWork(batched.rays.reflectionWork, single.rays.reflectionWork, "mirror rays");
    expectSameWork(batched.rays.shadowWork, single.rays.shadowWork, "shadow rays");
    // The kinds' sums are the pixels' sums (less what was carried in, which no query made).
    RayWork pixelSum{-carried, 0, 0};
    for (const PixelSample& pixel : batched.pixels) pixelSum.add({pixel.tests, pixel.nodeVisits, pixel.boxTests});
    RayWork kindSum = batched.rays.primaryWork;
    kindSum.add(batched.rays.reflectionWork);
    kindSum.add(batched.rays.shadowWork);
    expectSameWork(kindSum, pixelSum, "all rays against the pixels");
    // Every query tests the root's box once, whatever the kind of tree.
    EXPECT_GE(batched.rays.primaryWork.boxTests, batched.rays.primary);
    EXPECT_GE(batched.rays.shadowWork.boxTests, batched.rays.shadow);
    EXPECT_EQ(batched.rays.primary, single.rays.primary);
    EXPECT_EQ(batched.rays.reflection, single.rays.reflection);
    EXPECT_EQ(batched.rays.shadow, single.rays.shadow);
    EXPECT_EQ(batched.queries, single.queries);
    int reported = 0;
    for (size_t column = 0; column < width && reported < 5; ++column) {
        const PixelSample& a = single.pixels[column];
        const PixelSample& b = batched.pixels[column];
        if (sameBits(a.shaded, b.shaded) && a.tests == b.tests && a.nodeVisits == b.nodeVisits &&
            a.boxTests == b.boxTests) {
            continue;
        }
        ++reported;
        ADD_FAILURE() << "column " << column << ": pixel " << describe(a.shaded) << " " << a.tests << " tests "
                      << a.nodeVisits << " visits " << a.boxTests << " boxes, row " << describe(b.shaded) << " "
                      << b.tests << " tests " << b.nodeVisits << " visits " << b.boxTests << " boxes";
    }
    return single;
}

// Passes every query on to another tree and leaves the batch query to the base class.
class ForwardingTree : public SPTree {
public:
    explicit ForwardingTree(SPTree* inner_) : inner(inner_) {}
    bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                   QueryContext& context) const override {
        if (!insideBatch) ++singleQueries;
        return inner->intersect(ray, point, normal, material, context);
    }
    void intersectBatch(const Ray* rays, size_t count, RayAnswer* answers, QueryContext& context) const override {
        batchSizes.push_back(count);
        insideBatch = true;
        SPTree::intersectBatch(rays, count, answers, context);
        insideBatch = false;
    }
    SPTree* inner;                          // not owned
    mutable std::vector<size_t> batchSizes;
    mutable int64_t singleQueries = 0;      // queries made outside a batch
    mutable bool insideBatch = false;
};

// The start-up scene at a small size, its camera placed by one tick without input.
class StartScene : public StartUpScene<64> {
protected:
    // Area lights with n x n samples each.
    void useAreaLights(int n) {
        for (Light* light : *scene->lights) {
            light->isArea = true;
            light->sampleCount = n;
        }
        buildLightSamples(renderer());
    }
};

// Rows through the floor's far edge, the bunny and its reflection, and the floor near the camera.
const int kRows[] = {0, 20, 33, 45, 63};

}  // namespace

TEST_F(StartScene, RowEqualsPixelsWithEveryTreeKind) {
    struct Case {
        const char* name;
        TreeKind kind;
    };
    const Case cases[] = {{"BSP tree", TreeKind::BSP}, {"kD-tree", TreeKind::KD}, {"octree", TreeKind::Oc},
                          {"BVH", TreeKind::BVH}, {"BVH4", TreeKind::BVH4}, {"BVH8", TreeKind::BVH8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useTree(c.kind);
        RayCounts total;
        int lit = 0;
        for (int row : kRows) {
            RowTrace trace = expectRowMatches(renderer(), row);
            total.reflection += trace.rays.reflection;
            total.shadow += trace.rays.shadow;
            for (const PixelSample& pixel : trace.pixels) lit += pixel.shaded.x > 0;
        }
        // The rows see lit surfaces and the mirror floor, so the comparison covers all ray kinds.
        EXPECT_GT(lit, kSize);
        EXPECT_GT(total.reflection, kSize);
        EXPECT_GT(total.shadow, kSize);
    }
}

// Shadow rays as occlusion queries (Renderer::occlusionShadows): rows still equal pixels, test
// counts included, and the colours are those of nearest-hit shadow rays, with point and area
// lights, through the kinds that answer them on their own and one that answers through its
// nearest hit.
TEST_F(StartScene, OcclusionShadowsPaintTheNearestHitsColours) {
    for (int samples : {0, 3}) {
        if (samples > 0) useAreaLights(samples);
        for (TreeKind kind : {TreeKind::BVH, TreeKind::BVH4, TreeKind::BVH8, TreeKind::KD}) {
            SCOPED_TRACE(std::string(treeLabel(kind)) + (samples > 0 ? ", area lights" : ", point lights"));
            useTree(kind);
            for (int row : {20, 45}) {
                renderer().occlusionShadows = false;
                const RowTrace nearest = expectRowMatches(renderer(), row);
                renderer().occlusionShadows = true;
                const RowTrace occlusion = expectRowMatches(renderer(), row);
                renderer().occlusionShadows = false;
                ASSERT_EQ(nearest.pixels.size(), occlusion.pixels.size());
                int32_t nearestTests = 0, occlusionTests = 0;
                for (size_t i = 0; i < nearest.pixels.size(); ++i) {
                    EXPECT_TRUE(sameBits(nearest.pixels[i].shaded, occlusion.pixels[i].shaded)) << "column " << i;
                    nearestTests += nearest.pixels[i].tests;
                    occlusionTests += occlusion.pixels[i].tests;
                }
                EXPECT_EQ(occlusion.rays.shadow, nearest.rays.shadow);
                EXPECT_LE(occlusionTests, nearestTests);
            }
        }
    }
}

TEST_F(StartScene, RowEqualsPixelsWithAreaLights) {
    // 9 x 9 samples per light: 162 shadow rays per hit, so one hit's rays span two batches.
    useAreaLights(9);
    for (int row : {33, 50}) {
        RowTrace trace = expectRowMatches(renderer(), row);
        EXPECT_GE(trace.rays.shadow, 162 * kSize);
    }
    // One sample per light, at its centre.
    useAreaLights(1);
    expectRowMatches(renderer(), 40);
}

TEST_F(StartScene, RowEqualsPixelsThroughTheDefaultBatchQuery) {
    useTree(TreeKind::KD);
    ForwardingTree forwarding(scene->tree);
    SPTree* own = scene->tree;
    scene->tree = &forwarding;
    for (int row : {10, 40}) expectRowMatches(renderer(), row);

    // A row asks the tree only in batches, its primary rays in the first.
    forwarding.batchSizes.clear();
    forwarding.singleQueries = 0;
    std::vector<PixelSample> pixels(kSize);
    traceRow(renderer(), renderer().context, 40, pixels.data());
    EXPECT_EQ(forwarding.singleQueries, 0);
    ASSERT_FALSE(forwarding.batchSizes.empty());
    EXPECT_EQ(forwarding.batchSizes[0], size_t(kSize));
    scene->tree = own;
}

TEST_F(StartScene, TestsLeftInTheCounterGoToTheFirstPixel) {
    RowTrace trace = expectRowMatches(renderer(), 33, /*carried=*/1000);
    EXPECT_GE(trace.pixels[0].tests, 1000);
    EXPECT_EQ(renderer().context.intersectionTestCount, 0);
}

TEST_F(StartScene, RowColoursEqualPixelColoursInBothModes) {
    for (bool falseColour : {false, true}) {
        SCOPED_TRACE(falseColour ? "false colour" : "shaded");
        renderer().pseudoColor = falseColour;
        for (int row : {0, 33, 45}) {
            SCOPED_TRACE("row " + std::to_string(row));
            TraceContext& context = renderer().context;
            context.testsPerPixel = 0;
            std::vector<Vec3> single;
            for (int column = 0; column < kSize; ++column) {
                single.push_back(pixelColor(renderer(), context, row, column));
            }
            const float singleTests = context.testsPerPixel;

            context.testsPerPixel = 0;
            std::vector<Vec3> batched(kSize, Vec3(-7, -7, -7));
            pixelColorsOfRow(renderer(), context, row, batched.data());
            EXPECT_EQ(std::memcmp(&context.testsPerPixel, &singleTests, sizeof(float)), 0)
                << context.testsPerPixel << " against " << singleTests;
            if (falseColour && row != 0) {
                EXPECT_GT(context.testsPerPixel, 0);  // row 0 sees past the scene: no tests at all
            }
            for (int column = 0; column < kSize; ++column) {
                EXPECT_TRUE(sameBits(batched[column], single[column]))
                    << "column " << column << ": " << describe(batched[column]) << " against "
                    << describe(single[column]);
            }
        }
    }
}

// ---------------------------------------------------------------- hand-made scenes

TEST(TraceRow, EqualsPixelsOnHandMadeScenes) {
    struct Case {
        const char* name;
        std::function<void(TraceScene&)> build;
        std::vector<int> rows;
        int64_t reflectionsPerRow;            // -1: not checked
        bool black;                           // every pixel of the rows is black
    };
    // Two mirrors facing each other across z = 0, the camera between them looking at one.
    auto mirrors = [](TraceScene& trace, float nearReflectivity, float farReflectivity) {
        Vec3 a(-40, -40, 2), b(40, -40, 2), c(40, 40, 2), d(-40, 40, 2);  // at z = 2, facing -z
        trace.addTriangles({a, c, b, a, d, c}, Vec3(1, 0.5f, 0.25f), farReflectivity);
        Vec3 e(-40, -40, -2), f(40, -40, -2), g(40, 40, -2), h(-40, 40, -2);  // z = -2, facing +z
        trace.addTriangles({e, f, g, e, g, h}, Vec3(0.25f, 1, 0.5f), nearReflectivity);
        trace.buildTree();
        trace.placeCamera(Vec3(0.1f, 0.2f, 0));
    };
    const Case cases[] = {
        {"facing mirrors: the depth budget ends every ray",
         [&](TraceScene& t) {
             mirrors(t, 0.875f, 0.875f);
             t.addLight(Vec3(0.5f, 1, 0.5f), Vec3(1, 1, 1));
         },
         {0, 7, 15}, 4 * 16, false},
        {"facing half mirrors with two lights",
         [&](TraceScene& t) {
             mirrors(t, 0.5f, 0.25f);
             t.addLight(Vec3(0.5f, 1, 0.5f), Vec3(1, 0.75f, 0.5f));
             t.addLight(Vec3(-1, -1, 1), Vec3(0.25f, 0.5f, 1));
         },
         {0, 8}, 4 * 16, false},
        {"mirror weights outside [0, 1]",
         [&](TraceScene& t) {
             mirrors(t, -0.5f, 1.5f);
             t.addLight(Vec3(0.5f, 1, 0.5f), Vec3(1, 1, 1));
         },
         {3, 12}, 16, false},
        {"no lights",
         [&](TraceScene& t) { mirrors(t, 0.5f, 0.5f); },
         {0, 8}, 4 * 16, true},
        {"a small square that no ray of the top rows meets",
         [&](TraceScene& t) {
             t.addHorizontalSquare(0, -1, 4, 0.5f, true, Vec3(1, 1, 1), 0.5f);
             t.buildTree();
             t.addLight(Vec3(0, 2, 4), Vec3(1, 1, 1));
             t.placeCamera(Vec3(0, 0, 0));
         },
         {0, 1}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowSize window(16, 16);
        TraceScene trace;
        c.build(trace);
        Renderer& renderer = trace.renderer();
        renderer.width = 16;
        renderer.height = 16;
        setupImagePlane(renderer);
        buildLightSamples(renderer);
        for (int row : c.rows) {
            RowTrace single = expectRowMatches(renderer, row);
            if (c.reflectionsPerRow >= 0) {
                EXPECT_EQ(single.rays.reflection, c.reflectionsPerRow);
            }
            bool black = true;
            for (const PixelSample& pixel : single.pixels) black = black && pixel.shaded == Vec3();
            EXPECT_EQ(black, c.black);
        }
    }
}
