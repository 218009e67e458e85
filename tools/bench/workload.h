// The bench's query workloads: rays of one kind (primary, shadow, ambient-occlusion, diffuse
// bounce) made from a seed, traced through a tree as nearest-hit queries alone, and the answers
// checked against a reference.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "scene/math.h"

class SPTree;
class WorkerThreads;
struct Renderer;

// What a run of the bench traces: the window's render (the default), or one kind of ray alone.
enum class Workload { Render, Primary, Shadow, AmbientOcclusion, Diffuse };

const char* workloadName(Workload workload);   // "render", "primary", "shadow", "ao", "diffuse"
bool parseWorkload(const std::string& name, Workload& workload);

// One ray of a workload: a hit counts at distances t in [tMin, tMax], measured in multiples of
// the direction (every ray the bench makes has a unit direction); tMax may be infinite.
struct WorkRay {
    Vec3 origin;
    Vec3 direction;
    float tMin = 0;
    float tMax = INFINITY;
};

// A ray's answer: the nearest hit's distance and triangle number (the triangles of the scene's
// meshes in order, as every tree gathers them), or a miss (triangle -1, distance infinite).
struct WorkHit {
    float distance = INFINITY;
    int32_t triangle = -1;
    bool hit() const { return triangle >= 0; }
};

// A random number generator whose output is the same on every machine and with every library:
// SplitMix64 (Steele, Lea and Flood), its floats made from the top 24 bits of each output.
class PortableRandom {
public:
    explicit PortableRandom(uint64_t seed) : state(seed) {}
    uint64_t next();
    float uniform();                   // in [0, 1), a multiple of 2^-24
private:
    uint64_t state;
};

// The seed of stream `index` (one per pixel) of a workload made from `seed`.
uint64_t streamSeed(uint64_t seed, uint64_t index);

// A unit direction over the hemisphere about the unit normal, with density cos(theta) / pi:
// a point uniform on the unit disk (by rejection, from the generator) lifted onto the
// hemisphere. Arithmetic and square roots only, so the same bits everywhere.
Vec3 cosineDirection(Vec3 normal, PortableRandom& random);

// How a workload's rays are made.
struct WorkloadSettings {
    Workload workload = Workload::Primary;
    uint64_t seed = 1;
    int aoRays = 8;                    // ambient-occlusion rays per primary hit
    float aoDistance = 0;              // their length; 0 or less: a tenth of the scene box's diagonal
};

// The rays of a workload over the renderer's image plane and light samples (after
// setupImagePlane and buildLightSamples): one primary ray per pixel in row order; or, from each
// pixel's primary hit through `tree` (in pixel order), the shadow rays to every light sample
// (origin the hit point moved kSurfaceOffset along the normal, as the render's shadow rays leave
// it, ending at the sample), the ambient-occlusion rays or the diffuse bounce (about the normal
// turned towards the incoming ray, leaving from the point moved along it).
std::vector<WorkRay> makeWorkloadRays(const Renderer& renderer, const SPTree& tree, const Box& sceneBox,
                                      const WorkloadSettings& settings);

// The figures of one tree's trace of a workload.
struct WorkloadFigures {
    int64_t rays = 0;
    int64_t hits = 0;
    double wallSeconds = 0;
    double processorSeconds = 0;       // every thread's time added up
    int64_t tests = 0;                 // ray-triangle tests
    int64_t nodeVisits = 0;            // nodes the traversals entered (0 where a tree counts none)
    int threads = 1;
};

// The answer to one ray through the tree, as the workloads take it: the nearest hit of a query
// from origin + tMin * direction, kept only at a distance up to tMax.
WorkHit answerRay(const SPTree& tree, const WorkRay& ray, class QueryContext& context);

// Traces every ray through the tree on the workers (blocks of rays handed out in turn), filling
// hits (one per ray, in order) and the figures.
void traceWorkload(const SPTree& tree, const std::vector<WorkRay>& rays, WorkerThreads& workers,
                   std::vector<WorkHit>& hits, WorkloadFigures& figures);

// Answers that agree: both misses, or hits on the same triangle whose distances differ by at
// most kHitDistanceTolerance times the larger of 1 and the reference distance.
constexpr float kHitDistanceTolerance = 1e-4f;
bool sameAnswer(const WorkHit& reference, const WorkHit& answer);

// A difference at an edge (corners: three per triangle, in triangle order): both answers hit at
// the same distance (within the tolerance) on two triangles that share a corner, and the ray's
// line crosses both there (inside, or within the band below of an edge), so the ray passes
// through their shared edge or corner and either is right; or the nearer of the two
// answers is a hit that crosses its triangle within kEdgeBand times (1 + its distance + the
// point's largest coordinate) of the triangle's boundary, and the other answer is a farther hit
// or a miss: one of the two tests let the ray slip through the edge by the rounding of single
// precision (2^-22: a few units in the last place of the point's coordinates).
constexpr double kEdgeBand = 1.0 / (1 << 22);
bool differenceAtEdge(const std::vector<Vec3>& corners, const WorkRay& ray, const WorkHit& reference,
                      const WorkHit& answer);

// How an answer compares with the reference's. Same: sameAnswer, or the tie rule's answer where
// the reference gave another: both hit at the same distance (within the tolerance), and the
// answer's triangle has the lower number and is crossed by the ray at that distance (inside it,
// or outside within differenceAtEdge's band of an edge, by rounding): the ray
// passes through an edge or corner both triangles share, and the trees' rule names the lower
// number there while Embree may name either. Explained: another difference at an edge
// (differenceAtEdge). Mismatch: any other difference.
enum class AnswerCheck { Same, Explained, Mismatch };
AnswerCheck checkAnswer(const std::vector<Vec3>& corners, const WorkRay& ray, const WorkHit& reference,
                        const WorkHit& answer);

// The nearest hit of a ray among the triangles (each three corners), found by testing every
// one in double precision: the reference where no Embree row is run.
WorkHit searchAllTriangles(const std::vector<Vec3>& corners, const WorkRay& ray);

// The rays a check by searchAllTriangles looks at: every ray when they are few, else an even
// spread of `most` of them (indices in increasing order).
std::vector<size_t> sampleRays(size_t rayCount, size_t most);
