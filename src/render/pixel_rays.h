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

// The pixel's rays in the order the render casts them, with the counts its render counted:
// their tests summed equal tracePixel's tests for the pixel, their node visits its node visits.
// With recordSteps, each ray's traversal is recorded too. Same code path as the render.
std::vector<TracedRay> tracePixelRays(const Renderer& renderer, TraceContext& context, int row, int column,
                                      bool recordSteps);
