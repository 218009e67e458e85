// --trace-pixel: a pixel's rays through the current tree, each with the steps of its traversal,
// as text or JSON (docs/bench.md gives both).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "render/pixel_rays.h"

struct Scene;

// The pixel's rays as the render traces them through the scene's tree (its renderer set up for
// the image, as after a render), steps recorded.
std::vector<TracedRay> tracePixelOfScene(Scene& scene, PixelPosition pixel);

// One tree's traced pixel as text: a line per ray, then a line per step.
std::string pixelTraceText(const char* tree, PixelPosition pixel, const std::vector<TracedRay>& rays);
// The same as one JSON object: "tree", "pixel", "rays".
std::string pixelTraceJson(const char* tree, PixelPosition pixel, const std::vector<TracedRay>& rays);
