// The figures of one tree's build and render, printed as an aligned table or as CSV.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "accel/sp_tree.h"
#include "render/renderer.h"

struct TreeResult {
    const char* kind = "";             // "oc", "bsp", "kd", "bvh", "embree"
    double buildSeconds = 0;           // processor time of the build
    TreeStats stats;
    double renderSeconds = 0;          // processor time of the pixel loop
    RayCounts rays;
    int64_t pixels = 0;
    int64_t totalTests = 0;            // ray-triangle tests of all pixels
    bool hasShape = true;              // nodes, leaves, depth and triangles per leaf are known
    bool hasTests = true;              // the test counts are known
    int64_t pixelsDifferingFromKd = -1;  // pixels of the render unlike the kD-tree's; -1: no kd row
    // Wall-clock time of the same spans: the processor times above add up the time of every
    // thread, these are what the user waits.
    double buildWallSeconds = 0;
    double renderWallSeconds = 0;
    int threads = 1;                   // worker threads of the build and the render
    int64_t totalNodeVisits = 0;       // nodes entered by the queries of all pixels
    int64_t totalBoxTests = 0;         // ray/box tests of all pixels
    double sahCost = 0;                // the tree's surface-area cost (SahCost), with hasShape
    double endPointOverlap = -1;       // the BVH's end-point overlap (BVH::endPointOverlap); -1: none

    // Per kind of ray (rays.primaryWork, ...): what one ray of the kind cost on average.
    static double perRay(int64_t total, int64_t rays) { return rays > 0 ? double(total) / double(rays) : 0.0; }

    int64_t totalRays() const { return rays.primary + rays.reflection + rays.shadow; }
    double millionRaysPerSecond() const;  // by wall time; 0 when the render took no measurable time
    double testsPerPixel() const;
    double nodeVisitsPerPixel() const;
    double boxTestsPerPixel() const;
};

// Pixels (three bytes each) that differ between two images of the same size.
int64_t differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

void printTable(std::ostream& out, const std::vector<TreeResult>& results);
// The column titles of the table or of the CSV, and one result's cells (the CSV keeps more digits).
std::vector<std::string> resultTitles(bool forCsv);
std::vector<std::string> resultCells(const TreeResult& result, bool forCsv);
// What a plain run's CSV row says of its run, after the figures: the scene's meshes (file names
// without folders, ';'-separated), its triangles, the trees' depth and threshold, the image size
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

// The titles of those parameters' columns in a plain run's CSV.
std::vector<std::string> runParameterTitles();

// The figures' columns, then the parameters' columns; header false leaves the title line out.
void printCsv(std::ostream& out, const std::vector<TreeResult>& results, const RunParameters& parameters,
              bool header = true);
