// Workload rays, their trace through a tree and the reference search.
#include "bench/workload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "accel/sp_tree.h"
#include "core/worker_threads.h"
#include "render/renderer.h"

namespace {

struct WorkloadRow {
    Workload workload;
    const char* name;
};

const WorkloadRow kWorkloads[] = {
    {Workload::Render, "render"},
    {Workload::Primary, "primary"},
    {Workload::Shadow, "shadow"},
    {Workload::AmbientOcclusion, "ao"},
    {Workload::Diffuse, "diffuse"},
};

Vec3 unitVector(Vec3 v) {
    const float n = std::sqrt(dot(v, v));
    return n > 0 ? v / n : Vec3(0, 0, 0);
}

double processorSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Rays handed to a worker at a time: large enough that the hand-out costs nothing, small enough
// that the workers finish together.
constexpr size_t kBlockRays = 1024;

}  // namespace

const char* workloadName(Workload workload) {
    for (const WorkloadRow& row : kWorkloads) {
        if (row.workload == workload) return row.name;
    }
    return "";
}

bool parseWorkload(const std::string& name, Workload& workload) {
    for (const WorkloadRow& row : kWorkloads) {
        if (name == row.name) {
            workload = row.workload;
            return true;
        }
    }
    return false;
}

uint64_t PortableRandom::next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

float PortableRandom::uniform() { return float(next() >> 40) * (1.0f / 16777216.0f); }

uint64_t streamSeed(uint64_t seed, uint64_t index) {
    // Two rounds of the generator's mixing over the pair: neighbouring pixels get unrelated streams.
    PortableRandom mix(seed ^ (index * 0xD1B54A32D192ED03ull));
    mix.next();
    return mix.next();
}

Vec3 cosineDirection(Vec3 normal, PortableRandom& random) {
    // A point uniform on the unit disk, by rejection from the square around it.
    float x, y, r2;
    do {
        x = 2 * random.uniform() - 1;
        y = 2 * random.uniform() - 1;
        r2 = x * x + y * y;
    } while (r2 >= 1);
    const float z = std::sqrt(1 - r2);   // > 0: r2 < 1
    // A frame about the normal (Duff et al., "Building an orthonormal basis, revisited").
    const float sign = normal.z >= 0 ? 1.0f : -1.0f;
    const float a = -1 / (sign + normal.z);
    const float b = normal.x * normal.y * a;
    const Vec3 t1(1 + sign * normal.x * normal.x * a, sign * b, -sign * normal.x);
    const Vec3 t2(b, sign + normal.y * normal.y * a, -normal.y);
    return unitVector(t1 * x + t2 * y + normal * z);
}

std::vector<WorkRay> makeWorkloadRays(const Renderer& renderer, const SPTree& tree, const Box& sceneBox,
                                      const WorkloadSettings& settings) {
    std::vector<WorkRay> rays;
    const int width = renderer.width, height = renderer.height;
    if (settings.workload == Workload::Primary) rays.reserve(size_t(width) * size_t(height));
    const Vec3 diagonal = sceneBox.max - sceneBox.min;
    const float aoDistance = settings.aoDistance > 0 ? settings.aoDistance : std::sqrt(dot(diagonal, diagonal)) / 10;

    QueryContext context;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const Ray primary = primaryRay(renderer, row, column);
            if (settings.workload == Workload::Primary) {
                rays.push_back(WorkRay{primary.origin, primary.direction, 0, INFINITY});
                continue;
            }
            Vec3 point, normal;
            Material* material = nullptr;
            if (!tree.intersect(primary, point, normal, material, context)) continue;
            context.intersectionTestCount = 0;

            if (settings.workload == Workload::Shadow) {
                const Vec3 origin = point + kSurfaceOffset * normal;
                for (int i = 0; i < renderer.lightSampleCount; ++i) {
                    const Vec3 toSample = renderer.lightSamples[i].position - origin;
                    const float distance = std::sqrt(dot(toSample, toSample));
                    if (!(distance > 0)) continue;
                    rays.push_back(WorkRay{origin, toSample / distance, 0, distance});
                }
                continue;
            }
            // The side of the surface the ray came from.
            const Vec3 facing = dot(normal, primary.direction) > 0 ? -normal : normal;
            const Vec3 origin = point + kSurfaceOffset * facing;
            PortableRandom random(streamSeed(settings.seed, uint64_t(row) * uint64_t(width) + uint64_t(column)));
            if (settings.workload == Workload::AmbientOcclusion) {
                for (int i = 0; i < settings.aoRays; ++i) {
                    rays.push_back(WorkRay{origin, cosineDirection(facing, random), 0, aoDistance});
                }
            } else {
                rays.push_back(WorkRay{origin, cosineDirection(facing, random), 0, INFINITY});
            }
        }
    }
    return rays;
}

namespace {

// The query that answers a work ray: from its start, searched as far as its reach measured from
// there: tMax itself from 0 (an infinite one stays infinite, an unbounded search); past a later
// start, tMax - tMin and a millionth of tMax more, beyond the rounding of the sum in
// workHitOf, which decides on the edge.
Ray workQuery(const WorkRay& ray) {
    return Ray{ray.tMin > 0 ? ray.origin + ray.direction * ray.tMin : ray.origin, ray.direction};
}
float workReach(const WorkRay& ray) {
    return ray.tMin > 0 ? float((double(ray.tMax) - ray.tMin) + 1e-6 * ray.tMax) : ray.tMax;
}

// The work ray's answer from its query's hit at `found` along the query.
WorkHit workHitOf(const WorkRay& ray, float found, int32_t triangle) {
    WorkHit answer;
    const float distance = ray.tMin > 0 ? ray.tMin + found : found;
    if (!(distance <= ray.tMax)) return answer;
    answer.distance = distance;
    answer.triangle = triangle;
    return answer;
}

}  // namespace

WorkHit answerRay(const SPTree& tree, const WorkRay& ray, QueryContext& context) {
    if (!tree.nearestHit(workQuery(ray), workReach(ray), context)) return WorkHit();
    return workHitOf(ray, context.hitDistance, context.hitTriangle);
}

void traceWorkload(const SPTree& tree, const std::vector<WorkRay>& rays, WorkerThreads& workers,
                   std::vector<WorkHit>& hits, WorkloadFigures& figures) {
    hits.assign(rays.size(), WorkHit());
    const int width = workers.width();
    std::vector<std::unique_ptr<QueryContext>> contexts;
    for (int w = 0; w < width; ++w) contexts.emplace_back(new QueryContext);
    std::vector<int64_t> tests(size_t(width), 0), visits(size_t(width), 0), hitCounts(size_t(width), 0);
    std::atomic<size_t> nextBlock{0};
    const size_t blocks = (rays.size() + kBlockRays - 1) / kBlockRays;

    const double start = processorSeconds();
    const double wallStart = wallSeconds();
    workers.run([&](int worker) {
        QueryContext& context = *contexts[size_t(worker)];
        int64_t myTests = 0, myVisits = 0, myHits = 0;
        // A block's rays go to the tree as one batch (SPTree::nearestHitBatch), each answered as
        // answerRay answers it.
        std::vector<Ray> queries(kBlockRays);
        std::vector<float> reaches(kBlockRays);
        std::vector<RayAnswer> found(kBlockRays);
        for (size_t block = nextBlock++; block < blocks; block = nextBlock++) {
            const size_t first = block * kBlockRays;
            const size_t n = std::min(rays.size(), first + kBlockRays) - first;
            for (size_t k = 0; k < n; ++k) {
                queries[k] = workQuery(rays[first + k]);
                reaches[k] = workReach(rays[first + k]);
            }
            tree.nearestHitBatch(queries.data(), reaches.data(), n, found.data(), context);
            for (size_t k = 0; k < n; ++k) {
                const WorkHit answer = found[k].hit ? workHitOf(rays[first + k], found[k].distance, int32_t(found[k].triangle))
                                                    : WorkHit();
                hits[first + k] = answer;
                myHits += answer.hit() ? 1 : 0;
                myTests += found[k].tests;
                myVisits += found[k].nodeVisits;
            }
            context.intersectionTestCount = 0;
            context.nodeVisitCount = 0;
            context.boxTestCount = 0;
        }
        tests[size_t(worker)] = myTests;
        visits[size_t(worker)] = myVisits;
        hitCounts[size_t(worker)] = myHits;
    });
    figures.wallSeconds = wallSeconds() - wallStart;
    figures.processorSeconds = processorSeconds() - start;
    figures.rays = int64_t(rays.size());
    figures.threads = width;
    figures.tests = figures.nodeVisits = figures.hits = 0;
    for (int w = 0; w < width; ++w) {
        figures.tests += tests[size_t(w)];
        figures.nodeVisits += visits[size_t(w)];
        figures.hits += hitCounts[size_t(w)];
    }
}

bool sameAnswer(const WorkHit& reference, const WorkHit& answer) {
    if (reference.hit() != answer.hit()) return false;
    if (!reference.hit()) return true;
    if (reference.triangle != answer.triangle) return false;
    const float allowed = kHitDistanceTolerance * std::max(1.0f, std::fabs(reference.distance));
    return std::fabs(reference.distance - answer.distance) <= allowed;
}

namespace {

// The barycentric coordinates of the ray's line through a triangle (Moller and Trumbore, in
// double precision): weights of corners 1 and 2, and the distance; false for a parallel ray.
bool lineThroughTriangle(const Vec3* p, const WorkRay& ray, double& u, double& v, double& t) {
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const double e1[3] = {double(p[1].x) - p[0].x, double(p[1].y) - p[0].y, double(p[1].z) - p[0].z};
    const double e2[3] = {double(p[2].x) - p[0].x, double(p[2].y) - p[0].y, double(p[2].z) - p[0].z};
    const double h[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * h[0] + e1[1] * h[1] + e1[2] * h[2];
    if (det == 0) return false;
    const double inv = 1 / det;
    const double s[3] = {o[0] - p[0].x, o[1] - p[0].y, o[2] - p[0].z};
    u = (s[0] * h[0] + s[1] * h[1] + s[2] * h[2]) * inv;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
    t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
    return true;
}

// The distance from a point in the triangle's plane to the nearest of its edges' lines, and the
// scale that distance is measured against (1 + the distance along the ray + the point's largest
// coordinate), for the ray's line at t.
void edgeDistance(const Vec3* p, const WorkRay& ray, double t, double& distance, double& scale) {
    const double point[3] = {ray.origin.x + t * ray.direction.x, ray.origin.y + t * ray.direction.y,
                             ray.origin.z + t * ray.direction.z};
    distance = INFINITY;
    for (int e = 0; e < 3; ++e) {
        const Vec3& a = p[e];
        const Vec3& b = p[(e + 1) % 3];
        const double ab[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
        const double ap[3] = {point[0] - a.x, point[1] - a.y, point[2] - a.z};
        const double c[3] = {ap[1] * ab[2] - ap[2] * ab[1], ap[2] * ab[0] - ap[0] * ab[2], ap[0] * ab[1] - ap[1] * ab[0]};
        const double edge = std::sqrt(ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]);
        if (edge > 0) distance = std::min(distance, std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / edge);
    }
    scale = 1 + std::fabs(t) + std::max(std::fabs(point[0]), std::max(std::fabs(point[1]), std::fabs(point[2])));
}

// Whether the ray's line crosses the triangle at the distance (within `allowed`): inside it, or
// outside within the edge band of differenceAtEdge by rounding.
bool crossesAt(const std::vector<Vec3>& corners, int32_t triangle, const WorkRay& ray, float distance, float allowed) {
    if (triangle < 0 || 3 * size_t(triangle) + 2 >= corners.size()) return false;
    const Vec3* p = &corners[3 * size_t(triangle)];
    double u, v, t;
    if (!lineThroughTriangle(p, ray, u, v, t)) return false;
    if (!(std::fabs(t - double(distance)) <= allowed)) return false;
    if (u >= 0 && v >= 0 && u + v <= 1) return true;
    double edge, scale;
    edgeDistance(p, ray, t, edge, scale);
    // Near an edge's line and not far beyond the triangle's other edges.
    return edge <= kEdgeBand * scale && u >= -1e-3 && v >= -1e-3 && u + v <= 1 + 1e-3;
}

// Whether the answer is the tie rule's where the reference named another triangle at the same
// distance (see checkAnswer).
bool tieRuleAnswer(const std::vector<Vec3>& corners, const WorkRay& ray, const WorkHit& reference,
                   const WorkHit& answer) {
    if (!reference.hit() || !answer.hit() || !(answer.triangle < reference.triangle)) return false;
    const float allowed = kHitDistanceTolerance * std::max(1.0f, std::fabs(reference.distance));
    return std::fabs(reference.distance - answer.distance) <= allowed &&
           crossesAt(corners, answer.triangle, ray, reference.distance, allowed);
}

}  // namespace

AnswerCheck checkAnswer(const std::vector<Vec3>& corners, const WorkRay& ray, const WorkHit& reference,
                        const WorkHit& answer) {
    if (sameAnswer(reference, answer) || tieRuleAnswer(corners, ray, reference, answer)) return AnswerCheck::Same;
    return differenceAtEdge(corners, ray, reference, answer) ? AnswerCheck::Explained : AnswerCheck::Mismatch;
}

bool differenceAtEdge(const std::vector<Vec3>& corners, const WorkRay& ray, const WorkHit& reference,
                      const WorkHit& answer) {
    if (reference.triangle == answer.triangle) return false;
    const float allowed = kHitDistanceTolerance * std::max(1.0f, std::fabs(reference.distance));
    if (reference.hit() && answer.hit() && std::fabs(reference.distance - answer.distance) <= allowed) {
        const size_t a = size_t(reference.triangle), b = size_t(answer.triangle);
        if (3 * std::max(a, b) + 2 >= corners.size()) return false;
        // Both crossed there, so the ray passes where they meet.
        if (!crossesAt(corners, reference.triangle, ray, reference.distance, allowed) ||
            !crossesAt(corners, answer.triangle, ray, answer.distance, allowed)) {
            return false;
        }
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                if (corners[3 * a + i] == corners[3 * b + j]) return true;
            }
        }
        return false;
    }
    // The nearer answer's triangle, where the other answer slipped through.
    const WorkHit& nearer = !answer.hit() || (reference.hit() && reference.distance < answer.distance) ? reference : answer;
    if (!nearer.hit() || 3 * size_t(nearer.triangle) + 2 >= corners.size()) return false;
    const Vec3* p = &corners[3 * size_t(nearer.triangle)];
    double u, v, t;
    if (!lineThroughTriangle(p, ray, u, v, t)) return false;
    double distance, scale;
    edgeDistance(p, ray, t, distance, scale);
    return distance <= kEdgeBand * scale;
}

WorkHit searchAllTriangles(const std::vector<Vec3>& corners, const WorkRay& ray) {
    // Moller and Trumbore's test in double precision, edges included.
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    WorkHit best;
    double bestT = ray.tMax;
    const size_t count = corners.size() / 3;
    for (size_t i = 0; i < count; ++i) {
        const Vec3& p0 = corners[3 * i];
        const Vec3& p1 = corners[3 * i + 1];
        const Vec3& p2 = corners[3 * i + 2];
        const double e1[3] = {double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z};
        const double e2[3] = {double(p2.x) - p0.x, double(p2.y) - p0.y, double(p2.z) - p0.z};
        const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
        const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
        if (det == 0) continue;
        const double inv = 1 / det;
        const double s[3] = {o[0] - p0.x, o[1] - p0.y, o[2] - p0.z};
        const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
        if (u < 0 || u > 1) continue;
        const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
        const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
        if (v < 0 || u + v > 1) continue;
        const double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
        if (t > ray.tMin && t <= bestT && (t < bestT || !best.hit())) {
            bestT = t;
            best.distance = float(t);
            best.triangle = int32_t(i);
        }
    }
    return best;
}

std::vector<size_t> sampleRays(size_t rayCount, size_t most) {
    std::vector<size_t> picked;
    if (rayCount <= most) {
        for (size_t i = 0; i < rayCount; ++i) picked.push_back(i);
        return picked;
    }
    for (size_t k = 0; k < most; ++k) picked.push_back(k * rayCount / most);
    return picked;
}
