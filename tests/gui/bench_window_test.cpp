// The workbench's "Render" in a real window paints, pixel for pixel, the images tolvanne-bench
// writes for the same scene and window size.
#include "harness.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ui/status_panel.h"

namespace {

// The start-up window and the main panel's buttons at that size (centres of the buttons).
constexpr int kWindowSide = 640;
constexpr int kRenderX = 535 + 50, kRenderY = 615 + 10;          // "Render", 100 x 20
constexpr int kFalseColourX = 535 + 50, kFalseColourY = 590 + 10;  // "P. Color OFF", 100 x 20
constexpr int kBvhX = 535 + 16, kBvhY = 445 + 10;                  // "BVH", 32 x 20, above "Tree depth"

// Pixels that differ outside the status panel, which the window draws over a rendered image (at
// its widest, three lines).
int differingOutsideStatus(const Image& a, const Image& b) {
    const std::vector<StatusLine> lines(3, StatusLine{std::string(200, '0'), StatusTone::Figures});
    const PixelBox s = statusPanelLayout(kWindowSide, kWindowSide, lines).box;
    return Image::differingPixels(a, b) - Image::differingPixels(a, b, PixelRect{s.x, s.y, s.width, s.height});
}

std::string benchBinary() { return TOLVANNE_BENCH_BINARY; }

class TempFolder {
public:
    TempFolder() {
        char name[] = "/tmp/tolvanne-bench-window.XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool loadPng(const std::string& path, Image& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) return false;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = Rgb{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    }
    return true;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The tests_per_pixel cell of the CSV's one data row, found by its title.
double csvTestsPerPixel(const std::string& csv) {
    std::istringstream in(csv);
    std::string header, row;
    std::getline(in, header);
    std::getline(in, row);
    // The column named tests_per_pixel, wherever it stands.
    std::istringstream titles(header), cells(row);
    for (std::string title, cell; std::getline(titles, title, ',') && std::getline(cells, cell, ',');) {
        if (title == "tests_per_pixel") return std::atof(cell.c_str());
    }
    return -1;
}

// Runs tolvanne-bench for one tree kind over the start-up scene at the window's size; its render
// lands in folder/KIND.png.
bool runBench(const std::string& folder, const std::string& kind, std::string& errors) {
    const std::string command = "'" + benchBinary() + "' --mesh-dir='" TOLVANNE_DATA_DIR "' --trees=" + kind +
                                " --csv --width=640 --height=640 --output-dir='" + folder + "' > '" + folder +
                                "/figures.csv' 2> '" + folder + "/errors.txt'";
    const bool ran = std::system(command.c_str()) == 0;
    errors = readText(folder + "/errors.txt");
    return ran;
}

// The number after the last "Intersection test count per pixel: " of the program's output.
double printedTestsPerPixel(const std::string& output) {
    const std::string label = "Intersection test count per pixel: ";
    size_t at = output.rfind(label);
    return at == std::string::npos ? -1 : std::atof(output.c_str() + at + label.size());
}

TEST(BenchWindow, RenderPaintsTheBenchImagesPixelForPixel) {
    // The bench's images of the start-up scene: median-split tree, 640 x 640.
    TempFolder out;
    ASSERT_FALSE(out.path().empty());
    ASSERT_EQ(access(benchBinary().c_str(), X_OK), 0) << "tolvanne-bench not built: " << benchBinary();
    std::string errors;
    ASSERT_TRUE(runBench(out.path(), "bsp", errors)) << errors;
    Image shadedPng, falseColourPng;
    ASSERT_TRUE(loadPng(out.path() + "/bsp.png", shadedPng));
    ASSERT_TRUE(loadPng(out.path() + "/bsp-tests.png", falseColourPng));
    const double benchTestsPerPixel = csvTestsPerPixel(readText(out.path() + "/figures.csv"));

    Workbench bench;
    ASSERT_TRUE(bench.start()) << bench.output();
    ASSERT_TRUE(bench.waitForOutput("BSP tree is built in", 120)) << bench.output();
    ASSERT_TRUE(bench.waitFrames(3));
    WindowGeometry window = bench.geometry();
    ASSERT_EQ(window.width, kWindowSide);
    ASSERT_EQ(window.height, kWindowSide);

    // "Render" with false colour off.
    ASSERT_TRUE(bench.click(kRenderX, kRenderY));
    Image shaded = bench.waitForRender();
    ASSERT_FALSE(shaded.empty()) << bench.output();
    int differing = differingOutsideStatus(shaded, shadedPng);
    if (differing != 0) {
        bench.save(shaded, "window-render");
        bench.save(shadedPng, "bench-render");
    }
    EXPECT_EQ(differing, 0) << "window render and bsp.png differ; images in " << bench.artefactDirectory();

    // Back to the preview (right click), false colour on, "Render" again.
    ASSERT_TRUE(bench.click(320, 320, 3));
    ASSERT_TRUE(bench.waitFrames(3));
    ASSERT_TRUE(bench.click(kFalseColourX, kFalseColourY));
    ASSERT_TRUE(bench.waitFrames(2));
    ASSERT_TRUE(bench.click(kRenderX, kRenderY));
    ASSERT_TRUE(bench.waitForOutput("Intersection test count per pixel", 600)) << bench.output();
    Image falseColour = bench.waitForRender(2);
    ASSERT_FALSE(falseColour.empty()) << bench.output();
    differing = differingOutsideStatus(falseColour, falseColourPng);
    if (differing != 0) {
        bench.save(falseColour, "window-false-colour");
        bench.save(falseColourPng, "bench-false-colour");
    }
    EXPECT_EQ(differing, 0) << "window false colour and bsp-tests.png differ; images in "
                            << bench.artefactDirectory();

    // The same average test count: the window sums it in single precision pixel by pixel.
    const double printed = printedTestsPerPixel(bench.output());
    ASSERT_GT(benchTestsPerPixel, 0);
    EXPECT_NEAR(printed, benchTestsPerPixel, 1e-3 * benchTestsPerPixel) << bench.output();
}

// The "BVH" button: the construction lines on the console, then "Render" paints the bench's
// image of the BVH pixel for pixel.
TEST(BenchWindow, BvhButtonBuildsTheTreeAndRendersTheBenchImage) {
    TempFolder out;
    ASSERT_FALSE(out.path().empty());
    ASSERT_EQ(access(benchBinary().c_str(), X_OK), 0) << "tolvanne-bench not built: " << benchBinary();
    std::string errors;
    ASSERT_TRUE(runBench(out.path(), "bvh", errors)) << errors;
    Image bvhPng;
    ASSERT_TRUE(loadPng(out.path() + "/bvh.png", bvhPng));

    Workbench bench;
    ASSERT_TRUE(bench.start()) << bench.output();
    ASSERT_TRUE(bench.waitForOutput("BSP tree is built in", 120)) << bench.output();
    ASSERT_TRUE(bench.waitFrames(3));
    ASSERT_TRUE(bench.click(kBvhX, kBvhY));
    ASSERT_TRUE(bench.waitForOutput("BVH is built in", 120)) << bench.output();
    // The second construction line pair: "Tree construction has started." then the BVH's.
    const std::vector<std::string> lines = bench.outputLines();
    size_t built = 0;
    while (built < lines.size() && lines[built].find("BVH is built in") == std::string::npos) ++built;
    ASSERT_LT(built, lines.size());
    ASSERT_GT(built, 0u);
    EXPECT_EQ(lines[built - 1], "Tree construction has started.");
    const std::string& line = lines[built];
    EXPECT_EQ(line.rfind("BVH is built in ", 0), 0u) << line;
    EXPECT_GE(line.size(), std::string(" seconds").size());
    EXPECT_EQ(line.substr(line.size() - 8), " seconds") << line;
    char* end = nullptr;
    const double seconds = std::strtod(line.c_str() + std::strlen("BVH is built in "), &end);
    EXPECT_GE(seconds, 0) << line;
    EXPECT_EQ(std::string(end), " seconds") << line;

    ASSERT_TRUE(bench.waitFrames(3));
    ASSERT_TRUE(bench.click(kRenderX, kRenderY));
    Image shaded = bench.waitForRender();
    ASSERT_FALSE(shaded.empty()) << bench.output();
    const int differing = differingOutsideStatus(shaded, bvhPng);
    if (differing != 0) {
        bench.save(shaded, "window-render");
        bench.save(bvhPng, "bench-render");
    }
    EXPECT_EQ(differing, 0) << "window render and bvh.png differ; images in " << bench.artefactDirectory();
}

}  // namespace
