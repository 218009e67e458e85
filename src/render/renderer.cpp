// The ray tracer: image plane, light samples, recursive tracing with mirror reflections, direct
// lighting with one shadow ray per light sample, and the colour of one pixel.
#include "render/renderer.h"

#include <algorithm>
#include <cmath>

#include "accel/sp_tree.h"
#include "app/scene.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"

float testsPerPixel = 0;
RayCounts rayCounts;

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

Renderer::Renderer(Scene* scene_, int width_, int height_)
    : scene(scene_), width(width_), height(height_) {}

Renderer::~Renderer() { delete[] lightSamples; }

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

Vec3 shade(const Renderer& renderer, Vec3 point, Vec3 normal, const Material& material) {
    const Scene& scene = *renderer.scene;
    SPTree& tree = *scene.tree;
    // V points to the camera itself, also for points reached through reflections.
    Vec3 toCamera = unitOrZero(scene.camera->transform.position - point);

    Vec3 out;
    Vec3 hitPoint, hitNormal;
    Material* hitMaterial = nullptr;
    const LightSample* samples = renderer.lightSamples;
    for (int i = 0; i < renderer.lightSampleCount; ++i) {
        const LightSample& sample = samples[i];
        Vec3 toSample = sample.position - point;
        Vec3 toLight = unitOrZero(toSample);

        // Shadow ray: cast for every sample, before the facing test.
        ++rayCounts.shadow;
        bool hit = tree.intersect(Ray{point, toLight}, hitPoint, hitNormal, hitMaterial);
        // Strict: an occluder exactly at the sample's distance shadows it.
        bool visible = !hit || squaredLength(toSample) < squaredLength(hitPoint - point);
        if (!visible) continue;

        float facing = dot(normal, toLight);
        if (!(facing > 0)) continue;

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
    return out;
}

Vec3 trace(const Renderer& renderer, const Ray& ray, int depth) {
    if (depth <= 0) return Vec3();  // recursion budget spent: black, no query

    Vec3 point, normal;
    Material* material = nullptr;
    if (depth == kPrimaryDepth) {
        ++rayCounts.primary;
    } else {
        ++rayCounts.reflection;
    }
    if (!renderer.scene->tree->intersect(ray, point, normal, material)) return Vec3();

    // The normal is used as the tree gives it, not turned towards the ray.
    Vec3 offPoint = point + kSurfaceOffset * normal;
    const Vec3& d = ray.direction;
    Vec3 reflected = d - 2 * dot(d, normal) * normal;

    // Reflection first, then the local part
    Vec3 mirror;
    float reflectivity = material->reflectivity;
    if (reflectivity > kMinReflectivity) {
        mirror = reflectivity * trace(renderer, Ray{offPoint, reflected}, depth - 1);
    }
    Vec3 local = shade(renderer, offPoint, normal, *material);

    float localWeight = 1 - reflectivity - material->secondWeight;
    return {localWeight * local.x + mirror.x, localWeight * local.y + mirror.y,
            localWeight * local.z + mirror.z};
}

// ---------------------------------------------------------------- pixels

PixelSample tracePixel(Renderer& renderer, int row, int column) {
    PixelSample sample;
    sample.shaded = trace(renderer, primaryRay(renderer, row, column), kPrimaryDepth);
    sample.tests = intersectionTestCount;
    intersectionTestCount = 0;
    return sample;
}

Vec3 falseColor(int32_t tests) {
    float g = std::min(float(tests) / kFalseColorFullScale, 1.0f);
    return {g, g, g};
}

Vec3 pixelColor(Renderer& renderer, int row, int column) {
    PixelSample sample = tracePixel(renderer, row, column);
    if (!renderer.pseudoColor) return sample.shaded;
    testsPerPixel += float(sample.tests) / float(renderer.width * renderer.height);
    return falseColor(sample.tests);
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
