// One pixel's rays as the render traces them: the primary ray, the shadow rays of each hit and
// the mirror rays, each with its answer, its query's counts and (when asked) the steps of its
// traversal. The ray inspector draws and replays them; tolvanne-bench --trace-pixel prints them.
#pragma once

#include <cstdint>
#include <vector>

#include "accel/ray.h"
#include "accel/traversal_record.h"

struct Renderer;
struct TraceContext;

struct TracedRay {
    enum class Kind { Primary, Shadow, Mirror };
    Kind kind = Kind::Primary;
    int level = 0;                 // reflection level: 0 for the primary ray and its shadow rays
    int parent = -1;               // the ray (index in the pixel's list) whose hit cast this one
    int light = -1;                // a shadow ray's light sample
    Ray ray;
    Vec3 lightPosition;            // a shadow ray's target: its light sample's position
    bool hit = false;              // the query's answer
    float distance = 0;            // along the ray, in multiples of its direction, when hit
    int32_t triangle = -1;         // the tree's number of the triangle hit
    bool lightReached = false;     // a shadow ray: nothing blocks it before the light
    int32_t tests = 0;             // the query's ray-triangle tests, node visits and box tests
    int32_t nodeVisits = 0;
    int32_t boxTests = 0;
    TraversalRecording recording;  // the query's steps, when recorded
};

// The rays trace and shade cast while a TraceContext's pixelTrace is set: each query's ray is
// begun before it is asked (its steps then go to its recording when recordSteps is set) and
// finished with its answer after. parent is the ray whose hit the next rays leave from.
struct PixelTrace {
    std::vector<TracedRay> rays;
    bool recordSteps = false;
    int parent = -1;
    // Appends the ray about to be queried and returns its index; the context's counters and
    // hit triangle are noted, and its recording pointed at the ray's when steps are kept.
    int begin(TracedRay::Kind kind, int level, const Ray& ray, TraceContext& context);
    // The query's answer (a shadow ray's lightReached is set by its caller) and what it counted.
    void end(int index, bool hit, TraceContext& context);

private:
    int32_t tests_ = 0, visits_ = 0, boxes_ = 0;
};

// The pixel's rays in the order the render casts them, with the counts its render counted:
// their tests summed equal tracePixel's tests for the pixel, their node visits its node visits.
// With recordSteps, each ray's traversal is recorded too. Same code path as the render.
std::vector<TracedRay> tracePixelRays(const Renderer& renderer, TraceContext& context, int row, int column,
                                      bool recordSteps);
