// The ray tracer on small hand-made scenes: image plane, light samples, shading, shadows,
// reflections, the false-colour grey and the 8-bit conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "accel/ray.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "trace_scene.h"

namespace {

void expectVecNear(Vec3 actual, Vec3 expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}


}  // namespace

// ---------------------------------------------------------------- pow100

TEST(Pow100, MatchesTheHundredthPower) {
    struct Row {
        const char* name;
        float x;
    };
    const Row rows[] = {{"zero", 0}, {"one", 1}, {"minus one", -1}, {"half", 0.5f},
                        {"two", 2},  {"0.9", 0.9f}, {"-0.9", -0.9f}, {"1.01", 1.01f},
                        {"0.99", 0.99f}, {"0.999", 0.999f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        double expected = std::pow(double(row.x), 100.0);
        EXPECT_NEAR(pow100(row.x), expected, std::fabs(expected) * 2e-5);
    }
    // Powers of two are exact in single precision.
    EXPECT_EQ(pow100(0.5f), std::ldexp(1.0f, -100));
    EXPECT_EQ(pow100(2.0f), std::ldexp(1.0f, 100));
    // Single precision overflows and underflows like the repeated squaring does.
    EXPECT_TRUE(std::isinf(pow100(10.0f)));
    EXPECT_EQ(pow100(0.1f), 0.0f);
}

// ---------------------------------------------------------------- image plane

TEST(ImagePlane, SquareWindowSpansTheVerticalFieldOfView) {
    WindowSize window(640, 640);
    TraceScene trace;
    Renderer& renderer = trace.renderer();
    renderer.width = 640;
    renderer.height = 640;
    trace.placeCamera(Vec3(1, 2, 3));  // axes X = +x, Y = +y, Z = +z
    setupImagePlane(renderer);

    const float t = float(std::tan(22.5 * M_PI / 180));  // a = 1
    EXPECT_EQ(renderer.eye, Vec3(1, 2, 3));
    expectVecNear(renderer.topRight, Vec3(1 - t, 2 + t, 4), 1e-6f);
    expectVecNear(renderer.bottomLeft, Vec3(1 + t, 2 - t, 4), 1e-6f);
    expectVecNear(renderer.columnStep, Vec3(-2 * t / 640, 0, 0), 1e-9f);
    expectVecNear(renderer.rowStep, Vec3(0, -2 * t / 640, 0), 1e-9f);
    // Rays pass through pixel centres: half a pixel in from the top-left corner.
    expectVecNear(renderer.topLeft, Vec3(1 + t - t / 640, 2 + t - t / 640, 4), 1e-6f);

    // The four corner pixels' rays are mirror images of each other about the view axis.
    Ray topLeft = primaryRay(renderer, 0, 0);
    Ray bottomRight = primaryRay(renderer, 639, 639);
    EXPECT_EQ(topLeft.origin, Vec3(1, 2, 3));
    EXPECT_NEAR(length(topLeft.direction), 1.0f, 1e-6f);
    EXPECT_GT(topLeft.direction.x, 0);  // +X is the image's left edge
    EXPECT_GT(topLeft.direction.y, 0);
    expectVecNear(bottomRight.direction,
                  Vec3(-topLeft.direction.x, -topLeft.direction.y, topLeft.direction.z), 1e-6f);
}

TEST(ImagePlane, NonSquareWindowKeepsPixelsSquare) {
    WindowSize window(800, 400);
    TraceScene trace;
    Renderer& renderer = trace.renderer();
    renderer.width = 800;
    renderer.height = 400;
    // Turned a quarter about y: looking along +x, X = (0, 0, -1), Y = +y.
    trace.scene.camera->transform.rotation = Vec3(0, 90, 0);
    trace.scene.camera->updateTransform();
    trace.placeCamera(Vec3(0, 0, 0));
    setupImagePlane(renderer);

    const float t = float(std::tan(22.5 * M_PI / 180));
    const float a = 2;  // 800 / 400
    // Corner K = eye + Z + a t X + t Y = (1, t, -a t); top right mirrors it across the view axis.
    expectVecNear(renderer.topRight, Vec3(1, t, a * t), 1e-5f);
    expectVecNear(renderer.bottomLeft, Vec3(1, -t, -a * t), 1e-5f);
    expectVecNear(renderer.columnStep, Vec3(0, 0, 2 * a * t / 800), 1e-8f);
    expectVecNear(renderer.rowStep, Vec3(0, -2 * t / 400, 0), 1e-8f);
    EXPECT_NEAR(length(renderer.columnStep), length(renderer.rowStep), 1e-9f);

    // The middle of the image looks straight along the camera's view axis.
    Ray centre = primaryRay(renderer, 200, 400);
    Ray before = primaryRay(renderer, 199, 399);
    Vec3 between = normalize(centre.direction + before.direction);
    expectVecNear(between, Vec3(1, 0, 0), 1e-6f);
}

// ---------------------------------------------------------------- light samples

TEST(LightSamples, AreaLightGridFollowsTheLightsTurn) {
    TraceScene trace;
    trace.addLight(Vec3(-5, 5, 1), Vec3(1, 0.6f, 0.3f));
    Light* area = trace.addLight(Vec3(1, 2, 3), Vec3(0.9f, 0.45f, 0.18f));
    trace.addLight(Vec3(5, 5, 1), Vec3(0.1f, 0.1f, 0.5f));
    area->isArea = true;
    area->transform.rotation = Vec3(0, 90, 0);  // local X -> (0, 0, -1), local Z -> (1, 0, 0)
    area->updateTransform();

    Renderer& renderer = trace.renderer();
    buildLightSamples(renderer);
    ASSERT_EQ(renderer.lightSampleCount, 83);
    const LightSample* samples = renderer.lightSamples;
    EXPECT_EQ(samples[0].position, Vec3(-5, 5, 1));
    EXPECT_EQ(samples[0].color, Vec3(1, 0.6f, 0.3f));
    EXPECT_EQ(samples[0].specular, 1.0f);
    EXPECT_EQ(samples[82].position, Vec3(5, 5, 1));
    EXPECT_EQ(samples[82].color, Vec3(0.1f, 0.1f, 0.5f));

    Vec3 colorSum;
    float specularSum = 0;
    for (int a = 0; a < 9; ++a) {
        for (int b = 0; b < 9; ++b) {
            SCOPED_TRACE("grid " + std::to_string(a) + ", " + std::to_string(b));
            const LightSample& s = samples[1 + 9 * a + b];
            float u = -0.25f + 0.0625f * a, v = -0.25f + 0.0625f * b;
            // (u, 0, v) in the light's frame: u along (0, 0, -1), v along (1, 0, 0).
            expectVecNear(s.position, Vec3(1 + v, 2, 3 - u), 1e-6f);
            expectVecNear(s.color, Vec3(0.9f / 81, 0.45f / 81, 0.18f / 81), 1e-9f);
            EXPECT_FLOAT_EQ(s.specular, 1.0f / 81);
            colorSum += s.color;
            specularSum += s.specular;
        }
    }
    expectVecNear(colorSum, Vec3(0.9f, 0.45f, 0.18f), 1e-5f);
    EXPECT_NEAR(specularSum, 1.0f, 1e-5f);

    // The next build replaces the array and sees the light's current kind.
    area->isArea = false;
    buildLightSamples(renderer);
    ASSERT_EQ(renderer.lightSampleCount, 3);
    EXPECT_EQ(renderer.lightSamples[1].position, Vec3(1, 2, 3));
    EXPECT_EQ(renderer.lightSamples[1].color, Vec3(0.9f, 0.45f, 0.18f));
}

TEST(LightSamples, SmallGridsNeverDivideByZero) {
    struct Row {
        const char* name;
        int perSide;
        int expectedCount;
    };
    const Row rows[] = {{"one sample sits at the centre", 1, 1},
                        {"two per side are the corners", 2, 4},
                        {"zero per side gives none", 0, 0},
                        {"a negative count gives none", -3, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TraceScene trace;
        Light* light = trace.addLight(Vec3(1, 2, 3), Vec3(0.8f, 0.4f, 0.2f));
        light->isArea = true;
        light->sampleCount = row.perSide;
        Renderer& renderer = trace.renderer();
        buildLightSamples(renderer);
        ASSERT_EQ(renderer.lightSampleCount, row.expectedCount);
        Vec3 colorSum;
        for (int i = 0; i < renderer.lightSampleCount; ++i) {
            const LightSample& s = renderer.lightSamples[i];
            ASSERT_TRUE(std::isfinite(s.position.x) && std::isfinite(s.position.z));
            EXPECT_EQ(s.position.y, 2.0f);
            EXPECT_NEAR(std::fabs(s.position.x - 1), row.perSide == 1 ? 0 : 0.25f, 1e-6f);
            EXPECT_NEAR(std::fabs(s.position.z - 3), row.perSide == 1 ? 0 : 0.25f, 1e-6f);
            colorSum += s.color;
        }
        if (row.expectedCount > 0) expectVecNear(colorSum, Vec3(0.8f, 0.4f, 0.2f), 1e-6f);
    }
}

// ---------------------------------------------------------------- shading

TEST(Shade, PointLightGivesDiffuseAndWhiteHighlight) {
    // Light up and to the side of the shaded point: L = (0.6, 0.8, 0), N . L = 0.8, and the
    // mirrored light direction is R = (-0.6, 0.8, 0).
    const Vec3 point(0, 0.01f, 0);
    const Vec3 lightColor(0.5f, 0.25f, 1), surface(1, 0.5f, 0.25f);
    const Vec3 diffuse(0.4f, 0.1f, 0.2f);
    const double mirrorAngle = std::atan2(-0.6, 0.8);  // of R, from +y towards +x
    struct Row {
        const char* name;
        double cameraAngle;  // direction from the point, from +y towards +x
        double distance;
    };
    const Row rows[] = {{"camera on the mirrored ray", mirrorAngle, 10},
                        {"camera 8 degrees off the mirrored ray", mirrorAngle + 0.14, 7},
                        {"camera straight above", 0, 5},
                        {"camera beside the light", std::atan2(0.6, 0.8), 3},
                        {"camera below the surface", M_PI, 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TraceScene trace;
        trace.addHorizontalSquare(50, -5, 50, 1, true);  // the tree needs a mesh; far away
        trace.buildTree();
        trace.addLight(point + Vec3(3, 4, 0), lightColor);
        Vec3 camera = point + Vec3(float(row.distance * std::sin(row.cameraAngle)),
                                   float(row.distance * std::cos(row.cameraAngle)), 0);
        trace.placeCamera(camera);
        buildLightSamples(trace.renderer());

        Material material;
        material.color = surface;
        QueryCounter counter(trace.renderer().context);
        Vec3 out = shade(trace.renderer(), trace.renderer().context, point, Vec3(0, 1, 0), material);

        Vec3 v = normalize(camera - point);
        double h = -0.6 * v.x + 0.8 * v.y;
        double highlight = h > 0 ? std::pow(h, 100.0) : 0;
        float tolerance = float(1e-6 + highlight * 1e-4);
        expectVecNear(out, diffuse + Vec3(1, 1, 1) * float(highlight), tolerance);
        EXPECT_EQ(counter.shadow(), 1);
        EXPECT_EQ(counter.treeQueries(), 1);
    }
}

TEST(Shade, SamplesBehindTheSurfaceAddNothingButStillCastShadowRays) {
    TraceScene trace;
    trace.addHorizontalSquare(50, -5, 50, 1, true);  // nothing near the shaded point
    trace.buildTree();
    trace.addLight(Vec3(0, -5, 0), Vec3(1, 1, 1));   // straight behind
    trace.addLight(Vec3(5, 0, 0), Vec3(1, 1, 1));    // grazing: N . L = 0
    trace.addLight(Vec3(-3, -4, 2), Vec3(1, 1, 1));  // behind, off to the side
    // Where the grazing light's mirrored direction (-1, 0, 0) would show a highlight.
    trace.placeCamera(Vec3(-4, 1, 0.5f));
    buildLightSamples(trace.renderer());

    Material material;
    QueryCounter counter(trace.renderer().context);
    Vec3 out = shade(trace.renderer(), trace.renderer().context, Vec3(0, 0, 0), Vec3(0, 1, 0), material);
    EXPECT_EQ(out, Vec3(0, 0, 0));
    EXPECT_EQ(counter.shadow(), 3);
    EXPECT_EQ(counter.treeQueries(), 3);
}

TEST(Shade, OccludersShadowOnlyBetweenPointAndLight) {
    // The point (0, 0, 0) facing up, a white light straight above at height 2, and a
    // horizontal occluder at the given height.
    struct Row {
        const char* name;
        float occluderHeight;  // 0: none
        bool occluderFacesUp;
        bool lit;
    };
    const Row rows[] = {{"no occluder", 0, true, true},
                        {"occluder halfway", 1, true, false},
                        {"occluder halfway, seen from its back", 1, false, false},
                        {"occluder exactly at the light's distance", 2, false, false},
                        {"occluder beyond the light", 3, false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TraceScene trace;
        trace.addHorizontalSquare(50, -5, 50, 1, true);
        if (row.occluderHeight != 0) {
            // Centred off the shadow ray so that it meets no triangle edge.
            trace.addHorizontalSquare(0.5f, row.occluderHeight, 0.25f, 1, row.occluderFacesUp);
        }
        trace.buildTree();
        trace.addLight(Vec3(0, 2, 0), Vec3(0.5f, 0.5f, 0.5f));
        trace.placeCamera(Vec3(4, 3, 0));  // away from the mirrored ray: no highlight
        buildLightSamples(trace.renderer());

        Material material;
        Vec3 out = shade(trace.renderer(), trace.renderer().context, Vec3(0, 0, 0), Vec3(0, 1, 0), material);
        EXPECT_EQ(out, row.lit ? Vec3(0.5f, 0.5f, 0.5f) : Vec3(0, 0, 0));
    }
}

TEST(Shade, AreaLightIsHalfShadowedByAnEdge) {
    // A horizontal area light at height 2 above the point (0, 0.01, 0); an occluder at height 1
    // covering x < -0.01 hides the samples with u < 0 (grid columns a = 0..3) and none of the rest.
    const Vec3 point(0, 0.01f, 0);
    const Vec3 lightColor(0.81f, 1.62f, 0.405f), surface(1, 0.5f, 1);
    for (bool occluded : {false, true}) {
        SCOPED_TRACE(occluded ? "occluded" : "open");
        TraceScene trace;
        trace.addHorizontalSquare(50, -5, 50, 1, true);
        if (occluded) trace.addTriangles({{-5, 1, -5}, {-5, 1, 5}, {-0.01f, 1, 5},
                                          {-5, 1, -5}, {-0.01f, 1, 5}, {-0.01f, 1, -5}});
        trace.buildTree();
        Light* light = trace.addLight(Vec3(0, 2.01f, 0), lightColor);
        light->isArea = true;
        trace.placeCamera(Vec3(0, -10, 0));  // below the surface: no highlight
        buildLightSamples(trace.renderer());
        ASSERT_EQ(trace.renderer().lightSampleCount, 81);

        double facingSum = 0;
        for (int a = occluded ? 4 : 0; a < 9; ++a) {
            for (int b = 0; b < 9; ++b) {
                double u = -0.25 + 0.0625 * a, v = -0.25 + 0.0625 * b;
                facingSum += 2.0 / std::sqrt(u * u + v * v + 4.0);
            }
        }
        Material material;
        material.color = surface;
        QueryCounter counter(trace.renderer().context);
        Vec3 out = shade(trace.renderer(), trace.renderer().context, point, Vec3(0, 1, 0), material);
        Vec3 expected(float(0.81 * facingSum / 81), float(0.81 * facingSum / 81),
                      float(0.405 * facingSum / 81));
        expectVecNear(out, expected, 1e-5f);
        EXPECT_EQ(counter.shadow(), 81);
    }
}

// ---------------------------------------------------------------- tracing

namespace {

// A reflective floor at y = 0 facing up, a white ceiling at y = 4 facing down, a light between
// them and the camera above the floor: the primary ray straight down sees the floor, and its
// mirror ray straight up sees the ceiling. Both are lit head-on with a full highlight:
// floor local = floor colour * light + 1, ceiling local = light + 1.
struct FloorAndCeiling {
    TraceScene trace;
    Mesh* floor;
    FloorAndCeiling(float reflectivity, float secondWeight, bool withLight = true) {
        // Centred off the hit points so that the rays meet no triangle edge.
        floor = trace.addHorizontalSquare(1, 0, 0, 5, true, Vec3(0.5f, 0.5f, 0.5f), reflectivity);
        floor->material->secondWeight = secondWeight;
        trace.addCeiling(-4, 6, 4, -5, 5);
        trace.buildTree();
        if (withLight) trace.addLight(Vec3(0, 2, 0), Vec3(1, 0.5f, 0.25f));
        trace.placeCamera(Vec3(0, 3, 0));
        buildLightSamples(trace.renderer());
    }
    Vec3 traceDown(int depth = kPrimaryDepth) {
        return trace_(Ray{Vec3(0, 3, 0), Vec3(0, -1, 0)}, depth);
    }
    Vec3 trace_(const Ray& ray, int depth) {
        return ::trace(trace.renderer(), trace.renderer().context, ray, depth);
    }
};

}  // namespace

TEST(Trace, ReflectivityWeighsMirrorAgainstLocalLight) {
    // floor local (1.5, 1.25, 1.125), ceiling local (2, 1.5, 1.25)
    struct Row {
        const char* name;
        float reflectivity, secondWeight;
        Vec3 expected;
        int reflections;
    };
    const Row rows[] = {
        {"matte", 0, 0, {1.5f, 1.25f, 1.125f}, 0},
        {"at the threshold: no mirror ray", 0.0001f, 0,
         {0.9999f * 1.5f, 0.9999f * 1.25f, 0.9999f * 1.125f}, 0},
        {"just above the threshold", 0.0002f, 0,
         {1.5f + 0.0002f * 0.5f, 1.25f + 0.0002f * 0.25f, 1.125f + 0.0002f * 0.125f}, 1},
        {"half mirror", 0.5f, 0, {1.75f, 1.375f, 1.1875f}, 1},
        {"full mirror", 1, 0, {2, 1.5f, 1.25f}, 1},
        {"above one: negative local weight", 1.5f, 0, {2.25f, 1.625f, 1.3125f}, 1},
        {"negative: no mirror ray, local weight above one", -0.5f, 0,
         {2.25f, 1.875f, 1.6875f}, 0},
        {"second weight is taken off the local part", 0.5f, 0.25f,
         {1.375f, 1.0625f, 0.90625f}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FloorAndCeiling scene(row.reflectivity, row.secondWeight);
        QueryCounter counter(scene.trace.renderer().context);
        Vec3 color = scene.traceDown();
        expectVecNear(color, row.expected, 2e-6f);
        EXPECT_EQ(counter.primary(), 1);
        EXPECT_EQ(counter.reflection(), row.reflections);
        // Each surface reached casts one shadow ray; the light stays visible from the floor
        // although the ceiling lies on the shadow ray, beyond the light.
        EXPECT_EQ(counter.shadow(), 1 + row.reflections);
        EXPECT_EQ(counter.treeQueries(), 2 + 2 * row.reflections);
    }
}

TEST(Trace, BlackWithoutLightsOrHits) {
    {
        SCOPED_TRACE("no lights");
        FloorAndCeiling scene(0.5f, 0, /*withLight=*/false);
        QueryCounter counter(scene.trace.renderer().context);
        EXPECT_EQ(scene.traceDown(), Vec3(0, 0, 0));
        EXPECT_EQ(counter.reflection(), 1);
        EXPECT_EQ(counter.shadow(), 0);
    }
    {
        SCOPED_TRACE("ray into the void");
        FloorAndCeiling scene(0.5f, 0);
        QueryCounter counter(scene.trace.renderer().context);
        EXPECT_EQ(scene.trace_(Ray{Vec3(0, 3, 0), Vec3(1, 0, 0)}, kPrimaryDepth), Vec3(0, 0, 0));
        EXPECT_EQ(counter.primary(), 1);
        EXPECT_EQ(counter.shadow(), 0);
    }
    {
        SCOPED_TRACE("depth spent");
        FloorAndCeiling scene(0.5f, 0);
        QueryCounter counter(scene.trace.renderer().context);
        EXPECT_EQ(scene.traceDown(0), Vec3(0, 0, 0));
        EXPECT_EQ(counter.treeQueries(), 0);
    }
    {
        SCOPED_TRACE("every pixel of an image without lights");
        FloorAndCeiling scene(0.5f, 0, /*withLight=*/false);
        WindowSize window(8, 6);
        Renderer& renderer = scene.trace.renderer();
        renderer.width = 8;
        renderer.height = 6;
        scene.trace.scene.camera->transform.rotation = Vec3(90, 0, 0);  // looking down
        scene.trace.scene.camera->updateTransform();
        scene.trace.placeCamera(Vec3(0, 3, 0));
        setupImagePlane(renderer);
        for (int row = 0; row < 6; ++row) {
            for (int column = 0; column < 8; ++column) {
                EXPECT_EQ(pixelColor(renderer, renderer.context, row, column), Vec3(0, 0, 0));
            }
        }
    }
}

TEST(Trace, FacingMirrorsStopAfterFiveQueries) {
    // Two mirrors facing each other across x = 0; the ray bounces between them along the x axis.
    for (int lights : {0, 1}) {
        SCOPED_TRACE(std::to_string(lights) + " light(s)");
        TraceScene trace;
        Mesh* right = trace.addTriangles({{1, -1, -1}, {1, -1, 1}, {1, 1, 1},  // facing -x
                                          {1, -1, -1}, {1, 1, 1}, {1, 1, -1}});
        Mesh* left = trace.addTriangles({{-1, -1, -1}, {-1, 1, 1}, {-1, -1, 1},  // facing +x
                                         {-1, -1, -1}, {-1, 1, -1}, {-1, 1, 1}});
        right->material->reflectivity = 1;
        left->material->reflectivity = 1;
        trace.buildTree();
        if (lights) trace.addLight(Vec3(0, 0, 3), Vec3(1, 1, 1));
        trace.placeCamera(Vec3(0, 0, 0));
        buildLightSamples(trace.renderer());

        QueryCounter counter(trace.renderer().context);
        Vec3 color =
            ::trace(trace.renderer(), trace.renderer().context, Ray{Vec3(0, 0.25f, 0), Vec3(1, 0, 0)}, kPrimaryDepth);
        EXPECT_EQ(counter.primary(), 1);
        EXPECT_EQ(counter.reflection(), 4);
        EXPECT_EQ(counter.shadow(), 5 * lights);
        EXPECT_EQ(counter.treeQueries(), 5 + 5 * lights);
        // Perfect mirrors give no local light, and the fifth reflection returns black.
        EXPECT_EQ(color, Vec3(0, 0, 0));
    }
}

// ---------------------------------------------------------------- false colour and pixels

TEST(FalseColor, GreyRisesWithTheTestCountUpToWhite) {
    struct Row {
        int32_t tests;
        float grey;
        uint8_t stored;
    };
    const Row rows[] = {{0, 0, 0}, {1, 1.0f / 192, 1}, {96, 0.5f, 128},
                        {192, 1, 255}, {193, 1, 255}, {100000, 1, 255}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.tests) + " tests");
        Vec3 grey = falseColor(row.tests);
        EXPECT_FLOAT_EQ(grey.x, row.grey);
        EXPECT_EQ(grey.x, grey.y);
        EXPECT_EQ(grey.x, grey.z);
        uint8_t rgb[3];
        toRgb8(grey, rgb);
        EXPECT_EQ(rgb[0], row.stored);
    }
}

TEST(PixelColor, FalseColourCountsPrimaryAndShadowTests) {
    // A floor of 48 triangles kept in one leaf: every query whose line crosses the flat root box
    // reaches the leaf and adds 48, the primary ray and each shadow ray (pointing away from the
    // box, from just above it) alike.
    struct Row {
        int lights;
        int32_t tests;
        float grey;
    };
    const Row rows[] = {{0, 48, 0.25f}, {1, 96, 0.5f}, {3, 192, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.lights) + " light(s)");
        TraceScene trace;
        std::vector<Vec3> corners;
        for (int i = 0; i < 6; ++i) {
            for (int k = 0; k < 4; ++k) {
                Vec3 a(i - 3.0f, 0, k - 2.0f), b(i - 3.0f, 0, k - 1.0f);
                Vec3 c(i - 2.0f, 0, k - 1.0f), d(i - 2.0f, 0, k - 2.0f);
                corners.insert(corners.end(), {a, b, c, a, c, d});
            }
        }
        trace.addTriangles(corners);
        trace.buildTree(/*maxDepth=*/0);
        for (int l = 0; l < row.lights; ++l) trace.addLight(Vec3(l - 1.0f, 5, 0.5f), Vec3(1, 1, 1));

        WindowSize window(4, 2);
        Renderer& renderer = trace.renderer();
        renderer.width = 4;
        renderer.height = 2;
        renderer.pseudoColor = true;
        trace.scene.camera->transform.rotation = Vec3(90, 0, 0);  // looking straight down
        trace.scene.camera->updateTransform();
        trace.placeCamera(Vec3(0.3f, 3, 0.1f));  // no ray meets a triangle edge
        setupImagePlane(renderer);
        buildLightSamples(renderer);
        renderer.context.testsPerPixel = 0;
        renderer.context.intersectionTestCount = 0;

        QueryCounter counter(renderer.context);
        for (int pixel = 0; pixel < 8; ++pixel) {
            Vec3 grey = pixelColor(renderer, renderer.context, pixel / 4, pixel % 4);
            EXPECT_FLOAT_EQ(grey.x, row.grey);
            EXPECT_EQ(grey, Vec3(grey.x, grey.x, grey.x));
            EXPECT_EQ(renderer.context.intersectionTestCount, 0);  // read and reset after every pixel
        }
        EXPECT_EQ(counter.shadow(), 8 * row.lights);  // the shaded colour is traced too
        EXPECT_FLOAT_EQ(renderer.context.testsPerPixel, float(row.tests));

        // The same pixel in colour mode: the shaded colour and its own tests.
        renderer.pseudoColor = false;
        PixelSample sample = tracePixel(renderer, renderer.context, 1, 2);
        EXPECT_EQ(sample.tests, row.tests);
        EXPECT_EQ(renderer.context.intersectionTestCount, 0);
        EXPECT_EQ(pixelColor(renderer, renderer.context, 1, 2), sample.shaded);
        EXPECT_FLOAT_EQ(renderer.context.testsPerPixel, float(row.tests));  // colour mode adds nothing
    }
}

TEST(ToRgb8, ClampsThenRoundsToTheNearestLevel) {
    struct Row {
        const char* name;
        float value;
        uint8_t stored;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {{"negative", -0.5f, 0},     {"zero", 0, 0},
                        {"one level", 1.0f / 255, 1}, {"just under half a level", 0.49f / 255, 0},
                        {"just over half a level", 0.51f / 255, 1}, {"middle", 0.5f, 128},
                        {"one", 1, 255},             {"above one", 7.5f, 255},
                        {"infinity", INFINITY, 255}, {"not a number", nan, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint8_t rgb[3];
        toRgb8(Vec3(row.value, 0.25f, 2), rgb);
        EXPECT_EQ(rgb[0], row.stored);
        EXPECT_EQ(rgb[1], 64);
        EXPECT_EQ(rgb[2], 255);
    }
}
