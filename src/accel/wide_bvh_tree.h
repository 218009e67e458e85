// The part of a wide BVH kind (BVH4, BVH8) that does not depend on its width: its query nodes,
// its build (a binary BVH collapsed into them) and its queries, which the kind's own traversal
// answers (Kind::query, see bvh4.h). Built in wide_bvh.h, which only the kinds' sources include.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "accel/sp_tree.h"

template <typename Kind, typename WideNode>
class WideBvhTree : public SPTree {
public:
    bool intersect(const Ray& ray, Vec3& point, Vec3& normal, Material*& material,
                   QueryContext& context) const override {
        ++context.currentRayId;
        if (nodes.empty()) return false;
        return kind().template query<false, false>(ray, 0, point, normal, material, context);
    }
    // Stops at the first hit within reach (SPTree::occluded).
    bool occluded(const Ray& ray, float reachSquared, QueryContext& context) const override {
        ++context.currentRayId;
        if (nodes.empty()) return false;
        Vec3 point, normal;
        Material* material = nullptr;
        return kind().template query<true, false>(ray, reachSquared, point, normal, material, context);
    }
    // The traversal with tMax as the first best distance, and no point, normal or material; a
    // recorded query takes intersect's path, which records its steps.
    bool nearestHit(const Ray& ray, float tMax, QueryContext& context) const override {
        if (context.recording || std::isnan(tMax)) return SPTree::nearestHit(ray, tMax, context);
        ++context.currentRayId;
        if (nodes.empty()) return false;
        Vec3 point, normal;
        Material* material = nullptr;
        return kind().template query<false, true>(ray, tMax, point, normal, material, context);
    }

    // The rays' traversals interleaved, several in flight (wide_bvh_batch.inc), in a tree of at
    // least BvhOptions::interleavedBatchFromBytes; a recorded query, a batch of one and a smaller
    // tree take intersect's path ray by ray.
    void intersectBatch(const Ray* rays, size_t count, RayAnswer* answers, QueryContext& context) const override {
        if (!interleavedBatch || context.recording || count < 2) {
            SPTree::intersectBatch(rays, count, answers, context);
            return;
        }
        context.currentRayId += int64_t(count);
        kind().queryBatch(rays, nullptr, count, answers, context);
        noteLastHit(answers, count, context);
    }
    // The same for nearestHit's query; a batch with a tMax that is not a number takes nearestHit's
    // path ray by ray.
    void nearestHitBatch(const Ray* rays, const float* tMax, size_t count, RayAnswer* answers,
                         QueryContext& context) const override {
        bool numbers = true;
        for (size_t i = 0; i < count; ++i) numbers &= !std::isnan(tMax[i]);
        if (!interleavedBatch || context.recording || count < 2 || !numbers) {
            SPTree::nearestHitBatch(rays, tMax, count, answers, context);
            return;
        }
        context.currentRayId += int64_t(count);
        kind().queryBatch(rays, tMax, count, answers, context);
        noteLastHit(answers, count, context);
    }

    // The query nodes, the root at 0; none for a tree without triangles.
    const WideNode* queryNodes() const { return nodes.empty() ? nullptr : nodes.data(); }
    size_t queryNodeCount() const { return nodes.size(); }

protected:
    std::vector<WideNode> nodes;
    size_t stackEntries = 0;                // a query's stack of waiting children
    bool interleavedBatch = false;          // batches are answered by wide_bvh_batch.inc (see above)

    explicit WideBvhTree(const TreeOptions& options) : SPTree(options) {}
    // Gathers the meshes' triangles and builds, timed (makeTree prints the build lines): a binary
    // BVH with triangleCost as its heuristic's price of a triangle test, collapsed (wide_bvh.h).
    // Like the binary BVH it takes neither the panel's depth limit nor its threshold. kindName
    // names the tree in the error of a leaf stream too long for the child links.
    void gatherAndBuild(PtrList<Mesh>* meshes, const Box& bounds, int width, float triangleCost,
                        const char* kindName);

private:
    // The context's last hit after a batch: the last ray's in the batch that hit, as one-ray
    // queries leave it.
    static void noteLastHit(const RayAnswer* answers, size_t count, QueryContext& context) {
        for (size_t i = count; i-- > 0;) {
            if (!answers[i].hit) continue;
            context.hitDistance = answers[i].distance;
            context.hitTriangle = int32_t(answers[i].triangle);
            return;
        }
    }
    const Kind& kind() const { return static_cast<const Kind&>(*this); }
    void build(float triangleCost, const char* kindName);
};
