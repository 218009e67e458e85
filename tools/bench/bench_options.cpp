// GNU-style long options: "--name=value" or "--name value", "--" ends the options.
#include "bench/bench_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr TreeKind kPanelOrder[] = {TreeKind::Oc, TreeKind::BSP, TreeKind::KD};

enum class IntParse { Ok, NotANumber, TooSmall, TooLarge };

// A whole-string decimal integer in [lo, hi]; no sign games, no trailing text. A number outside
// the range (also one past what a long holds) says on which side it fell.
IntParse parseInt(const std::string& text, int lo, int hi, int& value) {
    if (text.empty() || std::strchr("+-0123456789", text[0]) == nullptr) return IntParse::NotANumber;
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') return IntParse::NotANumber;
    if (errno == ERANGE) return parsed < 0 ? IntParse::TooSmall : IntParse::TooLarge;
    if (errno != 0) return IntParse::NotANumber;
    if (parsed < lo) return IntParse::TooSmall;
    if (parsed > hi) return IntParse::TooLarge;
    value = static_cast<int>(parsed);
    return IntParse::Ok;
}

// The message for a count option that did not parse: out of range, or not a whole number.
std::string countOptionError(const std::string& name, const std::string& value, IntParse result,
                             int lo, int hi) {
    if (result == IntParse::TooLarge) {
        return "option '" + name + "' value '" + value + "' is too large (at most " + std::to_string(hi) + ")";
    }
    const std::string wanted = hi == INT_MAX ? "a whole number of at least " + std::to_string(lo)
                                             : "a whole number from " + std::to_string(lo) + " to " +
                                                   std::to_string(hi);
    return "option '" + name + "' needs " + wanted + ", not '" + value + "'";
}

bool parseTreeName(const std::string& name, TreeKind& kind) {
    for (TreeKind k : kPanelOrder) {
        if (name == treeKindName(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

// Adds the kinds of a comma-separated list to `selected` (indexed in panel order).
bool parseTreeList(const std::string& list, bool selected[3], std::string& message) {
    size_t start = 0;
    while (true) {
        size_t comma = list.find(',', start);
        std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        TreeKind kind;
        if (!parseTreeName(name, kind)) {
            message = "unknown tree kind '" + name + "' in --trees (choose from oc, bsp, kd)";
            return false;
        }
        selected[static_cast<int>(kind)] = true;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

const char* treeKindName(TreeKind kind) {
    switch (kind) {
        case TreeKind::Oc: return "oc";
        case TreeKind::BSP: return "bsp";
        case TreeKind::KD: return "kd";
    }
    return "?";
}

const char* benchUsage() {
    return "Usage: tolvanne-bench [OPTION]...\n"
           "Builds the workbench's start-up scene, then for each acceleration tree builds it,\n"
           "ray traces the image the window's \"Render\" would paint, writes it and its\n"
           "false-colour test-count image as PNG files and prints one row of figures.\n"
           "\n"
           "Scene:\n"
           "  --mesh-dir=DIR      folder holding bunny.txt, plane.txt (and dragon.txt);\n"
           "                      default: the working directory\n"
           "  --mesh=FILE         a model (OBJ, PLY or the text format) in the bunny's place,\n"
           "                      placed as the workbench places its command-line models;\n"
           "                      repeat it for several, side by side\n"
           "  --dragon            add the dragon, as the \"Dragon\" button does\n"
           "  --area-lights       make both lights area lights, as the \"Area\" toggle does\n"
           "  --width=N           image width in pixels (default 640)\n"
           "  --height=N          image height in pixels (default 640)\n"
           "\n"
           "Trees:\n"
           "  --trees=LIST        comma-separated kinds among oc, bsp, kd (default: all);\n"
           "                      they always run in the order oc, bsp, kd\n"
           "  --depth=N           tree depth limit (default 20)\n"
           "  --threshold=N       leaf-size threshold (default 50)\n"
           "\n"
           "Output:\n"
           "  -o, --output-dir=DIR  folder for the PNG files (default: the working directory):\n"
           "                      KIND.png (the render), KIND-tests.png (false colour),\n"
           "                      KIND-heat.png (heat map with legend), KIND-tests16.png\n"
           "                      (each pixel's test count as 16-bit grey)\n"
           "  --csv               print the figures as CSV instead of a table, each row ending\n"
           "                      with the run's parameters (meshes, triangles, depth,\n"
           "                      threshold, size, light kind)\n"
           "  --no-header         CSV without its title line, for joining runs\n"
           "  --verbose           copy the workbench's console lines to standard error\n"
           "  -h, --help          show this help and exit\n"
           "  --version           show the version and exit\n"
           "\n"
           "Progress is shown on standard error when it is a terminal.\n"
           "Exit status: 0 on success, 1 when a mesh, an image file or standard output fails,\n"
           "2 for a bad option.\n";
}

ParseResult parseBenchOptions(int argc, char** argv, BenchOptions& options, std::string& message) {
    bool selected[3] = {false, false, false};
    bool anyTrees = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            if (i + 1 < argc) {
                message = std::string("unexpected argument '") + argv[i + 1] + "'";
                return ParseResult::Error;
            }
            break;
        }
        if (arg == "-h" || arg == "--help") return ParseResult::Help;
        if (arg == "--version") return ParseResult::Version;

        // Split "--name=value"; "-o" is the one short option.
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        if (arg == "-o") {
            name = "--output-dir";
        } else if (arg.rfind("--", 0) == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasValue = true;
            }
        } else {
            message = arg.size() > 1 && arg[0] == '-' ? "unknown option '" + arg + "'"
                                                      : "unexpected argument '" + arg + "'";
            return ParseResult::Error;
        }

        const bool isFlag = name == "--dragon" || name == "--area-lights" || name == "--csv" ||
                            name == "--verbose" || name == "--no-header";
        const bool takesValue = name == "--mesh-dir" || name == "--output-dir" || name == "--trees" ||
                                name == "--width" || name == "--height" || name == "--depth" ||
                                name == "--threshold" || name == "--mesh";
        if (!isFlag && !takesValue) {
            message = "unknown option '" + name + "'";
            return ParseResult::Error;
        }
        if (isFlag) {
            if (hasValue) {
                message = "option '" + name + "' takes no value";
                return ParseResult::Error;
            }
            if (name == "--dragon") options.dragon = true;
            if (name == "--area-lights") options.areaLights = true;
            if (name == "--csv") options.csv = true;
            if (name == "--verbose") options.verbose = true;
            if (name == "--no-header") options.noHeader = true;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                message = "option '" + name + "' needs a value";
                return ParseResult::Error;
            }
            value = argv[++i];
        }

        if (name == "--mesh") {
            if (value.empty()) {
                message = "option '--mesh' needs a file name";
                return ParseResult::Error;
            }
            options.meshes.push_back(value);
        } else if (name == "--mesh-dir" || name == "--output-dir") {
            if (value.empty()) {
                message = "option '" + name + "' needs a folder name";
                return ParseResult::Error;
            }
            (name == "--mesh-dir" ? options.meshDirectory : options.outputDirectory) = value;
        } else if (name == "--trees") {
            if (!parseTreeList(value, selected, message)) return ParseResult::Error;
            anyTrees = true;
        } else {
            // Depth and threshold are bounded above only by the panel's int fields; negative
            // values make no sense for a limit and a count.
            const bool isSide = name == "--width" || name == "--height";
            int& field = name == "--width"  ? options.width
                         : name == "--height" ? options.height
                         : name == "--depth"  ? options.treeDepth
                                              : options.leafSize;
            const int lo = isSide ? 1 : 0;
            const int hi = isSide ? kMaxImageSide : INT_MAX;
            IntParse result = parseInt(value, lo, hi, field);
            if (result != IntParse::Ok) {
                message = countOptionError(name, value, result, lo, hi);
                return ParseResult::Error;
            }
        }
    }

    options.trees.clear();
    for (TreeKind kind : kPanelOrder) {
        if (!anyTrees || selected[static_cast<int>(kind)]) options.trees.push_back(kind);
    }
    return ParseResult::Run;
}
