// Command-line options of tolvanne-bench and their parser.
#pragma once

#include <string>
#include <vector>

#include "accel/make_tree.h"

struct BenchOptions {
    int width = 640;                   // image size in pixels (the window size it stands for)
    int height = 640;
    int treeDepth = 20;                // Scene::treeDepth for every build
    int leafSize = 50;                 // Scene::leafSize ("Threshold")
    bool dragon = false;               // add the dragon as the "Dragon" button does
    bool areaLights = false;           // switch every light to an area light
    bool csv = false;                  // CSV instead of the aligned table
    bool verbose = false;              // console lines (loading, build times) to stderr
    std::string meshDirectory;         // folder of the mesh files; empty: working directory
    std::string outputDirectory = "."; // folder the PNG files go to
    std::vector<TreeKind> trees;       // in panel order Oc, BSP, kD, each at most once
    std::vector<std::string> meshes;   // --mesh=FILE, in order: models in the bunny's place
    bool noHeader = false;             // CSV rows without the title line
};

enum class ParseResult { Run, Help, Version, Error };

constexpr int kMaxImageSide = 16384;   // keeps width * height * 3 well inside memory and int

// Parses argv; on Error, message says what was wrong (without the program name).
ParseResult parseBenchOptions(int argc, char** argv, BenchOptions& options, std::string& message);

const char* benchUsage();              // the --help text
const char* treeKindName(TreeKind kind);  // "oc", "bsp", "kd": table rows and PNG names
