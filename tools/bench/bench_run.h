// Builds the benchmark scene and runs one tree kind through build, render and image output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/scene.h"
#include "bench/bench_options.h"
#include "bench/bench_report.h"

class ProgressLine;

// The images of one render, row 0 = the window's top row.
struct RenderedImages {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> shaded;       // what the window's render paints, 3 bytes per pixel
    std::vector<uint8_t> tests;        // the false-colour grey of each pixel's test count
    std::vector<uint8_t> heat;         // the heat map of the counts with its legend, as the window
    std::vector<uint16_t> counts;      // each pixel's test count, at most 65535
    std::vector<uint16_t> nodeCounts;  // each pixel's node visits, at most 65535
    std::vector<uint8_t> nodesHeat;    // the heat map of the node visits with its legend
};

// The workbench's start-up scene (createScene) with the options' additions, the window size set
// to the image size and the camera after its first tick. Null, with `error` set, when a mesh
// file is missing or broken.
Scene* buildBenchScene(const BenchOptions& options, std::string& error);

// Rebuilds scene.tree as `kind` and measures the build; false, with the one line in `error` and
// no tree, when the build runs out of memory.
bool buildTree(Scene& scene, TreeKind kind, TreeResult& result, std::string& error);

// Traces every pixel through the scene's tree as the window's render does, filling the images
// and the render figures of `result`. Throws MemoryShortfall when the images do not fit.
void renderImages(Scene& scene, RenderedImages& images, TreeResult& result, ProgressLine& progress,
                  const char* progressLabel);

// The bytes of the images of one render of that size.
int64_t renderBytes(int width, int height);

// The parameters a CSV row carries: the scene's mesh files in scene order (the models or the
// bunny, the floor, the dragon), its triangles, and the options' depth, threshold, size and lights.
RunParameters runParameters(const BenchOptions& options, const Scene& scene);
