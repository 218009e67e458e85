// Command-line options of tolvanne-bench and their parser.
#pragma once

#include <string>
#include <vector>

#include "accel/tree_kinds.h"
#include "bench/sweep.h"
#include "bench/workload.h"

#ifndef TOLVANNE_EMBREE
#define TOLVANNE_EMBREE 0
#endif

// A pixel as the PNG files count it: x from the left, y from the top.
struct PixelPosition {
    int x = 0;
    int y = 0;
};

// How the Embree row answers a batch of rays (SPTree::intersectBatch, the render's batches):
// One, a rtcIntersect1 call per ray (the default row, "embree"); Stream, one rtcIntersect1M call
// for the whole batch, marked coherent when every ray of the batch starts at one point (a row's
// primary rays) ("embree-stream"); Packet8, rtcIntersect8 calls of eight rays each
// ("embree-packet8").
enum class EmbreeBatch { One, Stream, Packet8 };

// The row name of each form.
const char* embreeRowName(EmbreeBatch form);

struct BenchOptions {
    int width = 640;                   // image size in pixels (the window size it stands for)
    int height = 640;
    int treeDepth = 20;                // Scene::treeDepth for every build
    int leafSize = 50;                 // Scene::leafSize ("Threshold")
    bool dragon = false;               // add the dragon as the "Dragon" button does
    bool areaLights = false;           // switch every light to an area light
    // --shadow-query=any: shadow rays ask whether anything lies before the light
    // (Renderer::occlusionShadows; Embree's occlusion call for its row) instead of for the
    // nearest hit (nearest, the default, whose counts are the workbench's).
    bool occlusionShadows = false;
    bool csv = false;                  // CSV instead of the aligned table
    bool verbose = false;              // console lines (loading, build times) to stderr
    std::string meshDirectory;         // folder of the mesh files; empty: working directory
    std::string outputDirectory = "."; // folder the PNG files go to
    std::vector<TreeKind> trees;       // in the table's order (oc, bsp, kd, bvh), each at most once
    bool embree = false;               // the reference row, after the trees (needs Embree)
    // --embree-batch: the reference row once for each form given, in order (workloads: the
    // first form's row alone, as they ask one ray at a time).
    std::vector<EmbreeBatch> embreeBatches{EmbreeBatch::One};
    std::vector<std::string> meshes;   // --mesh=FILE, in order: models in the bunny's place
    bool noHeader = false;             // no title line above the rows
    bool report = false;               // write report.html into the output folder
    SweepPlan sweep;                   // --sweep axes and --shard
    std::vector<std::string> reportFrom;  // CSV files to make the report from instead of running
    int threads = 1;                   // worker threads of the builds and renders (--threads);
                                       // the parser sets defaultThreadCount() when not given
    // --workload: the render (the default), or one kind of ray traced as queries alone
    Workload workload = Workload::Render;
    std::vector<Workload> workloads;   // every workload of --workload=A,B,... in order (the first is
                                       // `workload`); empty when not given
    uint64_t seed = 1;                 // --seed: the workload's rays are made from it
    int aoRays = 8;                    // --ao-rays
    float aoDistance = 0;              // --ao-distance; 0: a tenth of the scene box's diagonal
    std::string raysFile;              // --rays: trace the rays of this file instead of making them
    std::string writeRays;             // --write-rays: the traced rays go to this file
    std::string writeHits;             // --write-hits: the first row's answers go to this file
    // --trace-pixel=X,Y, in order: each tree's rays and steps for these pixels go to standard
    // output (instead of the figures), as text or, with --trace-format=json, as JSON.
    std::vector<PixelPosition> tracePixels;
    bool traceJson = false;
    // A run of queries alone rather than the render.
    bool queryRun() const { return workload != Workload::Render || !raysFile.empty() || sweep.sweeps("workload"); }
};

// Whether this build of tolvanne-bench has the Embree reference row.
constexpr bool kEmbreeBuilt = TOLVANNE_EMBREE != 0;

enum class ParseResult { Run, Help, Version, Error };

constexpr int kMaxImageSide = 16384;   // keeps width * height * 3 well inside memory and int

// Parses argv; on Error, message says what was wrong (without the program name).
ParseResult parseBenchOptions(int argc, char** argv, BenchOptions& options, std::string& message);

const char* benchUsage();              // the --help text (its --trees lines name the table's kinds)
const char* treeKindName(TreeKind kind);  // the kind's row's name ("oc"): table rows and PNG names
