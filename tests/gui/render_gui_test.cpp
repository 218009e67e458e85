// "Render" in the real workbench window: the traced image, pixel for pixel what the library
// computes for the same scene and camera, stays on screen while the mouse moves and gives way to
// the preview on a right click; with false colour on, the image is grey levels and the average
// test count is printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/scene.h"
#include "core/console.h"
#include "core/window_size.h"
#include "harness.h"
#include "render/renderer.h"
#include "scene/camera.h"

namespace {

constexpr int kWindowSide = 640;
// Centres of the main panel's buttons in a 640 x 640 window (top-left corners (535, 615) and
// (535, 590), 100 x 20 each).
constexpr int kRenderX = 585, kRenderY = 625;
constexpr int kFalseColourX = 585, kFalseColourY = 600;

// The start-up scene traced by the library in this process, as the window shows it.
struct LibraryImage {
    Image image;
    float testsPerPixel = 0;
};

LibraryImage libraryImage(bool falseColour) {
    std::ostringstream quiet;
    setConsole(&quiet);
    windowWidth = kWindowSide;
    windowHeight = kWindowSide;
    Scene* scene = createScene(TOLVANNE_DATA_DIR);
    scene->camera->update();  // one tick without input places the camera as the window has it
    setConsole(nullptr);

    Renderer& renderer = *scene->renderer;
    renderer.width = kWindowSide;
    renderer.height = kWindowSide;
    renderer.pseudoColor = falseColour;
    setupImagePlane(renderer);
    buildLightSamples(renderer);
    testsPerPixel = 0;
    LibraryImage result;
    result.image.width = kWindowSide;
    result.image.height = kWindowSide;
    result.image.pixels.resize(size_t(kWindowSide) * kWindowSide);
    for (int row = 0; row < kWindowSide; ++row) {
        for (int column = 0; column < kWindowSide; ++column) {
            uint8_t rgb[3];
            toRgb8(pixelColor(renderer, row, column), rgb);
            result.image.pixels[size_t(row) * kWindowSide + column] = Rgb{rgb[0], rgb[1], rgb[2]};
        }
    }
    result.testsPerPixel = testsPerPixel;
    destroyScene(scene);
    return result;
}

// The lines the program printed that start with prefix.
std::vector<std::string> linesStartingWith(Workbench& bench, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : bench.outputLines()) {
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    }
    return found;
}

// Starts the workbench and waits until its preview is drawn.
void startWorkbench(Workbench& bench) {
    ASSERT_TRUE(bench.start()) << bench.output();
    ASSERT_TRUE(bench.waitForOutput("BSP tree is built in", 120)) << bench.output();
    ASSERT_TRUE(bench.waitFrames(3));
    WindowGeometry window = bench.geometry();
    ASSERT_EQ(window.width, kWindowSide);
    ASSERT_EQ(window.height, kWindowSide);
}

}  // namespace

TEST(RenderWindow, ShowsTheLibrarysImageUntilARightClick) {
    LibraryImage expected = libraryImage(false);

    Workbench bench;
    startWorkbench(bench);
    if (HasFatalFailure()) return;
    bench.moveMouse(kRenderX, kRenderY);
    Image preview = bench.waitForSettle();

    ASSERT_TRUE(bench.click(kRenderX, kRenderY));
    ASSERT_TRUE(bench.waitForOutput("Scene is rendered in", 600)) << bench.output();
    Workbench::sleepSeconds(0.3);
    Image rendered = bench.grab();
    int differing = Image::differingPixels(rendered, expected.image);
    if (differing != 0) {
        bench.save(rendered, "window");
        bench.save(expected.image, "library");
    }
    EXPECT_EQ(differing, 0) << "images in " << bench.artefactDirectory();
    // The bunny and its reflective floor: a lit, coloured picture, not a blank window.
    EXPECT_GT(rendered.count([](Rgb p) { return !p.isBlack(8); }), kWindowSide * kWindowSide / 10);
    EXPECT_GT(rendered.count([](Rgb p) { return p.r != p.g || p.g != p.b; }), 1000);

    std::vector<std::string> timeLines = linesStartingWith(bench, "Scene is rendered in ");
    ASSERT_EQ(timeLines.size(), 1u) << bench.output();
    EXPECT_TRUE(std::regex_match(timeLines[0], std::regex("Scene is rendered in [0-9.]+(e-?[0-9]+)? seconds")))
        << timeLines[0];
    EXPECT_TRUE(linesStartingWith(bench, "Intersection test count per pixel: ").empty());

    // Moving the mouse (no button held) and left clicks on the image repaint nothing. No frame
    // is drawn meanwhile, so the input waits are kept short.
    bench.inputTimeout = 0.2;
    for (int step = 0; step < 6; ++step) bench.moveMouse(100 + 80 * step, 200 + 50 * step);
    bench.click(320, 20);  // above the scene: selects nothing, so the preview is the same after
    Workbench::sleepSeconds(0.5);
    EXPECT_EQ(Image::differingPixels(bench.grab(), rendered), 0);
    bench.inputTimeout = 5;

    // A right click brings the live preview back, from the same camera as before the render.
    bench.moveMouse(kRenderX, kRenderY);
    ASSERT_TRUE(bench.click(kRenderX, kRenderY, 3));
    Image back = bench.waitForSettle();
    EXPECT_GT(Image::differingPixels(back, rendered, 8), kWindowSide * kWindowSide / 10);
    EXPECT_LT(Image::differingPixels(back, preview, 8), 200);
}

TEST(RenderWindow, FalseColourShowsGreyLevelsAndTheAverageTestCount) {
    LibraryImage expected = libraryImage(true);

    Workbench bench;
    startWorkbench(bench);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(bench.click(kFalseColourX, kFalseColourY));
    ASSERT_TRUE(bench.waitFrames(2));
    ASSERT_TRUE(bench.click(kRenderX, kRenderY));
    ASSERT_TRUE(bench.waitForOutput("Intersection test count per pixel: ", 600)) << bench.output();
    Workbench::sleepSeconds(0.3);
    Image rendered = bench.grab();

    int differing = Image::differingPixels(rendered, expected.image);
    if (differing != 0) {
        bench.save(rendered, "window");
        bench.save(expected.image, "library");
    }
    EXPECT_EQ(differing, 0) << "images in " << bench.artefactDirectory();
    EXPECT_EQ(rendered.count([](Rgb p) { return p.r != p.g || p.g != p.b; }), 0);
    // Several grey levels, from dark (few tests) to white (192 or more).
    EXPECT_GT(rendered.count([](Rgb p) { return p.r == 255; }), 100);
    EXPECT_GT(rendered.count([](Rgb p) { return p.r > 0 && p.r < 128; }), 100);

    // The time line, then the average on the line right after it.
    std::vector<std::string> lines = bench.outputLines();
    size_t at = 0;
    while (at < lines.size() && lines[at].rfind("Scene is rendered in ", 0) != 0) ++at;
    ASSERT_LT(at + 1, lines.size()) << bench.output();
    const std::string label = "Intersection test count per pixel: ";
    ASSERT_EQ(lines[at + 1].rfind(label, 0), 0u) << bench.output();
    std::ostringstream printed;
    printed << expected.testsPerPixel;
    EXPECT_EQ(lines[at + 1].substr(label.size()), printed.str());
}
