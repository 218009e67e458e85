// EmbreeTree: Embree's scene over the gathered triangles and its nearest-hit query.
#include "bench/embree_row.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>


#include "app/scene.h"
#include "bench/bench_report.h"

namespace {

// Bytes Embree holds, as its memory monitor reports them (allocations add, releases subtract).
std::atomic<int64_t> embreeHeldBytes{0};

// Embree calls this with a positive size before or after it allocates and a negative one when it
// releases, possibly from several threads, so the running total is atomic.
bool countEmbreeBytes(void*, ssize_t bytes, bool) {
    embreeHeldBytes += int64_t(bytes);
    return true;  // never refuse an allocation
}

void reportEmbreeError(void*, RTCError code, const char* message) {
    std::fprintf(stderr, "tolvanne-bench: Embree error %d: %s\n", int(code), message ? message : "");
}

}  // namespace

// A function-local static, so the device is made once even if several threads ask first, and every
// EmbreeTree shares it and its byte counter.
RTCDevice embreeDevice() {
    static RTCDevice device = [] {
        RTCDevice made = rtcNewDevice("threads=1");
        if (made == nullptr) {
            // With no device to ask, the null argument reads the error that the failed creation
            // left behind.
            std::fprintf(stderr, "tolvanne-bench: Embree could not make a device (error %d)\n", int(rtcGetDeviceError(nullptr)));
            std::exit(1);
        }
        rtcSetDeviceErrorFunction(made, reportEmbreeError, nullptr);
        // Installed before any scene exists, so each scene's allocations and later releases both
        // pass through the counter.
        rtcSetDeviceMemoryMonitorFunction(made, countEmbreeBytes, nullptr);
        return made;
    }();
    return device;
}

// Gathers the triangles first, since their count sizes both buffers and their order becomes
// Embree's numbering, then commits the geometry, attaches it and commits the scene, which is when
// Embree builds its hierarchy.
EmbreeTree::EmbreeTree(PtrList<Mesh>* meshes_, const Box& bounds) {
    rootBox = bounds;
    meshes = meshes_;
    label = "Embree";
    gatherTriangles();
    RTCDevice device = embreeDevice();
    // The counter covers the whole device, so this scene's share is the difference across the
    // constructor. Another Embree scene made or released in between would distort it.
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
            // Nine floats and three indices per triangle: for i = 1, k = 2 the corner goes to
            // floats 15 to 17 and index slot 5 holds 5, the vertex made of just those floats.
            corners[9 * i + 3 * k] = v.x;
            corners[9 * i + 3 * k + 1] = v.y;
            corners[9 * i + 3 * k + 2] = v.z;
            indices[3 * i + k] = unsigned(3 * i + k);
        }
    }
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(rtcScene, geometry);
    // The scene took its own reference when the geometry was attached, so dropping this one leaves
    // the scene as the owner.
    rtcReleaseGeometry(geometry);
    rtcCommitScene(rtcScene);
    heldBytes = embreeHeldBytes - bytesBefore;
}

EmbreeTree::~EmbreeTree() {
    if (rtcScene != nullptr) rtcReleaseScene(rtcScene);
}

namespace {

// The direction is passed without normalising, so tNear, tFar and the distances Embree returns are
// multiples of its length. All mask bits are set so that no geometry is masked out.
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

// Up to two Embree queries run here, but the two early returns each count a single ray, as a
// caller sees one question.
bool EmbreeTree::occluded(const Ray& ray, float reachSquared, QueryContext& context) const {
    // Embree's occlusion query over the distances whose hit points lie within reach whatever
    // their rounding; then over the thin shell around reach where the rounding decides, and
    // only where something lies in that shell, the nearest hit itself, as the default does.
    RTCIntersectContext embreeContext;
    rtcInitIntersectContext(&embreeContext);
    const float beyond = occlusionSearchDistance(ray, reachSquared);
    const Vec3& o = ray.origin;
    const float size = std::max(std::fabs(o.x), std::max(std::fabs(o.y), std::fabs(o.z)));
    // Reach shrunk by a thousandth and by a margin that grows with the origin's coordinates, then
    // divided by the direction's length to give a ray parameter. With reachSquared 4, the origin
    // at zero and a direction of length 2, it is (1.998 - 0.00001) / 2 = 0.998995. A short reach
    // far from the origin makes it negative, and the first query is then skipped.
    const float within = (std::sqrt(reachSquared) * 0.999f - 1e-5f * (1 + size)) / std::sqrt(dot(ray.direction, ray.direction));
    if (within > 0) {
        RTCRay near = embreeRay(ray, 0, within);
        rtcOccluded1(rtcScene, &embreeContext, &near);
        // rtcOccluded1 reports a hit by setting tfar to minus infinity and otherwise leaves it
        // alone.
        if (near.tfar < 0) {
            ++context.currentRayId;
            return true;
        }
    }
    // Starts where the first query ended, or at the origin if that one was skipped, so no distance
    // up to beyond goes unsearched.
    RTCRay shell = embreeRay(ray, within > 0 ? within : 0, beyond);
    rtcOccluded1(rtcScene, &embreeContext, &shell);
    if (!(shell.tfar < 0)) {
        ++context.currentRayId;
        return false;
    }
    return SPTree::occluded(ray, reachSquared, context);
}

// On a miss, point, normal and material keep whatever the caller had in them.
bool EmbreeTree::intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                           QueryContext& context) const {
    RTCRayHit query;
    if (!nearestHitTo(ray, 1e10f, query, context)) return false;   // the trees report none at or beyond 1e10 either
    // Embree's (u, v) weigh corners 1 and 2; corner 0 gets the rest.
    const Triangle& triangle = triangleBlock[query.hit.primID];
    const float w1 = query.hit.u, w2 = query.hit.v, w0 = 1 - w1 - w2;
    material = triangle.material;
    const Vec3 n = triangle.vertexNormal[0] * w0 + triangle.vertexNormal[1] * w1 + triangle.vertexNormal[2] * w2;
    // A blend of unit normals that differ is shorter than one, hence the division.
    normal = n / length(n);
    point = ray.origin + ray.direction * query.ray.tfar;
    return true;
}

// On a miss only the counts and the hit flag are written, so a caller must check hit before
// reading the other fields.
void EmbreeTree::answerFromHit(const Ray& ray, const RTCHit& hit, float tFar, RayAnswer& answer) const {
    answer.tests = 0;
    answer.nodeVisits = 0;
    answer.boxTests = 0;
    answer.hit = hit.geomID != RTC_INVALID_GEOMETRY_ID;
    if (!answer.hit) return;
    const Triangle& triangle = triangleBlock[hit.primID];
    const float w1 = hit.u, w2 = hit.v, w0 = 1 - w1 - w2;
    answer.material = triangle.material;
    const Vec3 n = triangle.vertexNormal[0] * w0 + triangle.vertexNormal[1] * w1 + triangle.vertexNormal[2] * w2;
    answer.normal = n / length(n);
    answer.point = ray.origin + ray.direction * tFar;
    answer.distance = tFar;
    answer.triangle = hit.primID;
}

void EmbreeTree::intersectBatch(const Ray* rays, size_t count, RayAnswer* answers, QueryContext& context) const {
    if (batchForm == EmbreeBatch::One || count == 0) {
        SPTree::intersectBatch(rays, count, answers, context);
        return;
    }
    // Counts the whole batch at once, since the stream and packet calls below bypass nearestHitTo,
    // which counts one ray at a time.
    context.currentRayId += int64_t(count);
    RTCIntersectContext embreeContext;
    rtcInitIntersectContext(&embreeContext);
    if (batchForm == EmbreeBatch::Stream) {
        // A batch whose rays all start at one point (the primary rays of a row) is coherent.
        bool oneOrigin = true;
        for (size_t i = 1; i < count && oneOrigin; ++i) {
            oneOrigin = rays[i].origin.x == rays[0].origin.x && rays[i].origin.y == rays[0].origin.y &&
                        rays[i].origin.z == rays[0].origin.z;
        }
        embreeContext.flags = oneOrigin ? RTC_INTERSECT_CONTEXT_FLAG_COHERENT : RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
        // One buffer per thread, kept between calls: concurrent batches don't share it, and its
        // capacity is reused.
        static thread_local std::vector<RTCRayHit> queries;
        queries.resize(count);
        for (size_t i = 0; i < count; ++i) {
            queries[i].ray = embreeRay(rays[i], 0, 1e10f);
            queries[i].hit.geomID = RTC_INVALID_GEOMETRY_ID;
            queries[i].hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        }
        rtcIntersect1M(rtcScene, &embreeContext, queries.data(), unsigned(count), sizeof(RTCRayHit));
        for (size_t i = 0; i < count; ++i) answerFromHit(rays[i], queries[i].hit, queries[i].ray.tfar, answers[i]);
    } else {
        for (size_t first = 0; first < count; first += 8) {
            const size_t n = std::min<size_t>(8, count - first);
            alignas(32) int valid[8];
            alignas(32) RTCRayHit8 packet;
            for (size_t k = 0; k < 8; ++k) {
                // Lanes past the end repeat the last ray and are switched off in valid. With count
                // 11 the second packet has n = 3: lanes 0 to 2 hold rays 8 to 10, and lanes 3 to 7
                // copy ray 10, so nothing is read beyond the array.
                const Ray& ray = rays[first + std::min(k, n - 1)];
                valid[k] = k < n ? -1 : 0;
                packet.ray.org_x[k] = ray.origin.x;
                packet.ray.org_y[k] = ray.origin.y;
                packet.ray.org_z[k] = ray.origin.z;
                packet.ray.dir_x[k] = ray.direction.x;
                packet.ray.dir_y[k] = ray.direction.y;
                packet.ray.dir_z[k] = ray.direction.z;
                packet.ray.tnear[k] = 0;
                packet.ray.tfar[k] = 1e10f;
                packet.ray.time[k] = 0;
                packet.ray.mask[k] = ~0u;
                packet.ray.id[k] = 0;
                packet.ray.flags[k] = 0;
                packet.hit.geomID[k] = RTC_INVALID_GEOMETRY_ID;
                packet.hit.instID[0][k] = RTC_INVALID_GEOMETRY_ID;
            }
            rtcIntersect8(valid, rtcScene, &embreeContext, &packet);
            // Only the live lanes are copied out; the padded ones have no slot in answers.
            for (size_t k = 0; k < n; ++k) {
                RTCHit hit;
                hit.geomID = packet.hit.geomID[k];
                hit.primID = packet.hit.primID[k];
                hit.u = packet.hit.u[k];
                hit.v = packet.hit.v[k];
                answerFromHit(rays[first + k], hit, packet.ray.tfar[k], answers[first + k]);
            }
        }
    }
    // The context's last hit, as one-ray queries leave it; Embree counts no tests.
    for (size_t i = count; i-- > 0;) {
        if (!answers[i].hit) continue;
        context.hitDistance = answers[i].distance;
        context.hitTriangle = int32_t(answers[i].triangle);
        break;
    }
}

bool EmbreeTree::nearestHit(const Ray& ray, float tMax, QueryContext& context) const {
    // Written as a negation so that NaN is turned away along with zero and negative distances. The
    // query still counts.
    if (!(tMax > 0)) {
        ++context.currentRayId;
        return false;
    }
    RTCRayHit query;
    return nearestHitTo(ray, tMax < 1e10f ? tMax : 1e10f, query, context);   // as intersect beyond 1e10
}

// The shared path of intersect and nearestHit. A miss leaves the context's hit fields as they
// were.
bool EmbreeTree::nearestHitTo(const Ray& ray, float tFar, RTCRayHit& query, QueryContext& context) const {
    ++context.currentRayId;
    RTCIntersectContext embreeContext;
    rtcInitIntersectContext(&embreeContext);
    query.ray = embreeRay(ray, 0, tFar);
    // Embree writes the hit only when it finds one, so geomID must start out invalid for the test
    // after the call to recognise a miss.
    query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    query.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(rtcScene, &embreeContext, &query);
    if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
    context.hitTriangle = int32_t(query.hit.primID);
    context.hitDistance = query.ray.tfar;
    return true;
}

void buildEmbreeTree(Scene& scene, TreeResult& result, EmbreeBatch form) {
    delete scene.tree;
    // Cleared before the new tree is built, so an exception from the constructor doesn't leave the
    // scene pointing at the deleted tree.
    scene.tree = nullptr;
    // Called for its side effect: the device exists before the clocks start.
    embreeDevice();

    const double start = double(std::clock()) / CLOCKS_PER_SEC;
    const auto wallStart = std::chrono::steady_clock::now();
    EmbreeTree* tree = new EmbreeTree(scene.objects, scene.bounds);
    result.buildWallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    result.buildSeconds = double(std::clock()) / CLOCKS_PER_SEC - start;
    result.threads = 1;  // the device builds on one thread (its render shares the bench's workers)
    tree->batchForm = form;
    scene.tree = tree;
    result.kind = embreeRowName(form);
    result.hasShape = false;
    result.hasTests = false;
    // Resets every shape figure to its default, then fills in bytes alone: Embree's own plus one
    // Triangle record and one pointer per triangle.
    result.stats = TreeStats{};
    result.stats.bytes = tree->embreeBytes() + int64_t(sizeof(Triangle) + sizeof(Triangle*)) * tree->triangleCount;
}
