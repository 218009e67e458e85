// The figures of one tree's build and render, printed as an aligned table or as CSV.
#pragma once

#include <cstdint>
#include <ostream>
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
    // Wall-clock time of the same spans: the processor times above add up the time of every
    // thread, these are what the user waits.
    double buildWallSeconds = 0;
    double renderWallSeconds = 0;
    int threads = 1;                   // worker threads of the build and the render

    int64_t totalRays() const { return rays.primary + rays.reflection + rays.shadow; }
    double millionRaysPerSecond() const;  // by wall time; 0 when the render took no measurable time
    double testsPerPixel() const;
};

void printTable(std::ostream& out, const std::vector<TreeResult>& results);
void printCsv(std::ostream& out, const std::vector<TreeResult>& results);
