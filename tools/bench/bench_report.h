// The figures of one tree's build and render, printed as an aligned table or as CSV.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "accel/sp_tree.h"
#include "render/renderer.h"

struct TreeResult {
    const char* kind = "";             // "oc", "bsp", "kd"
    double buildSeconds = 0;           // processor time of the build
    TreeStats stats;
    double renderSeconds = 0;          // processor time of the pixel loop
    RayCounts rays;
    int64_t pixels = 0;
    int64_t totalTests = 0;            // ray-triangle tests of all pixels

    int64_t totalRays() const { return rays.primary + rays.reflection + rays.shadow; }
    double millionRaysPerSecond() const;  // 0 when the render took no measurable time
    double testsPerPixel() const;
};

void printTable(std::ostream& out, const std::vector<TreeResult>& results);
// What a CSV row says of its run, after the figures: the scene's meshes (file names without
// folders, ';'-separated), its triangles, the trees' depth and threshold, the image size
// ("WIDTHxHEIGHT") and the light kind ("point" or "area").
struct RunParameters {
    std::string meshes;
    int64_t triangles = 0;
    int depth = 0;
    int threshold = 0;
    int width = 0;
    int height = 0;
    bool areaLights = false;
};

// The figures' columns, then the parameters' columns; header false leaves the title line out.
void printCsv(std::ostream& out, const std::vector<TreeResult>& results, const RunParameters& parameters,
              bool header = true);
