// Runs the real tolvanne-bench as a subprocess and checks its table, CSV, PNG files, progress
// output and failures against the same scene built and traced in this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accel/ray.h"
#include "accel/sp_tree.h"
#include "accel/scene_tree.h"
#include "accel/tree_kinds.h"
#include "app/scene.h"
#include "bench/png_file.h"
#include "core/console.h"
#include "core/window_size.h"
#include "render/heat_map.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "ui/heat_legend.h"

#include <nlohmann/json.hpp>

#include "../support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string kDataDir = TOLVANNE_DATA_DIR;
const std::string kFixtureDir = TOLVANNE_FIXTURE_DIR;
// The kinds tolvanne-bench runs by default: every row of the table of kinds, in its order.
const std::vector<const char*> kKinds = [] {
    std::vector<const char*> names;
    for (const TreeKindRow& row : treeKinds()) names.push_back(row.name);
    return names;
}();

// ---------------------------------------------------------------------------------------------
// Running the program

struct RunOptions {
    bool stderrOnTerminal = false;   // stderr is a pseudo-terminal instead of a pipe
    long fileSizeLimit = -1;         // RLIMIT_FSIZE in bytes for the child, -1: unchanged
    std::string workingDirectory;    // empty: this process's
    std::string stdoutFile;          // stdout goes to this file instead of the captured pipe
    std::string tinyDevice;          // a folder the child sees as a nearly full 8 KiB tmpfs
    // The child may start no thread: it runs as a user with RLIMIT_NPROC 1 (root's processes
    // are exempt from the limit, so as root it becomes "nobody" first).
    bool noThreads = false;
};

// Exit status of a child that could not mount the tiny device (needs root or user namespaces).
constexpr int kNoTinyDevice = 124;

// In the child: a private mount namespace (so nothing leaks to the machine) with a tmpfs of
// two pages on `folder`. Without root, an unprivileged user namespace serves where allowed.
bool mountTinyDevice(const std::string& folder) {
    if (geteuid() != 0) {
        uid_t uid = geteuid();
        gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        auto writeProc = [](const char* path, const std::string& text) {
            int fd = open(path, O_WRONLY);
            bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) close(fd);
            return ok;
        };
        writeProc("/proc/self/setgroups", "deny");
        if (!writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return false;
        }
    } else if (unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount("tolvanne-full", folder.c_str(), "tmpfs", 0, "size=8k,mode=0777") == 0;
}

struct RunResult {
    int exitCode = -1;               // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

RunResult runBench(const std::vector<std::string>& args, const RunOptions& options = {}) {
    RunResult result;
    int outPipe[2];
    if (pipe(outPipe) != 0) return result;
    int errRead = -1, errWrite = -1;
    if (options.stderrOnTerminal) {
        if (openpty(&errRead, &errWrite, nullptr, nullptr, nullptr) != 0) return result;
    } else {
        int errPipe[2];
        if (pipe(errPipe) != 0) return result;
        errRead = errPipe[0];
        errWrite = errPipe[1];
    }

    std::vector<std::string> argvStrings = {TOLVANNE_BENCH_BINARY};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outPipe[1], 1);
        if (!options.stdoutFile.empty()) {
            int file = open(options.stdoutFile.c_str(), O_WRONLY);
            if (file < 0) _exit(125);
            dup2(file, 1);
        }
        dup2(errWrite, 2);
        close(outPipe[0]);
        close(errRead);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
        if (!options.tinyDevice.empty() && !mountTinyDevice(options.tinyDevice)) _exit(kNoTinyDevice);
        if (options.noThreads) {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(123);
            rlimit limit{1, 1};
            if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(123);
        }
        if (options.fileSizeLimit >= 0) {
            // Writing past the limit then fails with EFBIG instead of killing the process.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errWrite);

    // Read both streams until they close (a pseudo-terminal reports EIO once the child is gone).
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errRead, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        // A guard against a hung child, not a time limit on the program: ten minutes.
        if (poll(fds, 2, 600000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

std::string describe(const RunResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// ---------------------------------------------------------------------------------------------
// Files

using test_files::entriesOf;
using test_files::readFile;
using test_files::writeFile;

// Throw-away folders named after this test.
class TempDir : public test_files::TempDir {
public:
    TempDir() : test_files::TempDir("tolvanne-bench-test") {}
};

std::string joined(const std::set<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += n + " ";
    return s;
}

struct Png {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

struct Png16 {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> grey;
};

// Reads a 16-bit grey PNG exactly as stored; false for anything else or a damaged file.
bool readGrey16Png(const std::string& path, Png16& png) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = read ? png_create_info_struct(read) : nullptr;
    bool ok = false;
    std::vector<uint8_t> bytes;
    if (read && info && !setjmp(png_jmpbuf(read))) {
        png_init_io(read, file);
        png_read_info(read, info);
        png_uint_32 width = 0, height = 0;
        int depth = 0, colorType = 0;
        png_get_IHDR(read, info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
        if (depth == 16 && colorType == PNG_COLOR_TYPE_GRAY) {
            png.width = int(width);
            png.height = int(height);
            bytes.assign(size_t(width) * height * 2, 0);
            for (png_uint_32 row = 0; row < height; ++row) png_read_row(read, &bytes[size_t(row) * width * 2], nullptr);
            png_read_end(read, nullptr);
            ok = true;
        }
    }
    png_destroy_read_struct(read ? &read : nullptr, info ? &info : nullptr, nullptr);
    std::fclose(file);
    if (!ok) return false;
    png.grey.resize(bytes.size() / 2);
    for (size_t i = 0; i < png.grey.size(); ++i) png.grey[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return true;
}

// Reads an 8-bit RGB PNG exactly as stored; false for anything else or a damaged file.
bool readPng(const std::string& path, Png& png) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    if (image.format != PNG_FORMAT_RGB) {
        png_image_free(&image);
        return false;
    }
    png.width = static_cast<int>(image.width);
    png.height = static_cast<int>(image.height);
    png.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    return png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr) != 0;
}

// Tiny stand-ins for the shipped meshes, for the runs where only the program's handling matters.
const char* const kTinyBunny =
    "4\n0 0 0\n0.1 0 0\n0 0.1 0\n0 0 0.1\n"
    "4\n0 2 1 0\n0 1 3 0\n0 3 2 0\n1 2 3 0\n";
const char* const kTinyPlane =
    "4\n-0.5 0 -0.5\n-0.5 0 0.5\n0.5 0 0.5\n0.5 0 -0.5\n"
    "2\n0 1 2 0\n0 2 3 0\n";

void writeTinyMeshes(const std::string& folder, bool withDragon) {
    writeFile(folder + "/bunny.txt", kTinyBunny);
    writeFile(folder + "/plane.txt", kTinyPlane);
    if (withDragon) writeFile(folder + "/dragon.txt", kTinyBunny);
}

// ---------------------------------------------------------------------------------------------
// Output parsing

constexpr int kColumns = 27;
enum Field { Tree, BuildS, Nodes, Leaves, MaxDepth, TrisPerLeaf, Bytes, RenderS, Primary, Reflection,
             Shadow, MRaysPerS, TestsPerPixel, DifferingFromKd, BuildWallS, RenderWallS, Threads,
             NodeVisitsPerPixel, BoxTestsPerPixel, PrimaryTestsPerRay, PrimaryVisitsPerRay, ShadowTestsPerRay,
             ShadowVisitsPerRay, MirrorTestsPerRay, MirrorVisitsPerRay, SahCostColumn, EndPointOverlap };

using Row = std::vector<std::string>;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) result.push_back(line);
    }
    return result;
}

// The table: a title line starting with "tree", then one whitespace-separated row per tree.
std::vector<Row> parseTable(const std::string& out) {
    std::vector<Row> rows;
    std::vector<std::string> all = lines(out);
    EXPECT_FALSE(all.empty());
    if (all.empty()) return rows;
    EXPECT_EQ(all[0].rfind("tree ", 0), 0u) << all[0];
    for (size_t i = 1; i < all.size(); ++i) {
        std::istringstream in(all[i]);
        Row row;
        for (std::string cell; in >> cell;) row.push_back(cell);
        EXPECT_EQ(row.size(), static_cast<size_t>(kColumns)) << all[i];
        rows.push_back(row);
    }
    return rows;
}

const char* const kCsvHeader =
    "tree,build_seconds,nodes,leaves,max_depth,triangles_per_leaf,memory_bytes,render_seconds,"
    "primary_rays,reflection_rays,shadow_rays,million_rays_per_second,tests_per_pixel,pixels_differing_from_kd,"
    "build_wall_seconds,render_wall_seconds,threads,node_visits_per_pixel,box_tests_per_pixel,primary_tests_per_ray,"
    "primary_node_visits_per_ray,shadow_tests_per_ray,shadow_node_visits_per_ray,mirror_tests_per_ray,"
    "mirror_node_visits_per_ray,sah_cost,end_point_overlap,meshes,triangles,depth,threshold,size,light_kind";
// The run's parameters, after the figures in every CSV row.
enum ParameterField { Meshes = kColumns, Triangles, Depth, Threshold, Size, LightKind, kCsvColumns };

std::vector<Row> parseCsv(const std::string& out) {
    std::vector<Row> rows;
    std::vector<std::string> all = lines(out);
    EXPECT_FALSE(all.empty());
    if (all.empty()) return rows;
    EXPECT_EQ(all[0], kCsvHeader);
    for (size_t i = 1; i < all.size(); ++i) {
        Row row;
        std::string cell;
        std::istringstream in(all[i]);
        while (std::getline(in, cell, ',')) row.push_back(cell);
        if (all[i].back() == ',') row.push_back("");  // an empty last cell
        EXPECT_EQ(row.size(), static_cast<size_t>(kCsvColumns)) << all[i];
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> treeColumn(const std::vector<Row>& rows) {
    std::vector<std::string> names;
    for (const Row& r : rows) names.push_back(r.empty() ? "" : r[Tree]);
    return names;
}

int64_t asInt(const std::string& s) { return std::stoll(s); }
double asDouble(const std::string& s) { return std::stod(s); }

// ---------------------------------------------------------------------------------------------
// The same scene, built and traced in this process

struct SceneSetup {
    std::string meshDirectory = kDataDir;
    int width = 64;
    int height = 64;
    bool dragon = false;
    bool areaLights = false;
    int depth = 20;
    int threshold = 50;
    std::vector<std::string> models;   // --mesh=FILE each

    std::vector<std::string> args() const {
        std::vector<std::string> a = {"--mesh-dir=" + meshDirectory, "--width=" + std::to_string(width),
                                      "--height=" + std::to_string(height),
                                      "--depth=" + std::to_string(depth),
                                      "--threshold=" + std::to_string(threshold)};
        if (dragon) a.push_back("--dragon");
        if (areaLights) a.push_back("--area-lights");
        for (const std::string& model : models) a.push_back("--mesh=" + model);
        return a;
    }
};

struct Reference {
    TreeStats stats;
    RayCounts rays;
    float testsPerPixel = 0;         // as the window's false-colour render sums it
    std::vector<uint8_t> shaded;     // 8-bit pixels, row 0 at the top
    std::vector<uint8_t> falseColour;
    std::vector<uint8_t> heat;       // the heat map with its legend, as the window shows it
    std::vector<int32_t> counts;     // each pixel's tests
};

TreeKind kindNamed(const std::string& name) { return findTreeKind(name)->kind; }

using ScenePtr = std::unique_ptr<Scene, void (*)(Scene*)>;

// The scene as the window has it when "Render" is clicked: start-up, the panel's additions,
// then the camera's first tick.
ScenePtr referenceScene(const SceneSetup& setup) {
    static std::ostream discard(nullptr);
    setConsole(&discard);
    windowWidth = setup.width;
    windowHeight = setup.height;
    Scene* scene = createScene(setup.meshDirectory, setup.models);
    if (setup.dragon) addMesh(*scene, "dragon.txt", -1);
    for (int i = 0; i < scene->lights->length; ++i) (*scene->lights)[i]->isArea = setup.areaLights;
    scene->camera->update();
    scene->treeDepth = setup.depth;
    scene->leafSize = setup.threshold;
    return ScenePtr(scene, destroyScene);
}

// Renders like the window does, once in each mode: pixelColor with false colour off, grey,
// then the heat map (and its legend); then each pixel's count on its own.
Reference referenceRun(Scene& scene, TreeKind kind) {
    Reference ref;
    rebuildTree(scene, kind);
    ref.stats = scene.tree->stats();
    Renderer& renderer = *scene.renderer;
    for (int mode = 0; mode < 3; ++mode) {
        const bool falseColour = mode > 0;
        renderer.pseudoColor = falseColour;
        renderer.colorMap = mode == 2;
        renderer.width = windowWidth;
        renderer.height = windowHeight;
        setupImagePlane(renderer);
        buildLightSamples(renderer);
        TraceContext context;
        std::vector<uint8_t>& image = mode == 2 ? ref.heat : falseColour ? ref.falseColour : ref.shaded;
        image.assign(static_cast<size_t>(renderer.width) * renderer.height * 3, 0);
        for (int row = 0; row < renderer.height; ++row) {
            for (int column = 0; column < renderer.width; ++column) {
                toRgb8(pixelColor(renderer, context, row, column),
                       image.data() + (static_cast<size_t>(row) * renderer.width + column) * 3);
            }
        }
        if (!falseColour) ref.rays = context.rayCounts;
        if (falseColour) ref.testsPerPixel = context.testsPerPixel;
    }
    renderer.pseudoColor = false;
    renderer.colorMap = false;
    TraceContext context;
    int64_t totalTests = 0;
    for (int row = 0; row < renderer.height; ++row) {
        for (int column = 0; column < renderer.width; ++column) {
            ref.counts.push_back(tracePixel(renderer, context, row, column).tests);
            totalTests += ref.counts.back();
        }
    }
    // The legend over the heat map gives the exact mean.
    RgbCanvas canvas{ref.heat.data(), renderer.width, renderer.height, 0, 0};
    paintHeatLegend(canvas, renderer.width, renderer.height, double(totalTests) / double(ref.counts.size()));
    return ref;
}

int differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return -1;
    int count = 0;
    for (size_t i = 0; i < a.size(); i += 3) {
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++count;
    }
    return count;
}

// One output row against the in-process tree and render; `decimals` is the row's rounding.
void expectRowMatches(const Row& row, const Reference& ref, int64_t pixels, int decimals) {
    ASSERT_GE(row.size(), static_cast<size_t>(kColumns));  // CSV rows carry the parameters after
    const double rounding = 0.5 * std::pow(10.0, -decimals) + 1e-9;
    EXPECT_EQ(asInt(row[Nodes]), ref.stats.nodes);
    EXPECT_EQ(asInt(row[Leaves]), ref.stats.leaves);
    EXPECT_EQ(asInt(row[MaxDepth]), ref.stats.maxDepth);
    EXPECT_NEAR(asDouble(row[TrisPerLeaf]), ref.stats.averageTrianglesPerLeaf, rounding);
    EXPECT_EQ(asInt(row[Bytes]), ref.stats.bytes);
    EXPECT_EQ(asInt(row[Primary]), pixels);  // one primary ray per pixel, whatever the scene
    EXPECT_EQ(asInt(row[Primary]), ref.rays.primary);
    EXPECT_EQ(asInt(row[Reflection]), ref.rays.reflection);
    EXPECT_EQ(asInt(row[Shadow]), ref.rays.shadow);
    // The window sums the average in single precision, pixel by pixel.
    EXPECT_NEAR(asDouble(row[TestsPerPixel]), ref.testsPerPixel, rounding + 1e-4 * ref.testsPerPixel);
    EXPECT_GE(asDouble(row[BuildS]), 0);
    EXPECT_GE(asDouble(row[RenderS]), 0);
}

void expectImagesMatch(const std::string& folder, const std::string& kind, const Reference& ref,
                       int width, int height) {
    struct Image { const char* suffix; const std::vector<uint8_t>& pixels; } images[] = {
        {".png", ref.shaded}, {"-tests.png", ref.falseColour}, {"-heat.png", ref.heat},
    };
    for (const Image& image : images) {
        const std::string path = folder + "/" + kind + image.suffix;
        SCOPED_TRACE(path);
        Png png;
        ASSERT_TRUE(readPng(path, png));
        EXPECT_EQ(png.width, width);
        EXPECT_EQ(png.height, height);
        EXPECT_EQ(differingPixels(png.rgb, image.pixels), 0);
    }
    // The exact counts, clamped to 16 bits.
    const std::string path = folder + "/" + kind + "-tests16.png";
    SCOPED_TRACE(path);
    Png16 counts;
    ASSERT_TRUE(readGrey16Png(path, counts));
    EXPECT_EQ(counts.width, width);
    EXPECT_EQ(counts.height, height);
    ASSERT_EQ(counts.grey.size(), ref.counts.size());
    int differing = 0;
    for (size_t i = 0; i < ref.counts.size(); ++i) differing += counts.grey[i] != std::min(ref.counts[i], 65535);
    EXPECT_EQ(differing, 0);
}

// ---------------------------------------------------------------------------------------------
// The default scene at 64 x 64 with all three trees: run once as a table and once as CSV.

class BenchDefaultScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tableDir = new TempDir;
        csvDir = new TempDir;
        SceneSetup setup;
        // The table on one thread, the CSV on three: the same images and counts.
        std::vector<std::string> args = setup.args();
        args.push_back("--threads=1");
        args.push_back("--output-dir=" + tableDir->path());
        tableRun = new RunResult(runBench(args));
        args.back() = "--output-dir=" + csvDir->path();
        args[args.size() - 2] = "--threads=3";
        args.push_back("--csv");
        csvRun = new RunResult(runBench(args));

        ScenePtr scene = referenceScene(setup);
        for (const char* kind : kKinds) references[kind] = referenceRun(*scene, kindNamed(kind));
    }
    static void TearDownTestSuite() {
        delete tableDir;
        delete csvDir;
        delete tableRun;
        delete csvRun;
        references.clear();
    }

    static TempDir* tableDir;
    static TempDir* csvDir;
    static RunResult* tableRun;
    static RunResult* csvRun;
    static std::map<std::string, Reference> references;
};

TempDir* BenchDefaultScene::tableDir = nullptr;
TempDir* BenchDefaultScene::csvDir = nullptr;
RunResult* BenchDefaultScene::tableRun = nullptr;
RunResult* BenchDefaultScene::csvRun = nullptr;
std::map<std::string, Reference> BenchDefaultScene::references;

TEST_F(BenchDefaultScene, TableRowsMatchTheTreesAndRenderInProcess) {
    ASSERT_EQ(tableRun->exitCode, 0) << describe(*tableRun);
    std::vector<Row> rows = parseTable(tableRun->out);
    ASSERT_EQ(treeColumn(rows), (std::vector<std::string>{"oc", "bsp", "kd", "bvh", "bvh4", "bvh8"})) << tableRun->out;
    for (const Row& row : rows) {
        SCOPED_TRACE("table row " + row[Tree]);
        expectRowMatches(row, references[row[Tree]], 64 * 64, 2);
        EXPECT_EQ(row[DifferingFromKd], "0") << "every tree paints the kD-tree's image";
    }
    // Only the table on stdout (no console lines), and nothing on a stderr that is no terminal.
    EXPECT_EQ(tableRun->out.find("Loading"), std::string::npos);
    EXPECT_EQ(tableRun->err, "");
}

TEST_F(BenchDefaultScene, CsvRowsMatchTheTreesAndRenderInProcess) {
    ASSERT_EQ(csvRun->exitCode, 0) << describe(*csvRun);
    std::vector<Row> rows = parseCsv(csvRun->out);
    ASSERT_EQ(treeColumn(rows), (std::vector<std::string>{"oc", "bsp", "kd", "bvh", "bvh4", "bvh8"})) << csvRun->out;
    for (const Row& row : rows) {
        SCOPED_TRACE("csv row " + row[Tree]);
        expectRowMatches(row, references[row[Tree]], 64 * 64, 6);
        // The speed column is the rays over the render's wall time.
        double seconds = asDouble(row[RenderWallS]);
        if (seconds > 0.01) {
            double rays = static_cast<double>(asInt(row[Primary]) + asInt(row[Reflection]) + asInt(row[Shadow]));
            EXPECT_NEAR(asDouble(row[MRaysPerS]), rays / seconds / 1e6, 0.01 * rays / seconds / 1e6);
        }
    }
}

TEST_F(BenchDefaultScene, PngFilesHoldThePixelsTheWindowPaints) {
    ASSERT_EQ(tableRun->exitCode, 0) << describe(*tableRun);
    EXPECT_EQ(entriesOf(tableDir->path()),
              (std::set<std::string>{"oc.png",      "oc-tests.png",   "oc-heat.png",  "oc-tests16.png",
                                     "bsp.png",     "bsp-tests.png",  "bsp-heat.png", "bsp-tests16.png",
                                     "kd.png",      "kd-tests.png",   "kd-heat.png",  "kd-tests16.png",
                                     "bvh.png",     "bvh-tests.png",  "bvh-heat.png", "bvh-tests16.png",
                                     "bvh4.png",    "bvh4-tests.png", "bvh4-heat.png", "bvh4-tests16.png",
                                     "bvh8.png",    "bvh8-tests.png", "bvh8-heat.png", "bvh8-tests16.png",
                                     "oc-nodes16.png", "oc-nodes-heat.png", "bsp-nodes16.png", "bsp-nodes-heat.png",
                                     "kd-nodes16.png", "kd-nodes-heat.png", "bvh-nodes16.png", "bvh-nodes-heat.png",
                                     "bvh4-nodes16.png", "bvh4-nodes-heat.png", "bvh8-nodes16.png", "bvh8-nodes-heat.png"}));
    for (const char* kind : kKinds) expectImagesMatch(tableDir->path(), kind, references[kind], 64, 64);

    // Row 0 is the top of the window: the camera looks down on the floor, so the bottom row
    // shows the lit floor and the top row the black sky above the floor's far edge.
    Png png;
    ASSERT_TRUE(readPng(tableDir->path() + "/bsp.png", png));
    int topLit = 0, bottomLit = 0;
    for (int x = 0; x < 64; ++x) {
        const uint8_t* top = &png.rgb[x * 3];
        const uint8_t* bottom = &png.rgb[(63 * 64 + x) * 3];
        topLit += top[0] + top[1] + top[2] > 0;
        bottomLit += bottom[0] + bottom[1] + bottom[2] > 0;
    }
    EXPECT_LT(topLit, bottomLit);
}

TEST_F(BenchDefaultScene, RunsOnOneAndThreeThreadsGiveIdenticalImagesAndCounts) {
    ASSERT_EQ(tableRun->exitCode, 0) << describe(*tableRun);
    ASSERT_EQ(csvRun->exitCode, 0) << describe(*csvRun);
    for (const std::string& name : entriesOf(tableDir->path())) {
        SCOPED_TRACE(name);
        std::string first = readFile(tableDir->path() + "/" + name);
        EXPECT_FALSE(first.empty());
        EXPECT_TRUE(first == readFile(csvDir->path() + "/" + name)) << "files differ";
    }
    std::vector<Row> table = parseTable(tableRun->out);
    std::vector<Row> csv = parseCsv(csvRun->out);
    ASSERT_EQ(table.size(), csv.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i][Tree]);
        for (int field : {Tree, Nodes, Leaves, MaxDepth, Bytes, Primary, Reflection, Shadow}) {
            EXPECT_EQ(table[i][field], csv[i][field]) << "column " << field;
        }
        EXPECT_NEAR(asDouble(table[i][TestsPerPixel]), asDouble(csv[i][TestsPerPixel]), 0.005);
        EXPECT_EQ(table[i][Threads], "1");
        EXPECT_EQ(csv[i][Threads], "3");
    }
}

// ---------------------------------------------------------------------------------------------
// Scene options: each run against the same scene built in process.

// The parameter cells of a row: what the run was asked for and the scene's triangles.
void expectParameters(const Row& row, const SceneSetup& setup, const Scene& scene) {
    ASSERT_EQ(row.size(), static_cast<size_t>(kCsvColumns));
    std::string meshes;
    for (const std::string& model : setup.models) meshes += model.substr(model.rfind('/') + 1) + ";";
    meshes += setup.models.empty() ? "bunny.txt;plane.txt" : "plane.txt";
    if (setup.dragon) meshes += ";dragon.txt";
    int64_t triangles = 0;
    for (int i = 0; i < scene.objects->length; ++i) triangles += (*scene.objects)[i]->triangleCount;
    EXPECT_EQ(row[Meshes], meshes);
    EXPECT_EQ(row[Triangles], std::to_string(triangles));
    EXPECT_EQ(row[Depth], std::to_string(setup.depth));
    EXPECT_EQ(row[Threshold], std::to_string(setup.threshold));
    EXPECT_EQ(row[Size], std::to_string(setup.width) + "x" + std::to_string(setup.height));
    EXPECT_EQ(row[LightKind], setup.areaLights ? "area" : "point");
}

TEST(BenchCli, SceneOptionsBuildTheSceneThePanelWould) {
    struct Case {
        const char* name;
        const char* tree;
        SceneSetup setup;
    };
    std::vector<Case> cases;
    {
        Case c{"dragon added, kD-tree", "kd", {}};
        c.setup.dragon = true;
        c.setup.width = 40;
        c.setup.height = 40;
        cases.push_back(c);
    }
    {
        Case c{"area lights, octree", "oc", {}};
        c.setup.areaLights = true;
        c.setup.width = 16;
        c.setup.height = 16;
        cases.push_back(c);
    }
    {
        Case c{"dragon and area lights, BVH", "bvh", {}};
        c.setup.dragon = true;
        c.setup.areaLights = true;
        c.setup.width = 16;
        c.setup.height = 16;
        cases.push_back(c);
    }
    {
        Case c{"shallow tree with small leaves, BSP", "bsp", {}};
        c.setup.depth = 6;
        c.setup.threshold = 5;
        c.setup.width = 32;
        c.setup.height = 32;
        cases.push_back(c);
    }
    {
        Case c{"wide image, BSP", "bsp", {}};
        c.setup.width = 48;
        c.setup.height = 20;
        cases.push_back(c);
    }
    {
        Case c{"an OBJ and a PLY model in the bunny's place, kD-tree", "kd", {}};
        c.setup.models = {kFixtureDir + "meshes/obj/cube.obj", kFixtureDir + "meshes/ply/square_binary_big.ply"};
        c.setup.width = 24;
        c.setup.height = 24;
        cases.push_back(c);
    }
    {
        Case c{"a glTF and an STL model through the import library, BVH", "bvh", {}};
        c.setup.models = {kFixtureDir + "meshes/imported/two_boxes.gltf", kFixtureDir + "meshes/imported/box_binary.stl"};
        c.setup.width = 24;
        c.setup.height = 24;
        cases.push_back(c);
    }
    {
        Case c{"tall image, octree", "oc", {}};
        c.setup.width = 18;
        c.setup.height = 44;
        cases.push_back(c);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        std::vector<std::string> args = c.setup.args();
        args.push_back(std::string("--trees=") + c.tree);
        args.push_back("--csv");
        args.push_back("--output-dir=" + out.path());
        RunResult run = runBench(args);
        ASSERT_EQ(run.exitCode, 0) << describe(run);

        ScenePtr scene = referenceScene(c.setup);
        Reference ref = referenceRun(*scene, kindNamed(c.tree));
        std::vector<Row> rows = parseCsv(run.out);
        ASSERT_EQ(treeColumn(rows), std::vector<std::string>{c.tree});
        expectRowMatches(rows[0], ref, int64_t(c.setup.width) * c.setup.height, 6);
        if (c.setup.depth < 20) { EXPECT_LE(asInt(rows[0][MaxDepth]), c.setup.depth); }
        expectParameters(rows[0], c.setup, *scene);
        expectImagesMatch(out.path(), c.tree, ref, c.setup.width, c.setup.height);
    }
}

// KIND-heat.png colours each pixel by its count on the map's log scale and carries the legend
// where the image has room for it; KIND-tests16.png holds the counts themselves.
TEST(BenchCli, HeatMapAndCountImagesShowEachPixelsTests) {
    SceneSetup setup;
    setup.width = 320;
    setup.height = 200;
    TempDir out;
    std::vector<std::string> args = setup.args();
    args.insert(args.end(), {"--trees=bsp", "--csv", "--output-dir=" + out.path()});
    RunResult run = runBench(args);
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    ScenePtr scene = referenceScene(setup);
    Reference ref = referenceRun(*scene, TreeKind::BSP);
    expectImagesMatch(out.path(), "bsp", ref, setup.width, setup.height);

    Png heat;
    Png16 counts;
    ASSERT_TRUE(readPng(out / "bsp-heat.png", heat));
    ASSERT_TRUE(readGrey16Png(out / "bsp-tests16.png", counts));
    ASSERT_EQ(counts.grey.size(), size_t(320 * 200));
    const HeatLegendLayout legend = heatLegendLayout(320, 200);
    ASSERT_TRUE(legend.fits);
    auto inLegend = [&](int x, int y) {
        return x >= legend.box.x && x < legend.box.x + legend.box.width && y >= legend.box.y &&
               y < legend.box.y + legend.box.height;
    };
    // Outside the legend, each pixel is the table entry of its count; the counts vary.
    int checked = 0, wrong = 0;
    std::set<int> levels;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            if (inLegend(x, y)) continue;
            const int level = heatLevel(counts.grey[size_t(y) * 320 + x]);
            const uint8_t* pixel = &heat.rgb[(size_t(y) * 320 + x) * 3];
            wrong += pixel[0] != kHeatTable[level][0] || pixel[1] != kHeatTable[level][1] ||
                     pixel[2] != kHeatTable[level][2];
            levels.insert(level);
            ++checked;
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << checked;
    EXPECT_GT(levels.size(), 50u);
    // The legend's bar runs from the map's first colour to its last.
    for (int y = legend.bar.y; y < legend.bar.y + legend.bar.height; ++y) {
        const uint8_t* first = &heat.rgb[(size_t(y) * 320 + legend.bar.x) * 3];
        const uint8_t* last = &heat.rgb[(size_t(y) * 320 + legend.bar.x + 255) * 3];
        EXPECT_TRUE(std::equal(first, first + 3, kHeatTable[0])) << "row " << y;
        EXPECT_TRUE(std::equal(last, last + 3, kHeatTable[255])) << "row " << y;
    }
    // Its mean is the exact one, the figure of the table's last column.
    std::vector<Row> rows = parseCsv(run.out);
    ASSERT_EQ(rows.size(), 1u);
    int64_t total = 0;
    for (uint16_t count : counts.grey) total += count;
    EXPECT_EQ(heatLegendMean(asDouble(rows[0][TestsPerPixel])), heatLegendMean(double(total) / (320 * 200)));
}

// KIND-nodes16.png holds each pixel's node visits, whose mean is the CSV's visits per pixel, and
// KIND-nodes-heat.png colours them on the same scale, with the legend's mean of the visits; the
// kinds of ray add up to the pixels' figures.
TEST(BenchCli, NodeVisitImagesHoldTheCountsTheCsvAverages) {
    SceneSetup setup;
    setup.width = 320;
    setup.height = 200;
    TempDir out;
    std::vector<std::string> args = setup.args();
    args.insert(args.end(), {"--trees=bsp,bvh", "--csv", "--output-dir=" + out.path()});
    RunResult run = runBench(args);
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    std::vector<Row> rows = parseCsv(run.out);
    ASSERT_EQ(rows.size(), 2u);
    const HeatLegendLayout legend = heatLegendLayout(320, 200);
    ASSERT_TRUE(legend.fits);
    auto inLegend = [&](int x, int y) {
        return x >= legend.box.x && x < legend.box.x + legend.box.width && y >= legend.box.y &&
               y < legend.box.y + legend.box.height;
    };
    for (const Row& row : rows) {
        const std::string kind = row[Tree];
        SCOPED_TRACE(kind);
        Png heat;
        Png16 visits, tests;
        ASSERT_TRUE(readPng(out / (kind + "-nodes-heat.png"), heat));
        ASSERT_TRUE(readGrey16Png(out / (kind + "-nodes16.png"), visits));
        ASSERT_TRUE(readGrey16Png(out / (kind + "-tests16.png"), tests));
        ASSERT_EQ(visits.grey.size(), size_t(320 * 200));
        int64_t total = 0;
        int wrong = 0;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x) {
                const uint16_t count = visits.grey[size_t(y) * 320 + x];
                total += count;
                if (inLegend(x, y)) continue;
                const int level = heatLevel(count);
                const uint8_t* pixel = &heat.rgb[(size_t(y) * 320 + x) * 3];
                wrong += pixel[0] != kHeatTable[level][0] || pixel[1] != kHeatTable[level][1] ||
                         pixel[2] != kHeatTable[level][2];
            }
        }
        EXPECT_EQ(wrong, 0);
        const double mean = double(total) / (320 * 200);
        EXPECT_NEAR(asDouble(row[NodeVisitsPerPixel]), mean, 1e-6);
        EXPECT_EQ(heatLegendMean(asDouble(row[NodeVisitsPerPixel])), heatLegendMean(mean));
        EXPECT_GT(mean, 1.0) << "every primary ray that meets the scene enters the root";
        // Every query tests at least the root's box (the CSV's six decimals round the mean).
        const double rays = asDouble(row[Primary]) + asDouble(row[Reflection]) + asDouble(row[Shadow]);
        EXPECT_GE(asDouble(row[BoxTestsPerPixel]) * (320 * 200), rays - 0.1);
        // The kinds of ray add up to the pixels' tests and visits.
        const double testsPerPixel = asDouble(row[TestsPerPixel]);
        const double byKind = (asDouble(row[PrimaryTestsPerRay]) * asDouble(row[Primary]) +
                               asDouble(row[ShadowTestsPerRay]) * asDouble(row[Shadow]) +
                               asDouble(row[MirrorTestsPerRay]) * asDouble(row[Reflection])) / (320 * 200);
        EXPECT_NEAR(byKind, testsPerPixel, 1e-3 * testsPerPixel);
        const double visitsByKind = (asDouble(row[PrimaryVisitsPerRay]) * asDouble(row[Primary]) +
                                     asDouble(row[ShadowVisitsPerRay]) * asDouble(row[Shadow]) +
                                     asDouble(row[MirrorVisitsPerRay]) * asDouble(row[Reflection])) / (320 * 200);
        EXPECT_NEAR(visitsByKind, mean, 1e-3 * mean);
        EXPECT_GT(asDouble(row[SahCostColumn]), 1.0);
        // The end-point overlap, of the BVH only.
        if (kind == "bvh") {
            EXPECT_GT(asDouble(row[EndPointOverlap]), 0.0);
        } else {
            EXPECT_EQ(row[EndPointOverlap], "");
        }
    }
}

// The area lights really are area lights: 81 samples each, so many more shadow rays.
TEST(BenchCli, AreaLightsCastEightyOneShadowRaysPerLight) {
    TempDir out;
    std::vector<std::string> common = {"--mesh-dir=" + kDataDir, "--width=12", "--height=12", "--trees=bsp",
                                       "--csv", "--output-dir=" + out.path()};
    RunResult point = runBench(common);
    std::vector<std::string> withArea = common;
    withArea.push_back("--area-lights");
    RunResult area = runBench(withArea);
    ASSERT_EQ(point.exitCode, 0) << describe(point);
    ASSERT_EQ(area.exitCode, 0) << describe(area);
    std::vector<Row> pointRows = parseCsv(point.out);
    std::vector<Row> areaRows = parseCsv(area.out);
    ASSERT_EQ(pointRows.size(), 1u);
    ASSERT_EQ(areaRows.size(), 1u);
    // Shading points are the same; each casts one shadow ray per sample (2 vs 2 x 81).
    EXPECT_GT(asInt(pointRows[0][Shadow]), 0);
    EXPECT_EQ(asInt(areaRows[0][Shadow]), 81 * asInt(pointRows[0][Shadow]));
    EXPECT_EQ(areaRows[0][Reflection], pointRows[0][Reflection]);
}

// Every tree finds the same nearest hit for every ray, so all three paint the same image, on
// each scene (only their false-colour images differ): shadow and reflection rays start inside
// the scene box, where an octree that searched the neighbour behind the origin's cell first
// painted wrong floor reflections and shadows.
TEST(BenchCli, AllTreesPaintTheSameImage) {
    struct Case {
        const char* name;
        bool dragon;
        bool areaLights;
    } cases[] = {{"default scene", false, false}, {"dragon added", true, false}, {"area lights", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneSetup setup;
        setup.width = 160;
        setup.height = 160;
        setup.dragon = c.dragon;
        setup.areaLights = c.areaLights;
        TempDir out;
        std::vector<std::string> args = setup.args();
        args.push_back("--output-dir=" + out.path());
        RunResult run = runBench(args);
        ASSERT_EQ(run.exitCode, 0) << describe(run);
        Png images[6];
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(readPng(out.path() + "/" + kKinds[i] + ".png", images[i])) << kKinds[i];
            EXPECT_EQ(images[i].width, 160);
            EXPECT_EQ(images[i].height, 160);
        }
        EXPECT_EQ(differingPixels(images[0].rgb, images[1].rgb), 0) << "oc against bsp";
        EXPECT_EQ(differingPixels(images[0].rgb, images[2].rgb), 0) << "oc against kd";
        EXPECT_EQ(differingPixels(images[1].rgb, images[2].rgb), 0) << "bsp against kd";
        EXPECT_EQ(differingPixels(images[3].rgb, images[2].rgb), 0) << "bvh against kd";
        EXPECT_EQ(differingPixels(images[3].rgb, images[1].rgb), 0) << "bvh against bsp";
        EXPECT_EQ(differingPixels(images[4].rgb, images[2].rgb), 0) << "bvh4 against kd";
        EXPECT_EQ(differingPixels(images[5].rgb, images[2].rgb), 0) << "bvh8 against kd";
        // The table says so too.
        for (const Row& row : parseTable(run.out)) EXPECT_EQ(row[DifferingFromKd], "0") << row[Tree];
    }
}

TEST(BenchCli, TreesOptionRunsTheAskedKindsInPanelOrder) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{}, {"oc", "bsp", "kd", "bvh", "bvh4", "bvh8"}},
        {{"--trees=bvh4,bvh"}, {"bvh", "bvh4"}},
        {{"--trees=bvh8,kd,bvh4"}, {"kd", "bvh4", "bvh8"}},
        {{"--trees=kd,oc"}, {"oc", "kd"}},
        {{"--trees=bvh,oc"}, {"oc", "bvh"}},
        {{"--trees", "bsp"}, {"bsp"}},
        {{"--trees=kd,kd"}, {"kd"}},
        {{"--trees=kd", "--trees=bsp"}, {"bsp", "kd"}},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& a : c.args) name += a + " ";
        SCOPED_TRACE("args: " + name);
        // Meshes and images in the working directory: the defaults of both folders.
        TempDir work;
        writeTinyMeshes(work.path(), false);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--width=8", "--height=8"});
        RunOptions options;
        options.workingDirectory = work.path();
        RunResult run = runBench(args, options);
        ASSERT_EQ(run.exitCode, 0) << describe(run);
        EXPECT_EQ(treeColumn(parseTable(run.out)), c.expected);
        std::set<std::string> expectedFiles = {"bunny.txt", "plane.txt"};
        for (const auto& kind : c.expected) {
            expectedFiles.insert(kind + ".png");
            expectedFiles.insert(kind + "-tests.png");
            expectedFiles.insert(kind + "-heat.png");
            expectedFiles.insert(kind + "-tests16.png");
            expectedFiles.insert(kind + "-nodes16.png");
            expectedFiles.insert(kind + "-nodes-heat.png");
        }
        EXPECT_EQ(entriesOf(work.path()), expectedFiles);
    }
}

// The reference row: Embree traces the same rays through the same shading; the figures it does
// not have are left empty, and its image is compared with the kD-tree's.
TEST(BenchCli, EmbreeRowTracesTheSameRaysWhereBuiltWithEmbree) {
    TempDir out;
    SceneSetup setup;
    std::vector<std::string> args = setup.args();
    args.insert(args.end(), {"--trees=embree,kd", "--csv", "--output-dir=" + out.path()});
    RunResult run = runBench(args);
#if TOLVANNE_EMBREE
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    const std::vector<Row> rows = parseCsv(run.out);
    ASSERT_EQ(treeColumn(rows), (std::vector<std::string>{"kd", "embree"})) << run.out;
    const Row& kd = rows[0];
    const Row& embree = rows[1];
    for (int field : {Nodes, Leaves, MaxDepth, TrisPerLeaf, TestsPerPixel}) {
        EXPECT_EQ(embree[field], "") << "column " << field;
    }
    EXPECT_GT(asInt(embree[Bytes]), 0);
    for (int field : {Primary, Reflection, Shadow}) EXPECT_NEAR(asDouble(embree[field]), asDouble(kd[field]), 0.01 * asDouble(kd[field]));
    EXPECT_EQ(kd[DifferingFromKd], "0");
    EXPECT_EQ(entriesOf(out.path()),
              (std::set<std::string>{"kd.png", "kd-tests.png", "kd-heat.png", "kd-tests16.png", "kd-nodes16.png",
                                     "kd-nodes-heat.png", "embree.png"}));
    Png kdImage, embreeImage;
    ASSERT_TRUE(readPng(out / "kd.png", kdImage));
    ASSERT_TRUE(readPng(out / "embree.png", embreeImage));
    const int differing = differingPixels(kdImage.rgb, embreeImage.rgb);
    EXPECT_EQ(asInt(embree[DifferingFromKd]), differing);
    EXPECT_LT(differing, 64 * 64 / 100) << "another ray-triangle test, the same picture";
    EXPECT_GT(asDouble(embree[RenderS]), 0);

    // Not in the default list; in the table, the missing figures show as "-".
    RunResult table = runBench({"--mesh-dir=" + kDataDir, "--width=8", "--height=8", "--trees=embree",
                                "--output-dir=" + out.path()});
    ASSERT_EQ(table.exitCode, 0) << describe(table);
    const std::vector<Row> tableRows = parseTable(table.out);
    ASSERT_EQ(treeColumn(tableRows), std::vector<std::string>{"embree"});
    EXPECT_EQ(tableRows[0][Nodes], "-");
    EXPECT_EQ(tableRows[0][TestsPerPixel], "-");
    EXPECT_EQ(tableRows[0][DifferingFromKd], "-") << "no kd row to compare with";
#else
    EXPECT_EQ(run.exitCode, 2) << describe(run);
    EXPECT_NE(run.err.find("built without Embree"), std::string::npos) << run.err;
#endif
}

#if TOLVANNE_EMBREE
constexpr bool kWithEmbree = true;
#else
constexpr bool kWithEmbree = false;
#endif

// --shadow-query=any: shadow rays ask only whether anything lies before the light. Every tree
// (and Embree, where built) paints the images of nearest-hit shadow rays pixel for pixel, with
// the same rays and no more tests; the BVHs, which stop at the first hit before the light, with
// fewer. Point and area lights; a query kind other than nearest or any is refused.
TEST(BenchCli, ShadowQueryAnyPaintsTheSameImages) {
    for (bool areaLights : {false, true}) {
        SCOPED_TRACE(areaLights ? "area lights" : "point lights");
        SceneSetup setup;
        setup.areaLights = areaLights;
        setup.width = areaLights ? 48 : 96;
        setup.height = setup.width;
        TempDir nearestOut, anyOut;
        std::vector<std::string> trees = {std::string("--trees=oc,bsp,kd,bvh,bvh4,bvh8") + (kWithEmbree ? ",embree" : "")};
        std::vector<std::string> nearestArgs = setup.args(), anyArgs = setup.args();
        nearestArgs.insert(nearestArgs.end(), {trees[0], "--csv", "--output-dir=" + nearestOut.path()});
        anyArgs.insert(anyArgs.end(), {trees[0], "--csv", "--shadow-query=any", "--output-dir=" + anyOut.path()});
        const RunResult nearest = runBench(nearestArgs), any = runBench(anyArgs);
        ASSERT_EQ(nearest.exitCode, 0) << describe(nearest);
        ASSERT_EQ(any.exitCode, 0) << describe(any);
        const std::vector<Row> nearestRows = parseCsv(nearest.out), anyRows = parseCsv(any.out);
        ASSERT_EQ(treeColumn(anyRows), treeColumn(nearestRows));
        ASSERT_EQ(anyRows.size(), kWithEmbree ? 7u : 6u);
        for (size_t i = 0; i < anyRows.size(); ++i) {
            const std::string tree = anyRows[i][Tree];
            SCOPED_TRACE(tree);
            Png before, after;
            ASSERT_TRUE(readPng(nearestOut / (tree + ".png"), before));
            ASSERT_TRUE(readPng(anyOut / (tree + ".png"), after));
            EXPECT_EQ(differingPixels(before.rgb, after.rgb), 0);
            for (int field : {Primary, Reflection, Shadow}) EXPECT_EQ(anyRows[i][field], nearestRows[i][field]);
            if (tree == "embree") continue;
            EXPECT_EQ(anyRows[i][DifferingFromKd], "0");
            const double testsBefore = asDouble(nearestRows[i][TestsPerPixel]), testsAfter = asDouble(anyRows[i][TestsPerPixel]);
            EXPECT_LE(testsAfter, testsBefore);
            // (Most shadow rays of this scene meet nothing, lit floor and bunny: a few per cent
            // fewer with point lights, about 6 % with area lights.)
            if (tree == "bvh" || tree == "bvh4" || tree == "bvh8") {
                EXPECT_LT(testsAfter, (areaLights ? 0.97 : 1.0) * testsBefore);
            }
        }
    }
    RunResult wrong = runBench({"--mesh-dir=" + kDataDir, "--width=8", "--height=8", "--shadow-query=first"});
    EXPECT_EQ(wrong.exitCode, 2) << describe(wrong);
    EXPECT_NE(wrong.err.find("--shadow-query takes nearest or any, not 'first'"), std::string::npos) << wrong.err;
}

// --embree-batch: the embree row once per form, in the order given, each with its own image; the
// batch calls (rtcIntersect1M, rtcIntersect8) trace the same rays as the one-ray calls and paint
// the same picture. A form other than one, stream or packet8 is refused.
TEST(BenchCli, EmbreeBatchFormsPaintTheOneRayRowsImage) {
    if (!kWithEmbree) GTEST_SKIP() << "built without Embree";
    TempDir out;
    SceneSetup setup;
    std::vector<std::string> args = setup.args();
    args.insert(args.end(), {"--trees=embree", "--embree-batch=stream,one,packet8", "--csv",
                             "--output-dir=" + out.path()});
    const RunResult run = runBench(args);
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    const std::vector<Row> rows = parseCsv(run.out);
    ASSERT_EQ(treeColumn(rows), (std::vector<std::string>{"embree-stream", "embree", "embree-packet8"})) << run.out;
    EXPECT_EQ(entriesOf(out.path()), (std::set<std::string>{"embree-stream.png", "embree.png", "embree-packet8.png"}));
    Png one;
    ASSERT_TRUE(readPng(out / "embree.png", one));
    for (const Row& row : rows) {
        SCOPED_TRACE(row[Tree]);
        for (int field : {Primary, Reflection, Shadow}) EXPECT_EQ(row[field], rows[1][field]);
        Png image;
        ASSERT_TRUE(readPng(out / (row[Tree] + ".png"), image));
        EXPECT_EQ(differingPixels(image.rgb, one.rgb), 0);
    }
    RunResult wrong = runBench({"--mesh-dir=" + kDataDir, "--width=8", "--height=8", "--trees=embree",
                                "--embree-batch=one,packet4"});
    EXPECT_EQ(wrong.exitCode, 2) << describe(wrong);
    EXPECT_NE(wrong.err.find("--embree-batch takes one, stream or packet8 (comma-separated), not 'packet4'"),
              std::string::npos)
        << wrong.err;
}

TEST(BenchCli, UsesOneThreadPerProcessorCoreByDefault) {
    TempDir work;
    writeTinyMeshes(work.path(), false);
    RunOptions options;
    options.workingDirectory = work.path();
    RunResult run = runBench({"--width=8", "--height=8", "--trees=kd", "--csv"}, options);
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    std::vector<Row> rows = parseCsv(run.out);
    ASSERT_EQ(rows.size(), 1u);
    const unsigned cores = std::thread::hardware_concurrency();
    EXPECT_EQ(rows[0][Threads], std::to_string(cores > 0 ? std::min(cores, 1024u) : 1u));
}

// A system that starts no thread at all: one line says so, and the run gives the images and
// counts it gives on any number of threads.
TEST(BenchCli, WithoutThreadsItSaysSoOnceAndRendersTheSameOnOne) {
    TempDir out;
    fs::permissions(out.path(), fs::perms::all);   // writable by the user the child becomes
    SceneSetup setup;
    setup.width = 24;
    setup.height = 16;
    std::vector<std::string> args = setup.args();
    args.insert(args.end(), {"--threads=4", "--trees=bsp,kd", "--csv", "--output-dir=" + out.path()});
    RunOptions options;
    options.noThreads = true;
    RunResult run = runBench(args, options);
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_EQ(run.err, "tolvanne-bench: No worker thread could be started (of 4 asked for); working on one thread.\n");
    std::vector<Row> rows = parseCsv(run.out);
    ASSERT_EQ(treeColumn(rows), (std::vector<std::string>{"bsp", "kd"}));
    ScenePtr scene = referenceScene(setup);
    for (const Row& row : rows) {
        SCOPED_TRACE(row[Tree]);
        const Reference ref = referenceRun(*scene, kindNamed(row[Tree]));
        expectRowMatches(row, ref, 24 * 16, 6);
        expectImagesMatch(out.path(), row[Tree], ref, 24, 16);
        EXPECT_EQ(row[Threads], "1");
    }
}

// ---------------------------------------------------------------------------------------------
// Failures: a clear message, a non-zero status and no image under a final name.

TEST(BenchCli, RejectsBadOptionsWithUsageStatus) {
    struct Case {
        std::vector<std::string> args;
        const char* mentioned;  // the message names what was wrong
    };
    const Case cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"-x"}, "-x"},
        {{"stray"}, "stray"},
        {{"--width=0"}, "--width"},
        {{"--width=abc"}, "abc"},
        {{"--height=12px"}, "12px"},
        {{"--height=99999"}, "--height"},
        {{"--width"}, "--width"},
        {{"--depth=-1"}, "--depth"},
        {{"--threshold=five"}, "five"},
        {{"--trees=oc,quad"}, "quad"},
        {{"--trees="}, "--trees"},
        {{"--csv=yes"}, "--csv"},
        {{"--output-dir="}, "--output-dir"},
        // Numbers too large say so, whether or not they still fit a long.
        {{"--width=16385"}, "'16385' is too large (at most 16384)"},
        {{"--depth=2147483648"}, "'2147483648' is too large (at most 2147483647)"},
        {{"--threshold=99999999999999999999"}, "'99999999999999999999' is too large"},
        {{"--depth=-99999999999999999999"}, "at least 0"},
        {{"--threads=0"}, "'--threads' needs a whole number from 1 to 1024, not '0'"},
        {{"--threads=-2"}, "not '-2'"},
        {{"--threads=all"}, "not 'all'"},
        {{"--threads=1025"}, "'1025' is too large (at most 1024)"},
        {{"--threads"}, "--threads"},
        // A traced pixel: two whole numbers within the image, and a format it knows.
        {{"--trace-pixel=12"}, "'12'"},
        {{"--trace-pixel=1,two"}, "'1,two'"},
        {{"--trace-pixel=1,2,3"}, "'1,2,3'"},
        {{"--trace-pixel=-1,2"}, "'-1,2'"},
        {{"--trace-pixel=1.5,2"}, "'1.5,2'"},
        {{"--width=8", "--trace-pixel=8,0"}, "outside the 8x640 image"},
        {{"--trace-pixel=0,640"}, "outside the 640x640 image"},
        {{"--trace-pixel=1,1", "--trace-format=xml"}, "'xml'"},
        {{"--trace-format=json"}, "--trace-pixel=X,Y"},
        {{"--trace-pixel=1,1", "--sweep=depth:1,2"}, "--sweep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("args: " + c.args.back());
        TempDir work;
        writeTinyMeshes(work.path(), false);
        RunOptions options;
        options.workingDirectory = work.path();
        RunResult run = runBench(c.args, options);
        EXPECT_EQ(run.exitCode, 2) << describe(run);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("tolvanne-bench: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.mentioned), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
        EXPECT_EQ(entriesOf(work.path()), (std::set<std::string>{"bunny.txt", "plane.txt"}));
    }
}

// Rows of several runs join into one table: --no-header leaves the title line out, and only it.
TEST(BenchCli, NoHeaderPrintsTheRowsAlone) {
    TempDir out;
    std::vector<std::string> args = {"--mesh-dir=" + kDataDir, "--width=8", "--height=8", "--trees=bsp,kd",
                                     "--csv", "--output-dir=" + out.path()};
    RunResult withHeader = runBench(args);
    args.push_back("--no-header");
    RunResult rowsOnly = runBench(args);
    ASSERT_EQ(withHeader.exitCode, 0) << describe(withHeader);
    ASSERT_EQ(rowsOnly.exitCode, 0) << describe(rowsOnly);
    std::vector<std::string> full = lines(withHeader.out), rows = lines(rowsOnly.out);
    ASSERT_EQ(full.size(), 3u);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(full[0], kCsvHeader);
    for (size_t i = 0; i < rows.size(); ++i) {
        // The same cells but the seconds and the speed, which vary from run to run.
        const Row a = parseCsv(std::string(kCsvHeader) + "\n" + rows[i] + "\n")[0];
        const Row b = parseCsv(std::string(kCsvHeader) + "\n" + full[i + 1] + "\n")[0];
        for (int field : {int(Tree), int(Nodes), int(Leaves), int(MaxDepth), int(Bytes), int(Primary),
                          int(Reflection), int(Shadow), int(Meshes), int(Triangles), int(Depth),
                          int(Threshold), int(Size), int(LightKind)})
            EXPECT_EQ(a[field], b[field]) << field;
    }
}

TEST(BenchCli, HelpDescribesEveryOption) {
    RunResult run = runBench({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    for (const char* option : {"--mesh-dir", "--dragon", "--area-lights", "--width", "--height", "--trees",
                               "--depth", "--threshold", "--threads", "--output-dir", "--csv", "--verbose",
                               "--help", "--version", "--mesh=FILE", "--no-header", "--trace-pixel=X,Y",
                               "--trace-format", "--embree-batch"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

TEST(BenchCli, VersionPrintsTheProjectVersion) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"--width=8", "--version", "--csv"}}) {
        SCOPED_TRACE(args[0]);
        TempDir work;
        RunOptions options;
        options.workingDirectory = work.path();
        RunResult run = runBench(args, options);
        EXPECT_EQ(run.exitCode, 0) << describe(run);
        EXPECT_EQ(run.out, std::string("tolvanne-bench ") + TOLVANNE_VERSION + "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(entriesOf(work.path()).empty()) << "nothing is rendered";
    }
}

TEST(BenchCli, FailsOnMissingOrBrokenMeshes) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // mesh folder contents
        std::vector<std::string> extraArgs;
        const char* mentioned;
    };
    const std::string truncated = "4\n0 0 0\n0.1 0 0\n";
    const std::string badIndex = "3\n0 0 0\n0.1 0 0\n0 0.1 0\n1\n0 1 7 0\n";
    const std::string notNumbers = "a bunny\n";
    const Case cases[] = {
        {"plane.txt missing", {{"bunny.txt", kTinyBunny}}, {}, "plane.txt"},
        {"bunny.txt missing", {{"plane.txt", kTinyPlane}}, {}, "bunny.txt"},
        {"dragon.txt missing", {{"bunny.txt", kTinyBunny}, {"plane.txt", kTinyPlane}}, {"--dragon"}, "dragon.txt"},
        {"bunny.txt truncated", {{"bunny.txt", truncated}, {"plane.txt", kTinyPlane}}, {}, "bunny.txt"},
        {"plane.txt with an index out of range", {{"bunny.txt", kTinyBunny}, {"plane.txt", badIndex}}, {}, "plane.txt"},
        {"dragon.txt not numbers",
         {{"bunny.txt", kTinyBunny}, {"plane.txt", kTinyPlane}, {"dragon.txt", notNumbers}}, {"--dragon"}, "dragon.txt"},
        {"empty bunny.txt", {{"bunny.txt", ""}, {"plane.txt", kTinyPlane}}, {}, "bunny.txt"},
        {"bunny.txt with a vertex count past the int range",
         {{"bunny.txt", "2147483648\n0 0 0\n"}, {"plane.txt", kTinyPlane}}, {}, "the vertex count is too large"},
        {"plane.txt with a triangle count past the int range",
         {{"bunny.txt", kTinyBunny}, {"plane.txt", "3\n0 0 0\n0.1 0 0\n0 0 0.1\n99999999999\n"}}, {},
         "the triangle count is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir meshes, out;
        for (const auto& [file, text] : c.files) writeFile(meshes / file, text);
        std::vector<std::string> args = {"--mesh-dir=" + meshes.path(), "--width=8", "--height=8",
                                         "--output-dir=" + out.path()};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        RunResult run = runBench(args);
        EXPECT_EQ(run.exitCode, 1) << describe(run);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("tolvanne-bench: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.mentioned), std::string::npos) << run.err;
        // The loader's message, once: the program's own line, not also the loader's copy.
        const size_t first = run.err.find("Cannot load mesh file");
        EXPECT_NE(first, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Cannot load mesh file", first + 1), std::string::npos) << run.err;
        EXPECT_EQ(entriesOf(out.path()), std::set<std::string>{}) << joined(entriesOf(out.path()));
    }

    // A model of --mesh that is broken, by the reader's message.
    {
        TempDir out;
        RunResult run = runBench({"--mesh-dir=" + kDataDir, "--mesh=" + kFixtureDir + "meshes/ply/two_corner_face.ply",
                                  "--width=8", "--height=8", "--output-dir=" + out.path()});
        EXPECT_EQ(run.exitCode, 1) << describe(run);
        EXPECT_NE(run.err.find("two_corner_face.ply\": face 0 has 2 corners"), std::string::npos) << run.err;
    }

    // A mesh folder that does not exist at all.
    TempDir out;
    RunResult run = runBench({"--mesh-dir=/nonexistent/tolvanne-meshes", "--output-dir=" + out.path()});
    EXPECT_EQ(run.exitCode, 1) << describe(run);
    EXPECT_NE(run.err.find("/nonexistent/tolvanne-meshes"), std::string::npos) << run.err;
    EXPECT_EQ(entriesOf(out.path()), std::set<std::string>{});
}

TEST(BenchCli, FailsOnAnOutputFolderItCannotWrite) {
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> prepare;  // returns the --output-dir value
        const char* mentioned;
    };
    const Case cases[] = {
        {"folder does not exist", [](const TempDir& t) { return t / "missing"; }, "missing"},
        {"a file, not a folder",
         [](const TempDir& t) {
             writeFile(t / "plain-file", "x");
             return t / "plain-file";
         },
         "plain-file"},
        // Root may write anywhere, so only another user can see a read-only folder refuse.
        {"read-only folder",
         [](const TempDir& t) {
             fs::create_directory(t / "read-only");
             chmod((t / "read-only").c_str(), 0555);
             return t / "read-only";
         },
         "read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "read-only folder" && geteuid() == 0) continue;
        TempDir work;
        writeTinyMeshes(work.path(), false);
        std::string outDir = c.prepare(work);
        RunOptions options;
        options.workingDirectory = work.path();
        RunResult run = runBench({"--width=8", "--height=8", "--output-dir=" + outDir}, options);
        EXPECT_EQ(run.exitCode, 1) << describe(run);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("tolvanne-bench: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.mentioned), std::string::npos) << run.err;
        for (const auto& name : entriesOf(work.path())) { EXPECT_EQ(name.find(".png"), std::string::npos) << name; }
        if (fs::is_directory(outDir)) { EXPECT_EQ(entriesOf(outDir), std::set<std::string>{}); }
    }
}

TEST(BenchCli, NeverLeavesAPartialPngUnderTheFinalName) {
    // The final name taken by a folder: the rename fails, the finished temporary file goes.
    {
        SCOPED_TRACE("final name is a folder");
        TempDir meshes, out;
        writeTinyMeshes(meshes.path(), false);
        fs::create_directories(out / "bsp-tests.png/inside");
        RunResult run = runBench({"--mesh-dir=" + meshes.path(), "--width=8", "--height=8", "--trees=bsp",
                                  "--output-dir=" + out.path()});
        EXPECT_EQ(run.exitCode, 1) << describe(run);
        EXPECT_NE(run.err.find("bsp-tests.png"), std::string::npos) << run.err;
        // bsp.png was complete before the failure; nothing else but the blocking folder.
        EXPECT_EQ(entriesOf(out.path()), (std::set<std::string>{"bsp.png", "bsp-tests.png"}));
        EXPECT_TRUE(fs::is_directory(out / "bsp-tests.png"));
        Png png;
        EXPECT_TRUE(readPng(out / "bsp.png", png));
    }
    // The disk "fills up" in the middle of the first image: nothing is left, an older image of
    // the same name stays as it was.
    {
        SCOPED_TRACE("write fails part-way");
        TempDir out;
        SceneSetup setup;
        std::vector<std::string> args = setup.args();
        args.insert(args.end(), {"--trees=bsp", "--output-dir=" + out.path()});
        RunResult full = runBench(args);
        ASSERT_EQ(full.exitCode, 0) << describe(full);
        const std::string complete = readFile(out / "bsp.png");
        ASSERT_GT(complete.size(), 2000u);
        writeFile(out / "bsp.png", "older image");
        for (const char* name : {"bsp-tests.png", "bsp-heat.png", "bsp-tests16.png", "bsp-nodes16.png",
                                 "bsp-nodes-heat.png"}) {
            fs::remove(out / name);
        }

        RunOptions options;
        options.fileSizeLimit = static_cast<long>(complete.size() / 2);
        RunResult run = runBench(args, options);
        EXPECT_EQ(run.exitCode, 1) << describe(run);
        EXPECT_NE(run.err.find("bsp.png"), std::string::npos) << run.err;
        EXPECT_EQ(entriesOf(out.path()), std::set<std::string>{"bsp.png"});
        EXPECT_EQ(readFile(out / "bsp.png"), "older image");
    }
}

// The figures (or the help text asked for) are the product of the run: failing to print them is
// a failure too.
TEST(BenchCli, FailsWhenStandardOutputCannotBeWritten) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--width=8", "--height=8", "--trees=oc", "--csv"}, "tolvanne-bench: cannot write the figures"},
        {{"--width=8", "--height=8", "--trees=oc", "--verbose"}, "tolvanne-bench: cannot write the figures"},
        {{"--help"}, "tolvanne-bench: cannot write the help text"},
        {{"-h"}, "tolvanne-bench: cannot write the help text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        TempDir work;
        writeTinyMeshes(work.path(), false);
        RunOptions options;
        options.workingDirectory = work.path();
        options.stdoutFile = "/dev/full";
        RunResult run = runBench(c.args, options);
        EXPECT_EQ(run.exitCode, 1) << describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// A full disk is named as such, with the file it happened to, and leaves nothing behind.
TEST(BenchCli, ReportsAFullDeviceNamingTheFile) {
    TempDir out;
    RunOptions options;
    options.tinyDevice = out.path();
    SceneSetup setup;
    setup.width = 160;   // a PNG of this scene takes far more than the device's 8 KiB
    setup.height = 160;
    std::vector<std::string> args = setup.args();
    args.insert(args.end(), {"--trees=bsp", "--output-dir=" + out.path()});
    RunResult run = runBench(args, options);
    if (run.exitCode == kNoTinyDevice) {
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root or user namespaces); "
                        "PngFile.WriteToAFullDeviceSaysSo covers the message";
    }
    EXPECT_EQ(run.exitCode, 1) << describe(run);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("tolvanne-bench: cannot write '" + out.path() + "/bsp.png': the device is full"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("Write Error"), std::string::npos) << run.err;
}

// The PNG writer on a stream that refuses every byte with ENOSPC (the kernel's /dev/full): a
// small image fails only when flushed, a large one inside the encoder; both say the device is full.
TEST(PngFile, WriteToAFullDeviceSaysSo) {
    struct Case {
        const char* name;
        int side;
    };
    const Case cases[] = {{"fits the stream's buffer", 4}, {"larger than the buffer", 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rgb(static_cast<size_t>(c.side) * c.side * 3);
        uint32_t noise = 12345;  // incompressible pixels, so the encoder writes while it works
        for (uint8_t& byte : rgb) {
            noise = noise * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(noise >> 24);
        }
        FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        std::string reason;
        EXPECT_FALSE(writePng(full, c.side, c.side, rgb, reason));
        std::fclose(full);
        EXPECT_EQ(reason, "the device is full (no space left on it)");
    }
    EXPECT_EQ(describeWriteError(ENOSPC), "the device is full (no space left on it)");
    EXPECT_EQ(describeWriteError(EFBIG), std::strerror(EFBIG));
}

// ---------------------------------------------------------------------------------------------
// Standard error: progress only on a terminal, console lines only when asked for.

TEST(BenchCli, ShowsProgressOnlyOnATerminal) {
    struct Case {
        const char* name;
        bool terminal;
        bool verbose;
    };
    const Case cases[] = {
        {"pipe", false, false},
        {"terminal", true, false},
        {"pipe, verbose", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        writeTinyMeshes(work.path(), false);
        std::vector<std::string> args = {"--width=8", "--height=20", "--trees=bsp,kd", "--csv"};
        if (c.verbose) args.push_back("--verbose");
        RunOptions options;
        options.workingDirectory = work.path();
        options.stderrOnTerminal = c.terminal;
        RunResult run = runBench(args, options);
        ASSERT_EQ(run.exitCode, 0) << describe(run);
        // stdout is the same CSV in every case.
        EXPECT_EQ(treeColumn(parseCsv(run.out)), (std::vector<std::string>{"bsp", "kd"}));

        const bool hasProgress = run.err.find("rows 20/20") != std::string::npos;
        EXPECT_EQ(hasProgress, c.terminal) << run.err;
        if (c.terminal) {
            // One line that updates in place: carriage returns, no line feeds.
            EXPECT_NE(run.err.find("bsp: rows"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("kd: rows"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find('\r'), std::string::npos);
            EXPECT_EQ(run.err.find('\n'), std::string::npos) << run.err;
        }
        const bool hasConsole = run.err.find("Loading from .obj file") != std::string::npos &&
                                run.err.find("kD-Tree is built in") != std::string::npos;
        EXPECT_EQ(hasConsole, c.verbose) << run.err;
        if (!c.terminal && !c.verbose) { EXPECT_EQ(run.err, ""); }
    }
}

}  // namespace

// --trace-pixel: a pixel's rays through every tree, their counts summing to that pixel of the
// tree's 16-bit count images, each ray's steps ending at its own counts; the text form carries
// the same rays, and the report shows each tree's steps.
TEST(BenchCli, TracedPixelsAddUpToTheCountImages) {
    auto occurrences = [](const std::string& text, const std::string& needle) {
        size_t count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
        return count;
    };
    SceneSetup setup;
    TempDir out;
    // The sky, the bunny, the mirror floor that sees it, and the floor near the camera.
    const std::vector<std::pair<int, int>> pixels = {{0, 0}, {30, 40}, {32, 28}, {10, 60}};
    std::vector<std::string> args = setup.args();
    args.push_back("--output-dir=" + out.path());
    args.push_back("--report");
    for (const auto& [x, y] : pixels) args.push_back("--trace-pixel=" + std::to_string(x) + "," + std::to_string(y));
    std::vector<std::string> jsonArgs = args;
    jsonArgs.push_back("--trace-format=json");
    const RunResult run = runBench(jsonArgs);
    ASSERT_EQ(run.exitCode, 0) << describe(run);
    const nlohmann::json traces = nlohmann::json::parse(run.out);
    ASSERT_TRUE(traces.is_array());
    ASSERT_EQ(traces.size(), treeKinds().size() * pixels.size());

    size_t index = 0;
    int mirrorRays = 0, shadowRays = 0;
    for (const TreeKindRow& row : treeKinds()) {
        Png16 tests, visits;
        ASSERT_TRUE(readGrey16Png(out / (std::string(row.name) + "-tests16.png"), tests));
        ASSERT_TRUE(readGrey16Png(out / (std::string(row.name) + "-nodes16.png"), visits));
        for (const auto& [x, y] : pixels) {
            const nlohmann::json& trace = traces[index++];
            SCOPED_TRACE(std::string(row.name) + " pixel " + std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(trace.at("tree"), row.name);
            EXPECT_EQ(trace.at("pixel"), nlohmann::json::array({x, y}));
            const nlohmann::json& rays = trace.at("rays");
            ASSERT_FALSE(rays.empty());
            EXPECT_EQ(rays[0].at("kind"), "primary");
            int64_t triangleTests = 0, nodeVisits = 0;
            for (const nlohmann::json& ray : rays) {
                const int64_t rayTests = ray.at("triangle_tests"), rayVisits = ray.at("node_visits");
                triangleTests += rayTests;
                nodeVisits += rayVisits;
                EXPECT_EQ(ray.at("origin").size(), 3u);
                EXPECT_EQ(ray.at("direction").size(), 3u);
                const nlohmann::json& hit = ray.at("hit");
                EXPECT_TRUE(hit.is_null() || (hit.at("distance").is_number() && hit.at("triangle").is_number()));
                mirrorRays += ray.at("kind") == "mirror";
                shadowRays += ray.at("kind") == "shadow";
                // A step per node entered; the last one's counters are the ray's.
                const nlohmann::json& steps = ray.at("steps");
                ASSERT_EQ(int64_t(steps.size()), rayVisits);
                if (!steps.empty()) {
                    EXPECT_EQ(steps.back().at("tests_so_far"), rayTests);
                    EXPECT_EQ(steps.back().at("node_visits_so_far"), rayVisits);
                    EXPECT_EQ(steps.back().at("box_tests_so_far"), ray.at("box_tests"));
                    if (!hit.is_null()) {
                        EXPECT_EQ(steps.back().at("nearest_hit"), hit.at("distance"));
                    }
                }
            }
            EXPECT_EQ(triangleTests, tests.grey[size_t(y) * size_t(tests.width) + size_t(x)]);
            EXPECT_EQ(nodeVisits, visits.grey[size_t(y) * size_t(visits.width) + size_t(x)]);
        }
    }
    EXPECT_GT(mirrorRays, 0);
    EXPECT_GT(shadowRays, 0);

    // The text form: a block per tree and pixel, a line per ray and per step, the same rays.
    const RunResult text = runBench(args);
    ASSERT_EQ(text.exitCode, 0) << describe(text);
    size_t rays = 0, steps = 0;
    for (const nlohmann::json& trace : traces) {
        rays += trace.at("rays").size();
        for (const nlohmann::json& ray : trace.at("rays")) steps += ray.at("steps").size();
    }
    EXPECT_EQ(occurrences(text.out, "\n  ray "), rays);
    EXPECT_EQ(occurrences(text.out, "\n    step "), steps);
    EXPECT_EQ(occurrences(text.out, ", pixel 30,40: "), treeKinds().size());
    // The report: each traced pixel with every tree's steps beside each other.
    const std::string report = readFile(out / "report.html");
    EXPECT_NE(report.find("<h3>Pixel 30,40</h3>"), std::string::npos);
    EXPECT_EQ(occurrences(report, "<div class=\"traces\">"), pixels.size());
    EXPECT_EQ(occurrences(report, "<pre>"), treeKinds().size() * pixels.size());
}
