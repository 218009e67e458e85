// The bench's reference row: the same rays traced by Embree, a production BVH library, through
// the workbench's own renderer. Built only where CMake finds Embree 3 (TOLVANNE_EMBREE).
#pragma once

#include <cstdint>

#include "accel/sp_tree.h"
#include "bench/bench_options.h"

struct Scene;
struct TreeResult;

#if TOLVANNE_EMBREE
#include <embree3/rtcore.h>

// An SPTree whose intersect asks Embree (rtcIntersect1) for the nearest hit among the same
// world-space triangles the trees gather, and answers it as the trees do: the point at the hit
// distance, the triangle's corner normals blended by the hit's barycentric coordinates and
// normalised, and the triangle's material. It counts queries (the context's currentRayId) but no
// ray-triangle tests: Embree does not say how many it made. Queries only read Embree's scene.
class EmbreeTree : public SPTree {
public:
    // Builds Embree's scene over the meshes on the one-thread device of embreeDevice().
    EmbreeTree(PtrList<Mesh>* meshes, const Box& bounds);
    ~EmbreeTree() override;

    bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                   QueryContext& context) const override;
    // Embree's occlusion query (rtcOccluded1), with intersect's answer (SPTree::occluded).
    bool occluded(const Ray& ray, float reachSquared, QueryContext& context) const override;
    // Embree's nearest hit (rtcIntersect1) searched up to tMax, its distance and triangle alone.
    bool nearestHit(const Ray& ray, float tMax, QueryContext& context) const override;
    // The batch in the form chosen (batchForm): intersect's answers, made from one rtcIntersect1
    // call per ray, one rtcIntersect1M call for the batch, or rtcIntersect8 calls.
    void intersectBatch(const Ray* rays, size_t count, RayAnswer* answers, QueryContext& context) const override;

    EmbreeBatch batchForm = EmbreeBatch::One;

    // Bytes Embree's memory monitor counted as allocated for this scene (its BVH and its vertex
    // and index buffers) and still held after the build.
    int64_t embreeBytes() const { return heldBytes; }

private:
    // rtcIntersect1 from 0 to tFar into query; on a hit sets the context's hitTriangle and
    // hitDistance. Counts the query in currentRayId.
    bool nearestHitTo(const Ray& ray, float tFar, RTCRayHit& query, QueryContext& context) const;
    // intersect's answer from Embree's hit of the ray (a hit up to 1e10).
    void answerFromHit(const Ray& ray, const RTCHit& hit, float tFar, RayAnswer& answer) const;

    RTCScene rtcScene = nullptr;
    int64_t heldBytes = 0;
};

// Replaces scene.tree by an EmbreeTree answering batches in `form` (its row's name,
// embreeRowName) and measures its build as buildTree measures the trees' (processor seconds from
// the gathering to Embree's committed scene). The figures Embree does not
// give (nodes, leaves, depth, triangles per leaf, tests) are marked missing; bytes are Embree's
// own (embreeBytes) and the triangle records the answers are made from.
void buildEmbreeTree(Scene& scene, TreeResult& result, EmbreeBatch form = EmbreeBatch::One);

// The process's Embree device, made on first use with one build and query thread. Make it before
// timing a build: starting Embree's task system is not part of any build.
RTCDevice embreeDevice();
#endif
