// EmbreeTree: Embree's scene over the gathered triangles and its nearest-hit query.
#include "bench/embree_row.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <ctime>


#include "app/scene.h"
#include "bench/bench_report.h"

namespace {

// Bytes Embree holds, as its memory monitor reports them (allocations add, releases subtract).
std::atomic<int64_t> embreeHeldBytes{0};

bool countEmbreeBytes(void*, ssize_t bytes, bool) {
    embreeHeldBytes += int64_t(bytes);
    return true;  // never refuse an allocation
}

void reportEmbreeError(void*, RTCError code, const char* message) {
    std::fprintf(stderr, "tolvanne-bench: Embree error %d: %s\n", int(code), message ? message : "");
}

}  // namespace

RTCDevice embreeDevice() {
    static RTCDevice device = [] {
        RTCDevice made = rtcNewDevice("threads=1");
        if (made == nullptr) {
            std::fprintf(stderr, "tolvanne-bench: Embree could not make a device (error %d)\n", int(rtcGetDeviceError(nullptr)));
            std::exit(1);
        }
        rtcSetDeviceErrorFunction(made, reportEmbreeError, nullptr);
        rtcSetDeviceMemoryMonitorFunction(made, countEmbreeBytes, nullptr);
        return made;
    }();
    return device;
}

EmbreeTree::EmbreeTree(PtrList<Mesh>* meshes_, const Box& bounds) {
    rootBox = bounds;
    meshes = meshes_;
    label = "Embree";
    gatherTriangles();
    RTCDevice device = embreeDevice();
    const int64_t bytesBefore = embreeHeldBytes;

    // One triangle geometry: three corners of its own per triangle, in gathering order, so
    // that Embree's primitive number is the index into the triangle block.
    rtcScene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    const size_t n = size_t(triangleCount);
    float* corners = static_cast<float*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * n));
    unsigned* indices = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), n));
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            const Vec3& v = triangleBlock[i].vertex[k];
            corners[9 * i + 3 * k] = v.x;
            corners[9 * i + 3 * k + 1] = v.y;
            corners[9 * i + 3 * k + 2] = v.z;
            indices[3 * i + k] = unsigned(3 * i + k);
        }
    }
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(rtcScene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(rtcScene);
    heldBytes = embreeHeldBytes - bytesBefore;
}

EmbreeTree::~EmbreeTree() {
    if (rtcScene != nullptr) rtcReleaseScene(rtcScene);
}

namespace {

RTCRay embreeRay(const Ray& ray, float tNear, float tFar) {
    RTCRay query;
    query.org_x = ray.origin.x;
    query.org_y = ray.origin.y;
    query.org_z = ray.origin.z;
    query.dir_x = ray.direction.x;
    query.dir_y = ray.direction.y;
    query.dir_z = ray.direction.z;
    query.tnear = tNear;
    query.tfar = tFar;
    query.time = 0;
    query.mask = ~0u;
    query.id = 0;
    query.flags = 0;
    return query;
}

}  // namespace

bool EmbreeTree::occluded(const Ray& ray, float reachSquared, QueryContext& context) const {
    // Embree's occlusion query over the distances whose hit points lie within reach whatever
    // their rounding; then over the thin shell around reach where the rounding decides, and
    // only where something lies in that shell, the nearest hit itself, as the default does.
    RTCIntersectContext embreeContext;
    rtcInitIntersectContext(&embreeContext);
    const float beyond = occlusionSearchDistance(ray, reachSquared);
    const Vec3& o = ray.origin;
    const float size = std::max(std::fabs(o.x), std::max(std::fabs(o.y), std::fabs(o.z)));
    const float within = (std::sqrt(reachSquared) * 0.999f - 1e-5f * (1 + size)) / std::sqrt(dot(ray.direction, ray.direction));
    if (within > 0) {
        RTCRay near = embreeRay(ray, 0, within);
        rtcOccluded1(rtcScene, &embreeContext, &near);
        if (near.tfar < 0) {
            ++context.currentRayId;
            return true;
        }
    }
    RTCRay shell = embreeRay(ray, within > 0 ? within : 0, beyond);
    rtcOccluded1(rtcScene, &embreeContext, &shell);
    if (!(shell.tfar < 0)) {
        ++context.currentRayId;
        return false;
    }
    return SPTree::occluded(ray, reachSquared, context);
}

bool EmbreeTree::intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                           QueryContext& context) const {
    RTCRayHit query;
    if (!nearestHitTo(ray, 1e10f, query, context)) return false;   // the trees report none at or beyond 1e10 either
    // Embree's (u, v) weigh corners 1 and 2; corner 0 gets the rest.
    const Triangle& triangle = triangleBlock[query.hit.primID];
    const float w1 = query.hit.u, w2 = query.hit.v, w0 = 1 - w1 - w2;
    material = triangle.material;
    const Vec3 n = triangle.vertexNormal[0] * w0 + triangle.vertexNormal[1] * w1 + triangle.vertexNormal[2] * w2;
    normal = n / length(n);
    point = ray.origin + ray.direction * query.ray.tfar;
    return true;
}

bool EmbreeTree::nearestHit(const Ray& ray, float tMax, QueryContext& context) const {
    if (!(tMax > 0)) {
        ++context.currentRayId;
        return false;
    }
    RTCRayHit query;
    return nearestHitTo(ray, tMax < 1e10f ? tMax : 1e10f, query, context);   // as intersect beyond 1e10
}

bool EmbreeTree::nearestHitTo(const Ray& ray, float tFar, RTCRayHit& query, QueryContext& context) const {
    ++context.currentRayId;
    RTCIntersectContext embreeContext;
    rtcInitIntersectContext(&embreeContext);
    query.ray = embreeRay(ray, 0, tFar);
    query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    query.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(rtcScene, &embreeContext, &query);
    if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
    context.hitTriangle = int32_t(query.hit.primID);
    context.hitDistance = query.ray.tfar;
    return true;
}

void buildEmbreeTree(Scene& scene, TreeResult& result) {
    delete scene.tree;
    scene.tree = nullptr;
    embreeDevice();

    const double start = double(std::clock()) / CLOCKS_PER_SEC;
    const auto wallStart = std::chrono::steady_clock::now();
    EmbreeTree* tree = new EmbreeTree(scene.objects, scene.bounds);
    result.buildWallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    result.buildSeconds = double(std::clock()) / CLOCKS_PER_SEC - start;
    result.threads = 1;  // the device builds on one thread (its render shares the bench's workers)
    scene.tree = tree;
    result.kind = "embree";
    result.hasShape = false;
    result.hasTests = false;
    result.stats = TreeStats{};
    result.stats.bytes = tree->embreeBytes() + int64_t(sizeof(Triangle) + sizeof(Triangle*)) * tree->triangleCount;
}
