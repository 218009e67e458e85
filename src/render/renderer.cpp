// The ray tracer: image plane, light samples, recursive tracing with mirror reflections, direct
// lighting with one shadow ray per light sample, and the colour of one pixel or of a whole row
// (the row's rays sent to the tree in batches).
#include "render/renderer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "accel/sp_tree.h"
#include "core/window_size.h"
#include "render/heat_map.h"
#include "render/pixel_rays.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/scene.h"

namespace {

constexpr float kMinReflectivity = 0.0001f;  // at or below this no reflection ray is cast
constexpr float kFalseColorFullScale = 192;   // tests per pixel shown as white

// Unit vector along a; a zero vector stays zero. The zero case arises only for a surface point
// exactly at a light sample or at the camera: the sample then adds no light (N . L = 0) and the
// point no highlight (R . V = 0), and a shadow ray along it meets nothing, instead of letting
// 0/0 spread not-a-number values into the colour and the tree queries.
inline Vec3 unitOrZero(Vec3 a) {
    float len = length(a);
    if (len == 0) return a;
    return {a.x / len, a.y / len, a.z / len};
}

inline float squaredLength(Vec3 a) { return dot(a, a); }

}  // namespace

// ---------------------------------------------------------------- image plane

ImagePlane imagePlaneFor(const Camera& camera, int columns, int rows) {
    const Transform& view = camera.transform;
    float t = std::tan(camera.fieldOfView * float(kDegreesToRadians) * 0.5f);
    // The real aspect ratio: an integer quotient would squash every non-square window.
    float a = float(windowWidth) / float(windowHeight);

    ImagePlane plane;
    plane.eye = view.position;
    Vec3 centre = plane.eye + view.axisZ;
    // +X points to the image's left edge, so the left corners add a t X.
    Vec3 corner = centre + a * t * view.axisX + t * view.axisY;
    plane.topRight = centre - a * t * view.axisX + t * view.axisY;
    plane.bottomLeft = centre + a * t * view.axisX - t * view.axisY;
    plane.columnStep = (plane.topRight - corner) / float(columns);
    plane.rowStep = (plane.bottomLeft - corner) / float(rows);
    plane.topLeft = corner + 0.5f * plane.rowStep + 0.5f * plane.columnStep;
    return plane;
}

Ray rayThroughPixel(const ImagePlane& plane, int row, int column) {
    Vec3 q = plane.topLeft + float(row) * plane.rowStep + float(column) * plane.columnStep;
    return Ray{plane.eye, unitOrZero(q - plane.eye)};
}

void setupImagePlane(Renderer& renderer) {
    ImagePlane plane = imagePlaneFor(*renderer.scene->camera, renderer.width, renderer.height);
    renderer.eye = plane.eye;
    renderer.topLeft = plane.topLeft;
    renderer.topRight = plane.topRight;
    renderer.bottomLeft = plane.bottomLeft;
    renderer.rowStep = plane.rowStep;
    renderer.columnStep = plane.columnStep;
}

Ray primaryRay(const Renderer& renderer, int row, int column) {
    ImagePlane plane{renderer.eye,      renderer.topLeft, renderer.topRight,
                     renderer.bottomLeft, renderer.rowStep, renderer.columnStep};
    return rayThroughPixel(plane, row, column);
}

// ---------------------------------------------------------------- light samples

namespace {

// Samples per side of an area light's grid. One sample sits at the light's centre (the grid
// spacing size / (n - 1) needs n >= 2); zero or fewer give no samples, so such a light is dark.
inline int samplesPerSide(const Light& light) { return light.sampleCount > 0 ? light.sampleCount : 0; }

}  // namespace

void buildLightSamples(Renderer& renderer) {
    delete[] renderer.lightSamples;
    renderer.lightSamples = nullptr;
    renderer.lightSampleCount = 0;

    const PtrList<Light>& lights = *renderer.scene->lights;

    // Count
    int count = 0;
    for (const Light* light : lights) {
        int n = samplesPerSide(*light);
        count += light->isArea ? n * n : 1;
    }
    if (count == 0) return;

    // Fill, light by light in list order
    LightSample* samples = new LightSample[count];
    int next = 0;
    for (const Light* light : lights) {
        if (!light->isArea) {
            samples[next++] = LightSample{light->transform.position, light->color, light->specular};
            continue;
        }
        int n = samplesPerSide(*light);
        if (n == 0) continue;
        float s = light->size;
        float share = float(n * n);
        Vec3 color = light->color / share;
        float specular = light->specular / share;
        const Mat4& m = light->transform.matrix;
        if (n == 1) {
            samples[next++] = LightSample{transformPoint(m, Vec3(0, 0, 0)), color, specular};
            continue;
        }
        float spacing = s / float(n - 1);
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                float u = float(a) * spacing - s / 2;
                float v = float(b) * spacing - s / 2;
                samples[next++] = LightSample{transformPoint(m, Vec3(u, 0, v)), color, specular};
            }
        }
    }
    renderer.lightSamples = samples;
    renderer.lightSampleCount = count;
}

// ---------------------------------------------------------------- tracing and shading

float pow100(float x) {
    // Square-and-multiply over the bits of 100: x^4 * x^32 * x^64 in nine multiplications.
    float result = 1;
    int e = 100;
    for (;;) {
        if (e & 1) result = result * x;
        if (e < 2) break;
        e /= 2;
        x = x * x;
    }
    return result;
}

namespace {

// The way from a surface point to a light sample: the shadow ray runs along toLight.
struct SampleDirection {
    Vec3 toSample;
    Vec3 toLight;
};

inline SampleDirection directionTo(const LightSample& sample, Vec3 point) {
    Vec3 toSample = sample.position - point;
    return {toSample, unitOrZero(toSample)};
}

// V points to the camera itself, also for points reached through reflections.
inline Vec3 towardsCamera(const Renderer& renderer, Vec3 point) {
    return unitOrZero(renderer.scene->camera->transform.position - point);
}

// Whether a shadow ray's answer leaves the sample visible from the point. Strict: an occluder
// exactly at the sample's distance shadows it.
inline bool shadowRayReaches(const SampleDirection& way, Vec3 point, bool hit, Vec3 hitPoint) {
    return !hit || squaredLength(way.toSample) < squaredLength(hitPoint - point);
}

// One light sample's diffuse light and highlight at a point, added to out, given the answer of
// the sample's shadow ray (hitPoint is read only on a hit).
inline void addSampleLight(Vec3& out, const LightSample& sample, const SampleDirection& way,
                           Vec3 point, Vec3 normal, const Material& material, Vec3 toCamera,
                           bool hit, Vec3 hitPoint) {
    if (!shadowRayReaches(way, point, hit, hitPoint)) return;

    const Vec3& toLight = way.toLight;
    float facing = dot(normal, toLight);
    if (!(facing > 0)) return;

    // Diffuse
    out.x += material.color.x * sample.color.x * facing;
    out.y += material.color.y * sample.color.y * facing;
    out.z += material.color.z * sample.color.z * facing;

    // White highlight: the incoming direction mirrored about the normal, seen from the camera
    Vec3 incoming = -toLight;
    Vec3 mirrored = incoming - 2 * dot(incoming, normal) * normal;
    float h = dot(mirrored, toCamera);
    if (h > 0) {
        float highlight = pow100(h) * sample.specular;
        out.x += highlight;
        out.y += highlight;
        out.z += highlight;
    }
}

// Where a ray leaves a surface it hit: the point moved off the surface along the normal (used as
// the tree gives it, not turned towards the ray) and the mirror direction.
struct SurfaceExit {
    Vec3 point;
    Vec3 reflected;
};

inline SurfaceExit leaveSurface(const Ray& ray, Vec3 point, Vec3 normal) {
    const Vec3& d = ray.direction;
    return {point + kSurfaceOffset * normal, d - 2 * dot(d, normal) * normal};
}

inline bool reflects(const Material& material) { return material.reflectivity > kMinReflectivity; }

// The context's counters before one query, so that what the query added can go to its kind of ray.
struct QueryMark {
    const QueryContext& context;
    const int32_t tests, visits, boxes;
    explicit QueryMark(const QueryContext& c)
        : context(c), tests(c.intersectionTestCount), visits(c.nodeVisitCount), boxes(c.boxTestCount) {}
    void addTo(RayWork& work) const {
        work.tests += context.intersectionTestCount - tests;
        work.nodeVisits += context.nodeVisitCount - visits;
        work.boxTests += context.boxTestCount - boxes;
    }
};

// A batch's answers added to their pixels and to their kind of ray's sums; the context's
// counters, which the batch moved by the same amounts, go back to 0.
inline void addAnswers(TraceContext& context, const RayAnswer* answers, size_t count, const int* columns,
                       PixelSample* samples, RayWork& work) {
    for (size_t i = 0; i < count; ++i) {
        const RayAnswer& answer = answers[i];
        PixelSample& sample = samples[columns[i]];
        sample.tests += answer.tests;
        sample.nodeVisits += answer.nodeVisits;
        sample.boxTests += answer.boxTests;
        work.tests += answer.tests;
        work.nodeVisits += answer.nodeVisits;
        work.boxTests += answer.boxTests;
    }
    context.intersectionTestCount = 0;
    context.nodeVisitCount = 0;
    context.boxTestCount = 0;
}

// A surface's colour from its direct light and its mirror part (reflectivity times the colour
// seen along the mirror ray; zero when the surface casts none).
inline Vec3 surfaceColor(const Material& material, Vec3 local, Vec3 mirror) {
    float localWeight = 1 - material.reflectivity - material.secondWeight;
    return {localWeight * local.x + mirror.x, localWeight * local.y + mirror.y,
            localWeight * local.z + mirror.z};
}

}  // namespace

Vec3 shade(const Renderer& renderer, TraceContext& context, Vec3 point, Vec3 normal, const Material& material) {
    const SPTree& tree = *renderer.scene->tree;
    Vec3 toCamera = towardsCamera(renderer, point);

    Vec3 out;
    Vec3 hitPoint, hitNormal;
    Material* hitMaterial = nullptr;
    const LightSample* samples = renderer.lightSamples;
    for (int i = 0; i < renderer.lightSampleCount; ++i) {
        const LightSample& sample = samples[i];
        SampleDirection way = directionTo(sample, point);
        // Shadow ray: cast for every sample, before the facing test.
        ++context.rayCounts.shadow;
        const Ray shadowRay{point, way.toLight};
        PixelTrace* const traced = context.pixelTrace;
        int tracedIndex = -1;
        if (traced) {
            const int level = traced->parent >= 0 ? traced->rays[size_t(traced->parent)].level : 0;
            tracedIndex = traced->begin(TracedRay::Kind::Shadow, level, shadowRay, context);
            traced->rays[size_t(tracedIndex)].light = i;
            traced->rays[size_t(tracedIndex)].lightPosition = sample.position;
        }
        const QueryMark mark(context);
        if (renderer.occlusionShadows) {
            // Occluded: as a hit at the sample's own distance, which shadows it.
            const bool blocked = tree.occluded(shadowRay, squaredLength(way.toSample), context);
            mark.addTo(context.rayCounts.shadowWork);
            if (traced) {
                traced->end(tracedIndex, blocked, context);
                traced->rays[size_t(tracedIndex)].lightReached = !blocked;
            }
            addSampleLight(out, sample, way, point, normal, material, toCamera, blocked, sample.position);
            continue;
        }
        bool hit = tree.intersect(shadowRay, hitPoint, hitNormal, hitMaterial, context);
        mark.addTo(context.rayCounts.shadowWork);
        if (traced) {
            traced->end(tracedIndex, hit, context);
            traced->rays[size_t(tracedIndex)].lightReached = shadowRayReaches(way, point, hit, hitPoint);
        }
        addSampleLight(out, sample, way, point, normal, material, toCamera, hit, hitPoint);
    }
    return out;
}

Vec3 trace(const Renderer& renderer, TraceContext& context, const Ray& ray, int depth) {
    if (depth <= 0) return Vec3();  // recursion budget spent: black, no query

    Vec3 point, normal;
    Material* material = nullptr;
    if (depth == kPrimaryDepth) {
        ++context.rayCounts.primary;
    } else {
        ++context.rayCounts.reflection;
    }
    PixelTrace* const traced = context.pixelTrace;
    int tracedIndex = -1;
    if (traced) {
        tracedIndex = traced->begin(depth == kPrimaryDepth ? TracedRay::Kind::Primary : TracedRay::Kind::Mirror,
                                    kPrimaryDepth - depth, ray, context);
    }
    const QueryMark mark(context);
    const bool hit = renderer.scene->tree->intersect(ray, point, normal, material, context);
    mark.addTo(depth == kPrimaryDepth ? context.rayCounts.primaryWork : context.rayCounts.reflectionWork);
    if (traced) traced->end(tracedIndex, hit, context);
    if (!hit) return Vec3();

    SurfaceExit exit = leaveSurface(ray, point, normal);

    // Reflection first, then the local part
    Vec3 mirror;
    if (reflects(*material)) {
        if (traced) traced->parent = tracedIndex;
        mirror = material->reflectivity * trace(renderer, context, Ray{exit.point, exit.reflected}, depth - 1);
    }
    if (traced) traced->parent = tracedIndex;
    Vec3 local = shade(renderer, context, exit.point, normal, *material);
    return surfaceColor(*material, local, mirror);
}

// ---------------------------------------------------------------- a row at a time

namespace {

// At most this many rays go to the tree in one batch: bounds the buffers (a row of hits with
// two area lights casts about a hundred thousand shadow rays) and the test count one batch adds
// to the context's intersectionTestCount.
constexpr size_t kBatchRays = 4096;

// A ray of the row that met a surface.
struct RowHit {
    Vec3 point;                  // left the surface: moved off it along the normal
    Vec3 normal;
    Vec3 toCamera;
    const Material* material;
    Vec3 local;                  // direct light, summed in sample order
    int ray;                     // the ray's index in its level
    int mirrorRay;               // index of its mirror ray in the next level, or -1
    int column;
};

// The rays of one reflection level (level 0: the primary rays) and what they met.
struct RowLevel {
    std::vector<Ray> rays;
    std::vector<int> columns;    // the pixel each ray belongs to
    std::vector<RayAnswer> answers;
    std::vector<RowHit> hits;
    std::vector<Vec3> colors;    // seen along each ray, filled from the deepest level up
};

}  // namespace

struct RowWork {
    RowLevel levels[kPrimaryDepth];
    std::vector<Ray> shadowRays;            // one batch
    std::vector<RayAnswer> shadowAnswers;
    std::vector<PixelSample> pixels;        // pixelColorsOfRow's row
};

TraceContext::TraceContext() = default;

TraceContext::~TraceContext() = default;

Renderer::Renderer(Scene* scene_, int width_, int height_)
    : scene(scene_), width(width_), height(height_) {}

Renderer::~Renderer() { delete[] lightSamples; }

namespace {

RowWork& rowWorkOf(TraceContext& context) {
    if (!context.rowWork) context.rowWork.reset(new RowWork);
    return *context.rowWork;
}

// The tree's answers to rays[0 .. count-1], batch by batch, each query's counts added to its
// pixel and to `work`. The context's counters are set back to 0 after every batch.
void queryRays(const SPTree& tree, TraceContext& context, const Ray* rays, const int* columns, size_t count,
               RayAnswer* answers, PixelSample* samples, RayWork& work) {
    for (size_t start = 0; start < count; start += kBatchRays) {
        size_t n = std::min(kBatchRays, count - start);
        tree.intersectBatch(rays + start, n, answers + start, context);
        addAnswers(context, answers + start, n, columns + start, samples, work);
    }
}

// The direct light of every hit of a level: one shadow ray per hit and light sample, hit by hit
// in sample order, sent in batches; each answer is added to its hit's sum in that order.
void shadeHits(const Renderer& renderer, TraceContext& context, RowWork& work, std::vector<RowHit>& hits,
               PixelSample* samples) {
    const size_t sampleCount = size_t(renderer.lightSampleCount);
    if (sampleCount == 0 || hits.empty()) return;
    const SPTree& tree = *renderer.scene->tree;
    const LightSample* lightSamples = renderer.lightSamples;
    const size_t total = hits.size() * sampleCount;
    context.rayCounts.shadow += int64_t(total);

    work.shadowRays.resize(std::min(total, kBatchRays));
    work.shadowAnswers.resize(work.shadowRays.size());
    Ray* rays = work.shadowRays.data();
    RayAnswer* answers = work.shadowAnswers.data();

    size_t castHit = 0, castSample = 0;   // the next shadow ray to cast
    size_t litHit = 0, litSample = 0;     // the next answer to add
    for (size_t start = 0; start < total; start += kBatchRays) {
        size_t n = std::min(kBatchRays, total - start);
        const size_t firstSample = castSample;   // the sample of the batch's first ray
        for (size_t i = 0; i < n; ++i) {
            const RowHit& hit = hits[castHit];
            rays[i] = Ray{hit.point, directionTo(lightSamples[castSample], hit.point).toLight};
            if (++castSample == sampleCount) {
                castSample = 0;
                ++castHit;
            }
        }
        if (renderer.occlusionShadows) {
            // Occluded: as a hit at the sample's own distance, which shadows it.
            for (size_t i = 0; i < n; ++i) {
                const LightSample& sample = lightSamples[(firstSample + i) % sampleCount];
                const QueryMark mark(context);
                answers[i].hit = tree.occluded(rays[i], squaredLength(sample.position - rays[i].origin), context);
                answers[i].point = sample.position;
                answers[i].tests = context.intersectionTestCount - mark.tests;
                answers[i].nodeVisits = context.nodeVisitCount - mark.visits;
                answers[i].boxTests = context.boxTestCount - mark.boxes;
            }
        } else {
            tree.intersectBatch(rays, n, answers, context);
        }
        RayWork& shadowWork = context.rayCounts.shadowWork;
        for (size_t i = 0; i < n; ++i) {
            RowHit& hit = hits[litHit];
            const LightSample& sample = lightSamples[litSample];
            const RayAnswer& answer = answers[i];
            PixelSample& pixel = samples[hit.column];
            pixel.tests += answer.tests;
            pixel.nodeVisits += answer.nodeVisits;
            pixel.boxTests += answer.boxTests;
            shadowWork.tests += answer.tests;
            shadowWork.nodeVisits += answer.nodeVisits;
            shadowWork.boxTests += answer.boxTests;
            // The shadow ray runs along the unit direction to the sample: no need to find it again.
            const SampleDirection way{sample.position - hit.point, rays[i].direction};
            addSampleLight(hit.local, sample, way, hit.point,
                           hit.normal, *hit.material, hit.toCamera, answer.hit, answer.point);
            if (++litSample == sampleCount) {
                litSample = 0;
                ++litHit;
            }
        }
        context.intersectionTestCount = 0;
        context.nodeVisitCount = 0;
        context.boxTestCount = 0;
    }
}

}  // namespace

void traceRow(const Renderer& renderer, TraceContext& context, int row, PixelSample* samples) {
    const int width = renderer.width;
    if (width <= 0) return;
    RowWork& work = rowWorkOf(context);
    const SPTree& tree = *renderer.scene->tree;

    // What the counter held before the row belongs to its first pixel, as tracePixel counts it.
    const int32_t carried = context.intersectionTestCount;
    const int32_t carriedVisits = context.nodeVisitCount;
    const int32_t carriedBoxes = context.boxTestCount;
    context.intersectionTestCount = 0;
    context.nodeVisitCount = 0;
    context.boxTestCount = 0;
    for (int column = 0; column < width; ++column) samples[column] = PixelSample{};

    RowLevel& primary = work.levels[0];
    primary.rays.resize(size_t(width));
    primary.columns.resize(size_t(width));
    for (int column = 0; column < width; ++column) {
        primary.rays[size_t(column)] = primaryRay(renderer, row, column);
        primary.columns[size_t(column)] = column;
    }
    context.rayCounts.primary += width;

    // Down, level by level: query the level's rays, shade its hits, gather the mirror rays.
    int levelCount = 0;
    for (int level = 0; level < kPrimaryDepth; ++level) {
        RowLevel& current = work.levels[level];
        current.hits.clear();
        const size_t count = current.rays.size();
        if (count == 0) break;
        levelCount = level + 1;
        current.answers.resize(count);
        queryRays(tree, context, current.rays.data(), current.columns.data(), count, current.answers.data(),
                  samples, level == 0 ? context.rayCounts.primaryWork : context.rayCounts.reflectionWork);

        // A mirror ray from here is traced only while the depth budget lasts (depth > 1).
        const int depth = kPrimaryDepth - level;
        RowLevel* next = depth > 1 ? &work.levels[level + 1] : nullptr;
        if (next != nullptr) {
            next->rays.clear();
            next->columns.clear();
        }
        for (size_t i = 0; i < count; ++i) {
            const RayAnswer& answer = current.answers[i];
            if (!answer.hit) continue;
            SurfaceExit exit = leaveSurface(current.rays[i], answer.point, answer.normal);
            RowHit hit;
            hit.point = exit.point;
            hit.normal = answer.normal;
            hit.toCamera = towardsCamera(renderer, exit.point);
            hit.material = answer.material;
            hit.ray = int(i);
            hit.mirrorRay = -1;
            hit.column = current.columns[i];
            if (next != nullptr && reflects(*answer.material)) {
                hit.mirrorRay = int(next->rays.size());
                next->rays.push_back(Ray{exit.point, exit.reflected});
                next->columns.push_back(hit.column);
            }
            current.hits.push_back(hit);
        }
        if (next != nullptr) context.rayCounts.reflection += int64_t(next->rays.size());
        shadeHits(renderer, context, work, current.hits, samples);
    }

    // Up: each ray's colour from its hit's direct light and the colour its mirror ray saw.
    for (int level = levelCount - 1; level >= 0; --level) {
        RowLevel& current = work.levels[level];
        current.colors.assign(current.rays.size(), Vec3());
        for (const RowHit& hit : current.hits) {
            Vec3 mirror;
            if (reflects(*hit.material)) {
                // No mirror ray: the depth budget is spent, and the ray sees black.
                Vec3 seen = hit.mirrorRay >= 0 ? work.levels[level + 1].colors[size_t(hit.mirrorRay)]
                                               : Vec3();
                mirror = hit.material->reflectivity * seen;
            }
            current.colors[size_t(hit.ray)] = surfaceColor(*hit.material, hit.local, mirror);
        }
    }
    for (int column = 0; column < width; ++column) {
        samples[column].shaded = primary.colors[size_t(column)];
    }
    samples[0].tests += carried;
    samples[0].nodeVisits += carriedVisits;
    samples[0].boxTests += carriedBoxes;
    context.intersectionTestCount = 0;
    context.nodeVisitCount = 0;
    context.boxTestCount = 0;
}

// ---------------------------------------------------------------- pixels

PixelSample tracePixel(const Renderer& renderer, TraceContext& context, int row, int column) {
    PixelSample sample;
    sample.shaded = trace(renderer, context, primaryRay(renderer, row, column), kPrimaryDepth);
    sample.tests = context.intersectionTestCount;
    sample.nodeVisits = context.nodeVisitCount;
    sample.boxTests = context.boxTestCount;
    context.intersectionTestCount = 0;
    context.nodeVisitCount = 0;
    context.boxTestCount = 0;
    return sample;
}

Vec3 falseColor(int32_t tests) {
    float g = std::min(float(tests) / kFalseColorFullScale, 1.0f);
    return {g, g, g};
}

Vec3 shownColor(const Renderer& renderer, TraceContext& context, const PixelSample& sample) {
    if (!renderer.pseudoColor) return sample.shaded;
    context.testsPerPixel += float(sample.tests) / float(renderer.width * renderer.height);
    if (renderer.colorMap && renderer.nodeMap) return heatColor(sample.nodeVisits);
    return renderer.colorMap ? heatColor(sample.tests) : falseColor(sample.tests);
}

Vec3 pixelColor(const Renderer& renderer, TraceContext& context, int row, int column) {
    return shownColor(renderer, context, tracePixel(renderer, context, row, column));
}

void pixelColorsOfRow(const Renderer& renderer, TraceContext& context, int row, Vec3* colors, int32_t* tests) {
    const int width = renderer.width;
    if (width <= 0) return;
    std::vector<PixelSample>& pixels = rowWorkOf(context).pixels;
    pixels.resize(size_t(width));
    traceRow(renderer, context, row, pixels.data());
    for (int column = 0; column < width; ++column) {
        colors[column] = shownColor(renderer, context, pixels[size_t(column)]);
        if (tests) tests[column] = pixels[size_t(column)].tests;
    }
}

void toRgb8(Vec3 color, uint8_t rgb[3]) {
    for (int c = 0; c < 3; ++c) {
        float v = color[c];
        // Clamp to [0, 1]; not-a-number counts as 0.
        v = v > 0 ? (v < 1 ? v : 1) : 0;
        // Nearest level, ties to even: what the GL colour buffer keeps for glColor3f.
        rgb[c] = uint8_t(std::lrint(v * 255.0f));
    }
}
