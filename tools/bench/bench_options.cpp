// GNU-style long options: "--name=value" or "--name value", "--" ends the options.
#include "bench/bench_options.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/worker_threads.h"

namespace {

// Turns the command line of the bench tool into a BenchOptions, or into a message saying why it
// can't. A single loop reads the arguments one by one, checks each value on its own and stores it.
// Rules that tie options to each other are tested only after the loop, because options may come in
// any order. Number and list helpers report failure through their result, and the parser turns
// that into an error. The help text is partly built from the same table of tree kinds that the
// parser checks names against, so the two agree.
enum class IntParse { Ok, NotANumber, TooSmall, TooLarge };

// A whole-string decimal integer in [lo, hi]; no sign games, no trailing text. A number outside
// the range (also one past what a long holds) says on which side it fell.
IntParse parseInt(const std::string& text, int lo, int hi, int& value) {
    // strtol would skip leading blanks, so " 5" would pass without this look at the first
    // character. A sign is let through here, so that "-3" can be reported as too small rather than
    // as no number; a lone "-" fails below, where strtol consumes nothing.
    if (text.empty() || std::strchr("+-0123456789", text[0]) == nullptr) return IntParse::NotANumber;
    // strtol sets errno on overflow but never resets it, so a value left by an earlier call would
    // be mistaken for a failure of this one.
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    // Trailing text is tested before the range, so a number far too long followed by letters
    // counts as no number, not as too large.
    if (end == text.c_str() || *end != '\0') return IntParse::NotANumber;
    // On overflow strtol returns the largest or smallest long, so the sign of the result still
    // tells on which side the number fell.
    if (errno == ERANGE) return parsed < 0 ? IntParse::TooSmall : IntParse::TooLarge;
    if (errno != 0) return IntParse::NotANumber;
    if (parsed < lo) return IntParse::TooSmall;
    if (parsed > hi) return IntParse::TooLarge;
    // The output is written only on success. Callers pass a field of the options directly and rely
    // on it keeping its former value otherwise.
    value = static_cast<int>(parsed);
    return IntParse::Ok;
}

// The message for a count option that did not parse: out of range, or not a whole number.
std::string countOptionError(const std::string& name, const std::string& value, IntParse result,
                             int lo, int hi) {
    // Only the upper side has its own wording: --ao-rays=2000 gives "value '2000' is too large (at
    // most 1024)". Too small and not a number share the message below, which states the accepted
    // range.
    if (result == IntParse::TooLarge) {
        return "option '" + name + "' value '" + value + "' is too large (at most " + std::to_string(hi) + ")";
    }
    // An upper limit of INT_MAX means the option has no limit of its own, so the text names only
    // the lower one: --depth=-1 gives "needs a whole number of at least 0, not '-1'".
    const std::string wanted = hi == INT_MAX ? "a whole number of at least " + std::to_string(lo)
                                             : "a whole number from " + std::to_string(lo) + " to " +
                                                   std::to_string(hi);
    return "option '" + name + "' needs " + wanted + ", not '" + value + "'";
}

// The table's command-line names in its order: "oc, bsp, kd, bvh".
std::string treeNameList() {
    std::string list;
    for (const TreeKindRow& row : treeKinds()) list += (list.empty() ? "" : ", ") + std::string(row.name);
    return list;
}

// Adds the kinds of a comma-separated list to `selected` (indexed by kind, the table's order),
// and the reference row to `embree`.
bool parseTreeList(const std::string& list, std::vector<bool>& selected, bool& embree, std::string& message) {
    // Walks the list item by item: for "oc,bsp" the first comma is at 2, so the item is "oc" and
    // the next starts at 3; no further comma makes "bsp" the last. Naming a kind twice changes
    // nothing, since it only sets the same flag again. On failure the flags of earlier items stay
    // set, so the caller must give up on the result.
    size_t start = 0;
    while (true) {
        size_t comma = list.find(',', start);
        std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const TreeKindRow* row = findTreeKind(name);
        // The reference row is tested before the null check, so "embree" does not depend on having
        // a row in the table and is never reported as an unknown kind.
        if (name == "embree") {
            if (!kEmbreeBuilt) {
                message = "--trees=embree: this tolvanne-bench was built without Embree (install libembree-dev and rebuild)";
                return false;
            }
            embree = true;
        } else if (row == nullptr) {
            message = "unknown tree kind '" + name + "' in --trees (choose from " + treeNameList() + ", embree)";
            return false;
        } else {
            // The kind's value serves as the index, so the caller must size the vector to the
            // whole table and the kinds must number its rows from 0.
            selected[static_cast<size_t>(row->kind)] = true;
        }
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// The help text around the --trees lines, which benchUsage makes from the table of kinds.
const char* const kUsageHead =
           "Usage: tolvanne-bench [OPTION]...\n"
           "Builds the workbench's start-up scene, then for each acceleration tree builds it,\n"
           "ray traces the image the window's \"Render\" would paint, writes it and its\n"
           "false-colour test-count image as PNG files and prints one row of figures.\n"
           "\n"
           "Scene:\n"
           "  --mesh-dir=DIR      folder holding bunny.txt, plane.txt (and dragon.txt);\n"
           "                      default: the working directory\n"
           "  --mesh=FILE         a model (OBJ, PLY, glTF, STL, OFF, Collada, 3DS, ... or the\n"
           "                      text format) in the bunny's place,\n"
           "                      placed as the workbench places its command-line models;\n"
           "                      repeat it for several, side by side\n"
           "  --dragon            add the dragon, as the \"Dragon\" button does\n"
           "  --area-lights       make both lights area lights, as the \"Area\" toggle does\n"
           "  --width=N           image width in pixels (default 640)\n"
           "  --height=N          image height in pixels (default 640)\n"
           "\n"
           "Trees:\n";
// Starts in the middle of a sentence: it continues the line ending in "embree" that benchUsage
// writes last. Changing the wording or the indent of either piece means changing the other.
const char* const kUsageTail =
           "                      adds a reference row traced by Embree, last (not in the\n"
           "                      default; only where tolvanne-bench was built with Embree)\n"
           "  --depth=N           tree depth limit (default 20)\n"
           "  --threshold=N       leaf-size threshold (default 50)\n"
           "  --shadow-query=Q    nearest (default): shadow rays ask for the nearest hit, as\n"
           "                      the workbench's do; any: they ask only whether anything\n"
           "                      lies before the light (an occlusion query, stopping at\n"
           "                      the first such hit; Embree's occlusion call for its row):\n"
           "                      the same images, fewer tests\n"
           "  --embree-batch=LIST  how the embree row answers the render's batches of rays,\n"
           "                      one row per comma-separated form: one (the default: a\n"
           "                      rtcIntersect1 call per ray, row \"embree\"), stream (one\n"
           "                      rtcIntersect1M call per batch, coherent where the batch's\n"
           "                      rays share their origin, row \"embree-stream\"), packet8\n"
           "                      (rtcIntersect8 calls, row \"embree-packet8\")\n"
           "\n"
           "Threads:\n"
           "  --threads=N         worker threads for the tree builds and the renders, 1 to 1024\n"
           "                      (default: one per processor core); the images and counts\n"
           "                      are the same for every N\n"
           "\n"
           "Output:\n"
           "  -o, --output-dir=DIR  folder for the PNG files (default: the working directory):\n"
           "                      KIND.png (the render), KIND-tests.png (false colour),\n"
           "                      KIND-heat.png (heat map with legend), KIND-tests16.png\n"
           "                      (each pixel's test count as 16-bit grey), KIND-nodes16.png\n"
           "                      and KIND-nodes-heat.png (the same of its node visits);\n"
           "                      an embree row writes its ROW.png only (embree.png)\n"
           "  --csv               print the figures as CSV instead of a table; without\n"
           "                      --sweep or --shard each row ends with the run's parameters\n"
           "                      (meshes, triangles, depth, threshold, size, light kind)\n"
           "  --no-header         leave out the title line of the table or CSV (for joining runs)\n"
           "  --report            also write report.html into the output folder: the\n"
           "                      parameters, images, heat maps, charts and the table\n"
           "                      (and each tree's steps for the pixels of --trace-pixel)\n"
           "  --trace-pixel=X,Y   print the rays of that pixel (X from the left, Y from the\n"
           "                      top, as in the PNG files) and each ray's steps through\n"
           "                      each tree, instead of the figures; repeat it for more\n"
           "  --trace-format=F    text (the default) or json (docs/bench.md gives both)\n"
           "\n"
           "Workloads (rays traced as nearest-hit queries alone, no shading, no images):\n"
           "  --workload=NAME[,NAME]...  render (the default: the window's render, as above),\n"
           "                      primary (a ray per pixel from the camera), shadow (from\n"
           "                      each primary hit, a ray to each light sample, ending\n"
           "                      there), ao (from each primary hit, --ao-rays rays over\n"
           "                      the hemisphere about the normal, cosine-distributed,\n"
           "                      --ao-distance long) or diffuse (from each primary hit, one\n"
           "                      cosine-distributed bounce of unlimited length); several\n"
           "                      of the last four, comma-separated, run one after another\n"
           "                      over each tree, and --report then writes report.html\n"
           "                      with their rays per second side by side\n"
           "  --seed=N            the seed the ao and diffuse rays are made from (default 1);\n"
           "                      the same seed gives the same rays on every machine\n"
           "  --ao-rays=N         ambient-occlusion rays per primary hit, 1 to 1024\n"
           "                      (default 8)\n"
           "  --ao-distance=D     their length (default: a tenth of the scene box's diagonal)\n"
           "  --rays=FILE         trace the rays of a ray file instead of making them\n"
           "  --write-rays=FILE   write the workload's rays as a ray file\n"
           "  --write-hits=FILE   write the first row's answers as a hit file\n"
           "                      (docs/bench.md gives both formats)\n"
           "\n"
           "Sweeps:\n"
           "  --sweep=PARAM:V1,V2,...  run every value of PARAM (at most two --sweep\n"
           "                      options: every combination, the first outermost);\n"
           "                      PARAM is depth, threshold, size (N or WxH), dragon,\n"
           "                      area-lights (yes or no) or workload (primary, shadow,\n"
           "                      ao, diffuse: a workload of queries per value); rows\n"
           "                      then end with the combination's number and parameters,\n"
           "                      and each combination's images go to a folder of their own\n"
           "  --shard=K/N         run only combinations i with i % N == K - 1\n"
           "  --report-from=CSV [CSV]...  make report.html from the rows of earlier runs'\n"
           "                      CSV output (joined shards, of the render or of\n"
           "                      workloads) instead of running\n"
           "  --verbose           copy the workbench's console lines to standard error\n"
           "  -h, --help          show this help and exit\n"
           "  --version           show the version and exit\n"
           "\n"
           "Progress is shown on standard error when it is a terminal.\n"
           "Exit status: 0 on success, 1 when a mesh, an image, the report, a CSV file read\n"
           "by --report-from or standard output fails,\n"
           "2 for a bad option.\n";

// Words wrapped into help lines of at most kHelpWidth columns, each after the option column's
// indent (the first one after the option's name where firstAfterOption); '~' joins two words.
void appendHelpLines(std::string& text, const std::string& words, bool firstAfterOption) {
    // Must equal the width of the option column in the fixed help text, and the length of the "
    // --trees=LIST" prefix with its padding, because the column count below starts from it without
    // measuring the text.
    constexpr size_t kIndent = 22;
    constexpr size_t kHelpWidth = 82;
    if (!firstAfterOption) text.append(kIndent, ' ');
    size_t column = kIndent;
    size_t start = 0;
    bool lineEmpty = true;
    while (start < words.size()) {
        size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        std::string word = words.substr(start, end - start);
        std::replace(word.begin(), word.end(), '~', ' ');   // a space that does not break
        // The 1 is the space before the word. With the four built-in kinds the first help line
        // stands at column 66 before "(default: all);", which has 15 characters: 66 + 1 + 15 = 82
        // still fits, and one character more would wrap. A word too long for any line is not
        // wrapped again on an empty line, so the loop cannot add blank lines for it.
        if (!lineEmpty && column + 1 + word.size() > kHelpWidth) {
            text += "\n";
            text.append(kIndent, ' ');
            column = kIndent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        lineEmpty = false;
        start = end + 1;
    }
    text += "\n";
}

}  // namespace

// Takes the name from the same table column that treeNameList prints, so the names shown for kinds
// match those the help offers.
const char* treeKindName(TreeKind kind) { return treeKindRow(kind).name; }

const char* benchUsage() {
    // The --trees lines name the table's kinds; with the four built-in ones they read:
    //   comma-separated kinds among oc, bsp, kd, bvh (default: all);
    //   they always run in the order oc, bsp, kd, bvh; "embree"
    const std::string names = treeNameList();
    // Padded to exactly 22 characters, the indent that appendHelpLines assumes has been written
    // already when its last argument is true.
    std::string trees = "  --trees=LIST        ";
    appendHelpLines(trees, "comma-separated kinds among " + names + " (default:~all);", true);
    appendHelpLines(trees, "they always run in the order " + names + "; \"embree\"", false);
    // Static so that the returned pointer outlives the call. The next call assigns the string
    // anew, so a caller should not keep the pointer across calls.
    static std::string text;
    text = std::string(kUsageHead) + trees + kUsageTail;
    return text.c_str();
}

// Fields whose option is absent keep what the caller put in, apart from the sweep, the thread
// count, the trees and the embree flag, which are set here. When a single-valued option is
// repeated the last one wins, while meshes, traced pixels, sweep axes and report files add up.
// After an Error the message is the thing to use: options read before the bad one have already
// been stored.
ParseResult parseBenchOptions(int argc, char** argv, BenchOptions& options, std::string& message) {
    std::vector<bool> selected(treeKinds().size(), false);
    bool embreeSelected = false;
    bool anyTrees = false;
    bool workloadGiven = false;
    // Holds a string literal, not a pointer into the loop's name string, because it is read after
    // the loop when that string is gone. If several such options are given, the last one is named
    // in the message.
    const char* queryOptionGiven = nullptr;   // an option that only a workload of queries takes
    bool traceFormatGiven = false;
    options.sweep = SweepPlan();
    options.threads = defaultThreadCount();

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The tool has no plain arguments of its own, so the marker is accepted only as the last
        // argument; whatever follows it, even something that looks like an option, is an error.
        if (arg == "--") {
            if (i + 1 < argc) {
                message = std::string("unexpected argument '") + argv[i + 1] + "'";
                return ParseResult::Error;
            }
            break;
        }
        // Returns at once, so nothing after it is checked and neither are the rules that tie
        // options together. A bad option standing before it is still reported first.
        if (arg == "-h" || arg == "--help") return ParseResult::Help;
        if (arg == "--version") return ParseResult::Version;

        // Split "--name=value"; "-o" is the one short option.
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        // Mapped to the long name so that one branch serves both. It has no attached form: "-oDIR"
        // does not equal "-o" and ends as an unknown option.
        if (arg == "-o") {
            name = "--output-dir";
        } else if (arg.rfind("--", 0) == 0) {
            // Splits at the first equals sign only, so "--mesh=a=b.obj" gives the value "a=b.obj".
            // With "--mesh=" the value is present but empty, which keeps the next argument from
            // being taken in its place and leaves the branch of the option to judge the empty
            // text.
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasValue = true;
            }
        } else if (!options.reportFrom.empty() && !arg.empty() && arg[0] != '-') {
            // After --report-from, plain arguments are more CSV files (a shell pattern's matches).
            options.reportFrom.push_back(arg);
            continue;
        } else {
            // A lone "-" is too short to count as an option and is called an unexpected argument.
            // So is a CSV name that comes before --report-from, since plain arguments are accepted
            // only once that option has been seen.
            message = arg.size() > 1 && arg[0] == '-' ? "unknown option '" + arg + "'"
                                                      : "unexpected argument '" + arg + "'";
            return ParseResult::Error;
        }

        // A new option has to be entered in one of these two lists and also handled below. A name
        // listed as taking a value but given no branch would reach the last else, where each name
        // not picked out is stored as the leaf-size threshold.
        const bool isFlag = name == "--dragon" || name == "--area-lights" || name == "--csv" ||
                            name == "--verbose" || name == "--no-header" || name == "--report";
        const bool takesValue = name == "--mesh-dir" || name == "--output-dir" || name == "--trees" ||
                                name == "--width" || name == "--height" || name == "--depth" ||
                                name == "--threshold" || name == "--sweep" || name == "--shard" ||
                                name == "--report-from" || name == "--threads" || name == "--mesh" ||
                                name == "--shadow-query" || name == "--workload" || name == "--seed" ||
                                name == "--ao-rays" || name == "--ao-distance" || name == "--rays" ||
                                name == "--write-rays" || name == "--write-hits" || name == "--trace-pixel" ||
                                name == "--trace-format" || name == "--embree-batch";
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
            if (name == "--report") options.report = true;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                message = "option '" + name + "' needs a value";
                return ParseResult::Error;
            }
            // The next argument is taken whatever it looks like, so "--output-dir --csv" names a
            // folder "--csv". Advancing i keeps the loop from reading it again as an option.
            value = argv[++i];
        }

        if (name == "--trace-pixel") {
            // X,Y: two whole numbers; whether they lie in the image is checked once its size is known.
            const size_t comma = value.find(',');
            PixelPosition pixel;
            // For "12,34" the comma is at 2, and "12" and "34" are parsed apart. "1,2,3" fails
            // because the second part, "2,3", has trailing text. The bound is the last index of
            // the largest image allowed, since indices start at 0.
            if (comma == std::string::npos ||
                parseInt(value.substr(0, comma), 0, kMaxImageSide - 1, pixel.x) != IntParse::Ok ||
                parseInt(value.substr(comma + 1), 0, kMaxImageSide - 1, pixel.y) != IntParse::Ok) {
                message = "--trace-pixel takes X,Y, two whole numbers (x from the left, y from the top), not '" +
                          value + "'";
                return ParseResult::Error;
            }
            options.tracePixels.push_back(pixel);
        } else if (name == "--trace-format") {
            if (value != "text" && value != "json") {
                message = "--trace-format takes text or json, not '" + value + "'";
                return ParseResult::Error;
            }
            options.traceJson = value == "json";
            traceFormatGiven = true;
        } else if (name == "--workload") {
            // A repeated --workload replaces the earlier list instead of adding to it, so the
            // check for duplicates concerns a single option only.
            options.workloads.clear();
            size_t start = 0;
            while (true) {
                const size_t comma = value.find(',', start);
                const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                Workload workload;
                if (!parseWorkload(item, workload)) {
                    message = "unknown workload '" + item + "' (choose from render, primary, shadow, ao, diffuse)";
                    return ParseResult::Error;
                }
                if (std::find(options.workloads.begin(), options.workloads.end(), workload) != options.workloads.end()) {
                    message = "workload '" + item + "' is given twice in --workload";
                    return ParseResult::Error;
                }
                options.workloads.push_back(workload);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            // Tested after the whole list is read, so render is refused beside others wherever it
            // stands, while a list of render alone passes.
            if (options.workloads.size() > 1 &&
                std::find(options.workloads.begin(), options.workloads.end(), Workload::Render) != options.workloads.end()) {
                message = "--workload: render is a run of its own; list only primary, shadow, ao and diffuse together";
                return ParseResult::Error;
            }
            // The list cannot be empty here: each pass of the loop either adds a workload or
            // returns an error. The single field repeats the first entry, so both must be kept in
            // step.
            options.workload = options.workloads.front();
            workloadGiven = true;
        } else if (name == "--seed") {
            errno = 0;
            char* end = nullptr;
            const unsigned long long parsed = std::strtoull(value.c_str(), &end, 10);
            // strtoull skips blanks and accepts a minus sign, turning "-1" into
            // 18446744073709551615, so the first character must be a digit. The cast is needed
            // because isdigit is undefined for negative char values. A nonzero errno catches
            // numbers beyond 64 bits.
            if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) || *end != '\0' || errno != 0) {
                message = "option '--seed' needs a whole number from 0 to 18446744073709551615, not '" + value + "'";
                return ParseResult::Error;
            }
            options.seed = parsed;
            queryOptionGiven = "--seed";
        } else if (name == "--ao-rays") {
            IntParse result = parseInt(value, 1, 1024, options.aoRays);
            if (result != IntParse::Ok) {
                message = countOptionError(name, value, result, 1, 1024);
                return ParseResult::Error;
            }
            queryOptionGiven = "--ao-rays";
        } else if (name == "--ao-distance") {
            char* end = nullptr;
            const float parsed = std::strtof(value.c_str(), &end);
            // Written as a negated comparison so that "nan" is refused too: every comparison with
            // NaN is false, and a test for parsed <= 0 would let it pass. The finite test stops
            // "inf" and numbers that overflow a float, such as 1e50.
            if (value.empty() || *end != '\0' || !(parsed > 0) || !std::isfinite(parsed)) {
                message = "option '--ao-distance' needs a positive number, not '" + value + "'";
                return ParseResult::Error;
            }
            options.aoDistance = parsed;
            queryOptionGiven = "--ao-distance";
        } else if (name == "--rays" || name == "--write-rays" || name == "--write-hits") {
            if (value.empty()) {
                message = "option '" + name + "' needs a file name";
                return ParseResult::Error;
            }
            (name == "--rays" ? options.raysFile : name == "--write-rays" ? options.writeRays : options.writeHits) = value;
            // Not recorded for --rays, because a ray file is itself one of the ways to ask for a
            // run of queries; the other two need such a run and are checked for it after the loop.
            if (name != "--rays") queryOptionGiven = name == "--write-rays" ? "--write-rays" : "--write-hits";
        } else if (name == "--mesh") {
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
        } else if (name == "--sweep") {
            SweepAxis axis;
            if (!parseSweepAxis(value, axis, message)) return ParseResult::Error;
            // Two axes are the same when they point to the same parameter entry, whatever their
            // values. This runs before the limit of two, so a third --sweep that repeats a
            // parameter is reported as a repeat.
            for (const SweepAxis& other : options.sweep.axes) {
                if (other.parameter == axis.parameter) {
                    message = std::string("--sweep parameter '") + axis.parameter->name + "' is given twice";
                    return ParseResult::Error;
                }
            }
            if (options.sweep.axes.size() == 2) {
                message = "at most two --sweep options";
                return ParseResult::Error;
            }
            options.sweep.axes.push_back(axis);
        } else if (name == "--shard") {
            if (!parseShard(value, options.sweep.shardIndex, options.sweep.shardCount, message)) {
                return ParseResult::Error;
            }
            // A flag of its own, so that the checks below see that a shard was asked for even if
            // it is 1/1, which leaves out no combination.
            options.sweep.sharded = true;
        } else if (name == "--report-from") {
            if (value.empty()) {
                message = "option '--report-from' needs a file name";
                return ParseResult::Error;
            }
            options.reportFrom.push_back(value);
        } else if (name == "--shadow-query") {
            if (value != "nearest" && value != "any") {
                message = "--shadow-query takes nearest or any, not '" + value + "'";
                return ParseResult::Error;
            }
            options.occlusionShadows = value == "any";
        } else if (name == "--embree-batch") {
            // As with --workload, a repeated option starts the list afresh, dropping what the
            // caller or an earlier option had put there.
            options.embreeBatches.clear();
            size_t start = 0;
            while (true) {
                const size_t comma = value.find(',', start);
                const std::string form = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                EmbreeBatch chosen;
                if (form == "one") chosen = EmbreeBatch::One;
                else if (form == "stream") chosen = EmbreeBatch::Stream;
                else if (form == "packet8") chosen = EmbreeBatch::Packet8;
                else {
                    message = "--embree-batch takes one, stream or packet8 (comma-separated), not '" + form + "'";
                    return ParseResult::Error;
                }
                std::vector<EmbreeBatch>& forms = options.embreeBatches;
                // Repeats are dropped silently, unlike in --workload: "one,stream,one" gives two
                // forms, in the order of their first mention.
                if (std::find(forms.begin(), forms.end(), chosen) == forms.end()) forms.push_back(chosen);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (name == "--trees") {
            // The flags are never cleared between options, so "--trees=oc --trees=bvh" selects
            // both kinds.
            if (!parseTreeList(value, selected, embreeSelected, message)) return ParseResult::Error;
            anyTrees = true;
        } else {
            // Depth and threshold are bounded above only by the panel's int fields; negative
            // values make no sense for a limit and a count.
            // Threads: at least one, and not so many that starting them is surely a mistake.
            const bool isSide = name == "--width" || name == "--height";
            const bool isThreads = name == "--threads";
            // Binds to the field the option sets, so one parse and one error message serve all
            // five. The last case takes whatever name is left, which is --threshold as long as the
            // other names have their own branches.
            int& field = name == "--width"  ? options.width
                         : name == "--height" ? options.height
                         : name == "--depth"  ? options.treeDepth
                         : isThreads          ? options.threads
                                              : options.leafSize;
            // An image needs at least one pixel a side and a run at least one thread, while depth
            // and threshold may be 0. So --width=0 is refused and --depth=0 is accepted.
            const int lo = isSide || isThreads ? 1 : 0;
            const int hi = isSide ? kMaxImageSide : isThreads ? WorkerThreads::kMaxThreads : INT_MAX;
            IntParse result = parseInt(value, lo, hi, field);
            if (result != IntParse::Ok) {
                message = countOptionError(name, value, result, lo, hi);
                return ParseResult::Error;
            }
        }
    }

    if (!options.raysFile.empty() && workloadGiven) {
        message = "--rays traces the rays of a file; it takes no --workload";
        return ParseResult::Error;
    }
    // Seed, ambient-occlusion and write options have an effect only when rays are traced as
    // queries, so in a render they are refused rather than ignored. This waits until after the
    // loop because --seed may come before its --workload.
    if (!options.queryRun() && queryOptionGiven != nullptr) {
        message = std::string(queryOptionGiven) + " belongs to a workload of queries: add --workload=primary, shadow, ao or diffuse, or --rays=FILE";
        return ParseResult::Error;
    }
    // A shard counts as a sweep here even without any axis, so the checks that use this refuse
    // --shard alone as well.
    const bool swept = !options.sweep.axes.empty() || options.sweep.sharded;
    if (workloadGiven && options.sweep.sweeps("workload")) {
        message = "the workloads are given in --workload or in --sweep=workload:..., not in both";
        return ParseResult::Error;
    }
    if (!options.raysFile.empty() && swept) {
        message = "--rays traces the rays of one file; it takes no --sweep or --shard";
        return ParseResult::Error;
    }
    if (options.queryRun() && !options.reportFrom.empty()) {
        message = "--report-from makes a report from earlier runs' rows; it takes no --workload or --rays";
        return ParseResult::Error;
    }
    // Each of these options names one file, while several workloads or a sweep would make several
    // sets of rays and answers for it.
    if ((options.workloads.size() > 1 || swept) && (!options.writeRays.empty() || !options.writeHits.empty())) {
        message = "--write-rays and --write-hits take a single workload, without --sweep or --shard";
        return ParseResult::Error;
    }
    // Needs the separate flag, because an explicit "--trace-format=text" may leave the stored
    // value just as it was and could not be told from the option being absent.
    if (traceFormatGiven && options.tracePixels.empty()) {
        message = "--trace-format says how --trace-pixel writes its pixels: give --trace-pixel=X,Y too";
        return ParseResult::Error;
    }
    if (!options.tracePixels.empty()) {
        if (options.queryRun() || !options.sweep.axes.empty() || options.sweep.sharded || !options.reportFrom.empty()) {
            message = "--trace-pixel traces pixels of the render: it takes no --workload, --rays, --sweep, --shard or --report-from";
            return ParseResult::Error;
        }
        for (const PixelPosition& pixel : options.tracePixels) {
            // Valid indices end one below the size: with a width of 640, x may be 0 to 639 and 640
            // is refused. The lower bound was enforced when the value was parsed. The test has to
            // wait until here because --width or --height may follow --trace-pixel.
            if (pixel.x >= options.width || pixel.y >= options.height) {
                message = "--trace-pixel=" + std::to_string(pixel.x) + "," + std::to_string(pixel.y) +
                          ": the pixel lies outside the " + std::to_string(options.width) + "x" +
                          std::to_string(options.height) + " image";
                return ParseResult::Error;
            }
        }
    }
    // The same pair is refused above only when pixels are traced; this covers the report without
    // them.
    if (!options.reportFrom.empty() && (!options.sweep.axes.empty() || options.sweep.sharded)) {
        message = "--report-from makes a report from earlier runs; it takes no --sweep or --shard";
        return ParseResult::Error;
    }

    // The default: every tree kind, without the reference row. Only "embree": that row alone.
    options.trees.clear();
    for (const TreeKindRow& row : treeKinds()) {
        // Walking the table instead of the user's list gives the fixed order the help promises:
        // "--trees=bvh,oc" still runs oc before bvh. With only "embree" given, anyTrees is true
        // and no flag is set, so the list stays empty.
        if (!anyTrees || selected[static_cast<size_t>(row.kind)]) options.trees.push_back(row.kind);
    }
    options.embree = embreeSelected;
    return ParseResult::Run;
}

// The help text spells out these row names and says the row's image file is named after them, so a
// change here needs one there. The default case serves the one-ray form, and a form added to the
// enum without a case would share its name.
const char* embreeRowName(EmbreeBatch form) {
    switch (form) {
    case EmbreeBatch::Stream: return "embree-stream";
    case EmbreeBatch::Packet8: return "embree-packet8";
    default: return "embree";
    }
}
