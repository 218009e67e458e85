// One pixel's rays, kept while tracePixel traces it: trace and shade report each query here.
#include "render/pixel_rays.h"

#include "render/renderer.h"

int PixelTrace::begin(TracedRay::Kind kind, int level, const Ray& ray, TraceContext& context) {
    TracedRay traced;
    traced.kind = kind;
    traced.level = level;
    traced.parent = parent;
    traced.ray = ray;
    rays.push_back(std::move(traced));
    tests_ = context.intersectionTestCount;
    visits_ = context.nodeVisitCount;
    boxes_ = context.boxTestCount;
    context.hitTriangle = -1;
    // The recording points into the list, which grows only between queries.
    context.recording = recordSteps ? &rays.back().recording : nullptr;
    return int(rays.size()) - 1;
}

void PixelTrace::end(int index, bool hit, TraceContext& context) {
    TracedRay& traced = rays[size_t(index)];
    context.recording = nullptr;
    traced.hit = hit;
    // An occlusion query names no triangle: its answer is only whether anything blocks the ray.
    if (hit && context.hitTriangle >= 0) {
        traced.distance = context.hitDistance;
        traced.triangle = context.hitTriangle;
    }
    traced.tests = context.intersectionTestCount - tests_;
    traced.nodeVisits = context.nodeVisitCount - visits_;
    traced.boxTests = context.boxTestCount - boxes_;
}

std::vector<TracedRay> tracePixelRays(const Renderer& renderer, TraceContext& context, int row, int column,
                                      bool recordSteps) {
    PixelTrace trace;
    trace.recordSteps = recordSteps;
    PixelTrace* const before = context.pixelTrace;
    TraversalRecording* const recordingBefore = context.recording;
    context.pixelTrace = &trace;
    tracePixel(renderer, context, row, column);
    context.pixelTrace = before;
    context.recording = recordingBefore;
    return std::move(trace.rays);
}
