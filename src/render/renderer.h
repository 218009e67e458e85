// The ray-tracing renderer: image plane, light samples, tracing, shading and the pixel colour.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "accel/query_context.h"
#include "accel/ray.h"
#include "scene/math.h"

struct Scene;
struct Material;
class SceneObject;
class Camera;
struct RowWork;
struct PixelTrace;

struct LightSample {
    Vec3 position;
    Vec3 color;                    // r, g, b
    float specular = 0;            // weight of the white highlight
};

// What the tree queries of one kind of ray cost, summed over its rays: ray-triangle tests, nodes
// entered and ray/box tests (QueryContext's three counters).
struct RayWork {
    int64_t tests = 0;
    int64_t nodeVisits = 0;
    int64_t boxTests = 0;
    void add(const RayWork& other) {
        tests += other.tests;
        nodeVisits += other.nodeVisits;
        boxTests += other.boxTests;
    }
};

// Rays traced, by kind (one per intersect query made by trace/shade), and what their queries
// cost, by the same kinds (primary rays, mirror rays, shadow rays).
struct RayCounts {
    int64_t primary = 0;
    int64_t reflection = 0;
    int64_t shadow = 0;
    RayWork primaryWork;
    RayWork reflectionWork;
    RayWork shadowWork;
    void add(const RayCounts& other) {
        primary += other.primary;
        reflection += other.reflection;
        shadow += other.shadow;
        primaryWork.add(other.primaryWork);
        reflectionWork.add(other.reflectionWork);
        shadowWork.add(other.shadowWork);
    }
};

// What one tracing caller owns: its tree query context (the counters and traversal scratch),
// the ray counts and the false-colour sum of what it traced, and the row tracer's buffers. The
// tracing functions only read the Renderer, so callers with contexts of their own may trace at
// the same time; a render's figures are the sums over the contexts it used.
struct TraceContext : QueryContext {
    RayCounts rayCounts;
    float testsPerPixel = 0;       // false-colour mode: the average per pixel, summed so far
    // Buffers of traceRow, kept from row to row so that a render allocates only while they grow.
    std::unique_ptr<RowWork> rowWork;
    // When set (tracePixelRays), trace and shade append every ray they cast, with its answer and
    // counts, to it; null (the default) keeps nothing.
    PixelTrace* pixelTrace = nullptr;

    TraceContext();
    ~TraceContext();
};

// The figures of a finished window render, which the status panel shows.
struct RenderFigures {
    std::string treeLabel;         // the tree the render went through
    float seconds = 0;             // processor seconds, as the render line prints it
    double wallSeconds = 0;        // what the user waited (the rows are traced on every core)
    int64_t rays = 0;              // primary, reflection and shadow rays
    int64_t pixels = 0;
    int64_t tests = 0;             // ray-triangle tests of all pixels
    int64_t nodeVisits = 0;        // nodes the queries of all pixels entered
    double sahCost = 0;            // the tree's surface-area cost (SahCost)
    double testsPerPixel() const { return pixels > 0 ? double(tests) / double(pixels) : 0; }
    double nodeVisitsPerPixel() const { return pixels > 0 ? double(nodeVisits) / double(pixels) : 0; }
    // By the wall time: the rays the user saw traced per second.
    double millionRaysPerSecond() const { return wallSeconds > 0 ? double(rays) / wallSeconds / 1e6 : 0; }
};

struct Renderer {
    bool pseudoColor = false;      // false-colour mode: grey levels of the test count
    bool colorMap = false;         // with pseudoColor: the colour heat map instead of grey
    bool nodeMap = false;          // with colorMap: the heat map of the node visits, not the tests
    // Shadow rays ask the tree whether anything lies before the light (SPTree::occluded, which
    // may stop at the first such hit) instead of for the nearest hit: the same images, fewer
    // tests. Off in the workbench, whose test counts are those of nearest-hit queries.
    bool occlusionShadows = false;
    Scene* scene = nullptr;        // not owned
    int width = 0;
    int height = 0;
    Vec3 topLeft;                  // centre of pixel (row 0, column 0) on the image plane
    Vec3 topRight;
    Vec3 bottomLeft;
    Vec3 eye;                      // origin of every primary ray
    Vec3 rowStep;                  // one pixel row down
    Vec3 columnStep;               // one pixel column right
    LightSample* lightSamples = nullptr;  // owned, rebuilt every render
    int lightSampleCount = 0;
    TraceContext context;          // the window's render's, on the GLUT thread
    bool rendered = false;         // the window has finished a render: lastRender holds its figures
    RenderFigures lastRender;

    Renderer(Scene* scene, int width, int height);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;
};

constexpr int kPrimaryDepth = 5;         // recursion budget of a primary ray
constexpr float kSurfaceOffset = 0.01f;  // hit points move this far along the normal

// The image plane of a camera: the one construction behind both the render's primary rays and
// mouse picking, so that a pick ray is the very ray the render casts through that pixel.
struct ImagePlane {
    Vec3 eye;
    Vec3 topLeft;                  // centre of pixel (row 0, column 0)
    Vec3 topRight;                 // corner
    Vec3 bottomLeft;               // corner
    Vec3 rowStep;
    Vec3 columnStep;
};
// Aspect ratio from windowWidth / windowHeight; the steps divide the plane into columns x rows.
ImagePlane imagePlaneFor(const Camera& camera, int columns, int rows);
// The ray from the eye through the centre of pixel (row, column).
Ray rayThroughPixel(const ImagePlane& plane, int row, int column);

void setupImagePlane(Renderer& renderer);      // from the camera and windowWidth/windowHeight
void buildLightSamples(Renderer& renderer);
Vec3 trace(const Renderer& renderer, TraceContext& context, const Ray& ray, int depth);
Vec3 shade(const Renderer& renderer, TraceContext& context, Vec3 point, Vec3 normal, const Material& material);
float pow100(float x);
Ray primaryRay(const Renderer& renderer, int row, int column);

// One pixel's primary ray traced: the shaded colour (unclamped) and the ray-triangle tests it
// cost (primary, reflection and shadow rays), with their node visits and box tests. Resets the
// context's intersectionTestCount, nodeVisitCount and boxTestCount afterwards.
struct PixelSample {
    Vec3 shaded;
    int32_t tests = 0;
    int32_t nodeVisits = 0;        // the nodes its queries entered
    int32_t boxTests = 0;          // the ray/box tests its queries made
};
PixelSample tracePixel(const Renderer& renderer, TraceContext& context, int row, int column);

// tracePixel for every pixel of a row, columns 0 .. width - 1 into samples[0 .. width - 1]: the
// same colours to the bit, the same test, visit and box counts and the same rayCounts totals,
// and the context's three counters left at 0 (their values on entry count towards column 0, as
// tracePixel would count them). The rays go to the tree in batches (SPTree::intersectBatch): the
// row's primary rays, then per reflection level the shadow rays of its hits and the mirror rays
// for the next level; the colours are then put together from the deepest level up.
void traceRow(const Renderer& renderer, TraceContext& context, int row, PixelSample* samples);

// The false-colour grey for a test count: tests / 192 per channel, at most 1.
Vec3 falseColor(int32_t tests);

// The colour the window paints a traced pixel with: shaded, or in false-colour mode the grey of
// its test count, or its heat-map colour (heatColor) when colorMap is set too, or the heat-map
// colour of its node visits with nodeMap; every false-colour kind adds the pixel's share of the
// image's average test count to the context's testsPerPixel. Called for
// the pixels in row order, it sums that average as the window does.
Vec3 shownColor(const Renderer& renderer, TraceContext& context, const PixelSample& sample);

// The colour the window paints a pixel with, as shownColor. The window's render loop and the
// headless tools both call this, so both give the same pixels.
Vec3 pixelColor(const Renderer& renderer, TraceContext& context, int row, int column);
// pixelColor for every pixel of a row, in column order, through traceRow; testsPerPixel grows
// by the same terms in the same order. With tests given, it also receives each pixel's count.
void pixelColorsOfRow(const Renderer& renderer, TraceContext& context, int row, Vec3* colors,
                      int32_t* tests = nullptr);

// A colour as the window's 8-bit colour buffer stores it (clamped to [0, 1], then quantised).
void toRgb8(Vec3 color, uint8_t rgb[3]);

// The mesh (first) or light whose box the pixel's primary ray meets first, or null.
SceneObject* pickObject(Scene& scene, int x, int y);
