// Stored expectations: tolvanne-bench on three scenes with all four trees, against the images
// and counts kept in tests/fixtures/expected. Any change of a pixel, a tree's shape or a ray or
// test count shows here, whatever code it came from.
//
// After a change that is meant to change them, regenerate the files with one command and
// review the difference before committing it:
//     tests/expected/update_expected.sh [build-dir]
// (it runs this program with TOLVANNE_UPDATE_EXPECTED=1, which writes instead of comparing).
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/process.h"
#include "../support/test_files.h"

namespace fs = std::filesystem;

using test_files::readFile;
using test_files::TempDir;

namespace {

const std::string kExpectedDir = TOLVANNE_EXPECTED_DIR;
const char* const kKinds[] = {"oc", "bsp", "kd", "bvh", "bvh4", "bvh8"};
constexpr int kImageSide = 96;         // small: the area-light octree render stays quick

// The scenes, each run once with every tree kind.
struct SceneRun {
    const char* name;                  // prefix of the stored file names
    const char* option;                // tolvanne-bench option beyond the common ones, or ""
};
const SceneRun kScenes[] = {
    {"default", ""},
    {"dragon", "--dragon"},
    {"area", "--area-lights"},
};

// The CSV columns kept: every count and shape figure. Left out: the seconds and the rays per
// second (they vary from run to run), and memory_bytes, which sums the sizes of the tree's
// records (pointer size and alignment differ between platforms, and a record that loses an
// unused field changes it without changing any answer).
const char* const kKeptColumns[] = {"nodes",        "leaves",          "max_depth",
                                    "triangles_per_leaf", "primary_rays", "reflection_rays",
                                    "shadow_rays",  "tests_per_pixel"};

bool updating() {
    const char* flag = std::getenv("TOLVANNE_UPDATE_EXPECTED");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, separator)) cells.push_back(cell);
    return cells;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) result.push_back(line);
    }
    return result;
}

struct Png {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Reads a PNG as 8-bit RGB; false for a missing or damaged file.
bool readPng(const std::string& path, Png& png) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    png.width = static_cast<int>(image.width);
    png.height = static_cast<int>(image.height);
    png.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    return png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr) != 0;
}

// Compares two images pixel by pixel and says how many pixels differ and where the first is.
void expectSamePixels(const std::string& expectedPath, const std::string& actualPath) {
    SCOPED_TRACE(fs::path(expectedPath).filename().string());
    Png expected, actual;
    ASSERT_TRUE(readPng(expectedPath, expected)) << "cannot read " << expectedPath;
    ASSERT_TRUE(readPng(actualPath, actual)) << "cannot read " << actualPath;
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    int differing = 0;
    std::string first;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const uint8_t* e = &expected.rgb[(size_t(y) * expected.width + x) * 3];
            const uint8_t* a = &actual.rgb[(size_t(y) * actual.width + x) * 3];
            if (std::memcmp(e, a, 3) == 0) continue;
            if (differing++ == 0) {
                first = "first at x " + std::to_string(x) + ", y " + std::to_string(y) + ": expected " +
                        std::to_string(e[0]) + " " + std::to_string(e[1]) + " " + std::to_string(e[2]) +
                        ", got " + std::to_string(a[0]) + " " + std::to_string(a[1]) + " " +
                        std::to_string(a[2]);
            }
        }
    }
    EXPECT_EQ(differing, 0) << differing << " of " << expected.width * expected.height
                            << " pixels differ (" << first << ")";
}

// Runs tolvanne-bench on one scene with CSV output; its standard output goes to `csvPath`.
int runBench(const SceneRun& scene, const std::string& outputDir, const std::string& csvPath) {
    std::vector<std::string> args = {"--mesh-dir=" TOLVANNE_DATA_DIR, "--output-dir=" + outputDir,
                                     "--width=" + std::to_string(kImageSide),
                                     "--height=" + std::to_string(kImageSide), "--csv"};
    if (scene.option[0] != '\0') args.push_back(scene.option);
    return test_process::run(TOLVANNE_BENCH_BINARY, args, "", csvPath).exitCode;
}

// The kept columns of the bench's CSV, as rows "scene,tree,figures..." keyed by scene and tree.
std::map<std::string, std::string> keptRows(const std::string& scene, const std::string& csv) {
    std::map<std::string, std::string> rows;
    std::vector<std::string> all = lines(csv);
    if (all.empty()) return rows;
    const std::vector<std::string> header = split(all[0], ',');
    std::vector<size_t> kept;
    for (const char* name : kKeptColumns) {
        for (size_t c = 0; c < header.size(); ++c) {
            if (header[c] == name) kept.push_back(c);
        }
    }
    EXPECT_EQ(kept.size(), std::size(kKeptColumns)) << "columns missing from " << all[0];
    for (size_t i = 1; i < all.size(); ++i) {
        const std::vector<std::string> cells = split(all[i], ',');
        if (cells.size() != header.size()) {
            ADD_FAILURE() << "row of " << cells.size() << " cells: " << all[i];
            continue;
        }
        std::string row = scene + "," + cells[0];
        for (size_t c : kept) row += "," + cells[c];
        rows[scene + "/" + cells[0]] = row;
    }
    return rows;
}

std::string csvHeader() {
    std::string header = "scene,tree";
    for (const char* name : kKeptColumns) header += std::string(",") + name;
    return header;
}

// The stored figures, keyed like keptRows.
std::map<std::string, std::string> storedRows() {
    std::map<std::string, std::string> rows;
    std::vector<std::string> all = lines(readFile(kExpectedDir + "/figures.csv"));
    EXPECT_FALSE(all.empty()) << "no " << kExpectedDir << "/figures.csv";
    if (all.empty()) return rows;
    EXPECT_EQ(all[0], csvHeader());
    for (size_t i = 1; i < all.size(); ++i) {
        const std::vector<std::string> cells = split(all[i], ',');
        if (cells.size() >= 2) rows[cells[0] + "/" + cells[1]] = all[i];
    }
    return rows;
}

// Names the columns of the first cell that differs between two figure rows.
std::string firstDifference(const std::string& expected, const std::string& actual) {
    const std::vector<std::string> e = split(expected, ','), a = split(actual, ',');
    const std::vector<std::string> names = split(csvHeader(), ',');
    for (size_t c = 0; c < names.size(); ++c) {
        const std::string ec = c < e.size() ? e[c] : "(none)", ac = c < a.size() ? a[c] : "(none)";
        if (ec != ac) return names[c] + ": expected " + ec + ", got " + ac;
    }
    return "";
}

TEST(StoredExpectations, BenchImagesAndCountsOfEveryTreeAndScene) {
    TempDir out;
    ASSERT_FALSE(out.path().empty());
    std::map<std::string, std::string> actual;
    for (const SceneRun& scene : kScenes) {
        SCOPED_TRACE(scene.name);
        const std::string folder = out.path() + "/" + scene.name;
        fs::create_directory(folder);
        const std::string csvPath = folder + "/figures.csv";
        ASSERT_EQ(runBench(scene, folder, csvPath), 0) << "tolvanne-bench failed on " << scene.name;
        std::map<std::string, std::string> rows = keptRows(scene.name, readFile(csvPath));
        EXPECT_EQ(rows.size(), std::size(kKinds)) << readFile(csvPath);
        actual.insert(rows.begin(), rows.end());
    }

    if (updating()) {
        fs::create_directories(kExpectedDir);
        std::ofstream csv(kExpectedDir + "/figures.csv", std::ios::trunc);
        csv << csvHeader() << '\n';
        for (const SceneRun& scene : kScenes) {
            for (const char* kind : kKinds) {
                csv << actual[std::string(scene.name) + "/" + kind] << '\n';
                for (const char* suffix : {".png", "-tests.png"}) {
                    fs::copy_file(out.path() + "/" + scene.name + "/" + kind + suffix,
                                  kExpectedDir + "/" + scene.name + "-" + kind + suffix,
                                  fs::copy_options::overwrite_existing);
                }
            }
        }
        ASSERT_TRUE(csv.good()) << "cannot write " << kExpectedDir << "/figures.csv";
        std::printf("Wrote the expectations to %s\n", kExpectedDir.c_str());
        return;
    }

    const std::map<std::string, std::string> stored = storedRows();
    for (const SceneRun& scene : kScenes) {
        for (const char* kind : kKinds) {
            const std::string key = std::string(scene.name) + "/" + kind;
            SCOPED_TRACE(key);
            auto found = stored.find(key);
            if (found == stored.end()) {
                ADD_FAILURE() << "no stored figures for " << key;
            } else {
                EXPECT_EQ(actual[key], found->second) << firstDifference(found->second, actual[key]);
            }
            for (const char* suffix : {".png", "-tests.png"}) {
                expectSamePixels(kExpectedDir + "/" + scene.name + "-" + kind + suffix,
                                 out.path() + "/" + scene.name + "/" + kind + suffix);
            }
        }
        // The BVHs find every nearest hit the kD-tree finds: the same image, whatever is stored.
        for (const char* bvh : {"bvh", "bvh4", "bvh8"}) {
            SCOPED_TRACE(std::string(scene.name) + ": " + bvh + " against kd");
            expectSamePixels(out.path() + "/" + scene.name + "/kd.png",
                             out.path() + "/" + scene.name + "/" + bvh + ".png");
        }
    }
}

}  // namespace
