// "Render" in the real workbench window: the traced image, pixel for pixel what the library
// computes for the same scene and camera, stays on screen while the mouse moves and gives way to
// the preview on a right click; with false colour on, the image is grey levels and the average
// test count is printed; while it is traced, the rows still to come show the preview.
#include <gtest/gtest.h>

#include <cmath>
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
#include "ui/status_panel.h"

namespace {

constexpr int kWindowSide = 640;
// Centres of the main panel's buttons in a 640 x 640 window (top-left corners (535, 615) and
// (535, 590), 100 x 20 each).
constexpr int kRenderX = 585, kRenderY = 625;
constexpr int kFalseColourX = 585, kFalseColourY = 600;
constexpr PixelRect kRenderButton{534, 614, 102, 22};  // its outline brightens in the pass that clicks it
// A light's property panel: the left arrow of its point / area switch and the kind's label.
constexpr int kLightKindArrowX = 5 + 8, kLightKindArrowY = 390 + 8;
constexpr PixelRect kLightKindLabel{26, 390, 40, 17};
// The start-up orbit distance, and one where the lights at y = 5 are in view: a middle drag
// down zooms out by a unit every 25 pixels.
constexpr float kStartDistance = 5, kFarDistance = 20;
constexpr int kZoomDragPixels = static_cast<int>((kFarDistance - kStartDistance) * 25);

// Where the status panel may draw, over a rendered image or the preview: its backing at its
// widest, five lines tall. It tells the figures of the last build and render, so it differs
// from one image to the next; the status tests check it.
PixelRect statusArea() {
    const std::vector<StatusLine> lines(5, StatusLine{std::string(200, '0'), StatusTone::Figures});
    const PixelBox b = statusPanelLayout(kWindowSide, kWindowSide, lines).box;
    return {b.x, b.y, b.width, b.height};
}

// Pixels that differ by more than tolerance outside the status panel's area.
int differingOutsideStatus(const Image& a, const Image& b, int tolerance = 0) {
    return Image::differingPixels(a, b, tolerance) - Image::differingPixels(a, b, statusArea(), tolerance);
}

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
    LibraryImage result;
    result.image.width = kWindowSide;
    result.image.height = kWindowSide;
    result.image.pixels.resize(size_t(kWindowSide) * kWindowSide);
    for (int row = 0; row < kWindowSide; ++row) {
        for (int column = 0; column < kWindowSide; ++column) {
            uint8_t rgb[3];
            toRgb8(pixelColor(renderer, renderer.context, row, column), rgb);
            result.image.pixels[size_t(row) * kWindowSide + column] = Rgb{rgb[0], rgb[1], rgb[2]};
        }
    }
    result.testsPerPixel = renderer.context.testsPerPixel;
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

// Where a world point shows in the window for the start-up orbit camera at the given distance,
// by the image plane the renderer and picking use.
void project(Vec3 world, float distance, int& x, int& y) {
    Camera camera(45, 0.01f, 100, Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0));
    camera.distance = distance;
    camera.update();
    const Transform& t = camera.transform;
    const Vec3 v = world - t.position;
    const float depth = dot(v, t.axisZ);
    const float u = dot(v, t.axisX) / depth, w = dot(v, t.axisY) / depth;
    const float tanHalf = std::tan(45 * 0.0174532925f * 0.5f);  // square window: aspect 1
    x = static_cast<int>((tanHalf - u) / (2 * tanHalf) * kWindowSide);
    y = static_cast<int>((tanHalf - w) / (2 * tanHalf) * kWindowSide);
}

// The lowest row that is white from edge to edge (a render's progress line), or -1.
int lowestWhiteRow(const Image& image) {
    for (int y = image.height - 1; y >= 0; --y) {
        const PixelRect row{0, y, image.width, 1};
        if (image.count(row, [](Rgb p) { return p.r == 255 && p.g == 255 && p.b == 255; }) == image.width) return y;
    }
    return -1;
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
    Image rendered = bench.waitForRender();
    ASSERT_FALSE(rendered.empty()) << bench.output();
    int differing = differingOutsideStatus(rendered, expected.image);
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

    // Moving the mouse (no button held) and left clicks where the panel was repaint nothing (a
    // left click elsewhere on the image opens the ray inspector: its own test). No frame is
    // drawn meanwhile: each input call waits for the ticks that saw it.
    for (int step = 0; step < 6; ++step) ASSERT_TRUE(bench.moveMouse(100 + 80 * step, 200 + 50 * step));
    ASSERT_TRUE(bench.click(kFalseColourX, kFalseColourY));  // clicks nothing over the image
    EXPECT_EQ(Image::differingPixels(bench.grab(), rendered), 0);

    // A right click brings the live preview back, from the same camera as before the render.
    bench.moveMouse(kRenderX, kRenderY);
    ASSERT_TRUE(bench.click(kRenderX, kRenderY, 3));
    Image back = bench.waitForSettle();
    EXPECT_GT(Image::differingPixels(back, rendered, 8), kWindowSide * kWindowSide / 10);
    EXPECT_LT(differingOutsideStatus(back, preview, 8), 200);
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
    Image rendered = bench.waitForRender();
    ASSERT_FALSE(rendered.empty()) << bench.output();

    int differing = differingOutsideStatus(rendered, expected.image);
    if (differing != 0) {
        bench.save(rendered, "window");
        bench.save(expected.image, "library");
    }
    EXPECT_EQ(differing, 0) << "images in " << bench.artefactDirectory();
    // Grey everywhere but in the status panel, whose hint is coloured.
    auto coloured = [](Rgb p) { return p.r != p.g || p.g != p.b; };
    EXPECT_EQ(rendered.count(coloured) - rendered.count(statusArea(), coloured), 0);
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

TEST(RenderWindow, RowsNotYetTracedShowThePreviewOfEveryRender) {
    Workbench bench;
    startWorkbench(bench);
    if (HasFatalFailure()) return;

    // A render slow enough to be seen in progress: light B (-5, 5, 1) becomes an area light, 81
    // shadow rays per hit instead of one. Back off until it is in view, select it, flip its kind
    // in its panel, come back to the start-up view and clear the selection.
    ASSERT_TRUE(bench.drag(320, 100, 320, 100 + kZoomDragPixels, 2));
    int lightX = 0, lightY = 0;
    project(Vec3(-5, 5, 1), kFarDistance, lightX, lightY);
    ASSERT_TRUE(bench.click(lightX, lightY));
    const Image pointLight = bench.waitForSettle();
    ASSERT_TRUE(bench.click(kLightKindArrowX, kLightKindArrowY));
    const Image areaLight = bench.waitForSettle();
    ASSERT_GT(Image::differingPixels(pointLight, areaLight, kLightKindLabel, 16), 20)
        << "light B's panel shows its kind switched: " << bench.save(pointLight, "point-light") << " "
        << bench.save(areaLight, "area-light");
    ASSERT_TRUE(bench.drag(320, 100 + kZoomDragPixels, 320, 100, 2));
    ASSERT_TRUE(bench.key("c"));

    // The first render meets a front buffer never drawn into; the second one, after a right
    // press, meets the first render there. Either way the rows below the latest progress line
    // show the preview of the moment "Render" was pressed.
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass == 1 ? "first render" : "second render, after a right press");
        ASSERT_TRUE(bench.moveMouse(kRenderX, kRenderY));
        const Image preview = bench.waitForSettle();

        // Press and release in one batch, and no waiting for ticks: the next tick renders. Once
        // the first progress line shows, the program is stopped for the screenshot.
        ASSERT_TRUE(bench.sendChain({"mousedown", "1", "mouseup", "1"}, false));
        bench.waitForChange(preview, 60, kWindowSide / 2);
        ASSERT_TRUE(bench.freezeAnywhere());
        const Image during = bench.grab();
        const size_t renderLines = linesStartingWith(bench, "Scene is rendered in ").size();
        bench.thaw();
        ASSERT_EQ(renderLines, size_t(pass - 1)) << "the render ended before the screenshot";

        const int line = lowestWhiteRow(during);
        ASSERT_GE(line, 0) << "a progress line shows while rows are traced: " << bench.save(during, "during");
        ASSERT_LT(line, kWindowSide - 100) << "rows left to compare";
        const PixelRect untraced{0, line + 1, kWindowSide, kWindowSide - line - 1};
        // The preview of the tick that ran the render, in which the button shows its click.
        const int differing = Image::differingPixels(during, preview, untraced, 8) -
                              Image::differingPixels(during, preview, kRenderButton, 8);
        EXPECT_LE(differing, 50) << "rows " << untraced.y << " and below: "
                                 << bench.save(preview, "preview-" + std::to_string(pass)) << " "
                                 << bench.save(during, "during-" + std::to_string(pass));

        ASSERT_FALSE(bench.waitForRender(pass).empty()) << bench.output();
        if (pass == 1) {
            ASSERT_TRUE(bench.click(320, 20, 3));
        }
    }
}

TEST(RenderWindow, LeftClicksOnTheImageRunNoRenderUnseen) {
    // Every "Scene is rendered in" line stands for an image on screen: left presses on the
    // image where "Render" was click nothing, neither inside a later press's pick nor once the
    // preview is back.
    Workbench bench;
    startWorkbench(bench);
    if (HasFatalFailure()) return;
    bench.moveMouse(kRenderX, kRenderY);
    const Image preview = bench.waitForSettle();
    ASSERT_TRUE(bench.click(kRenderX, kRenderY));
    const Image rendered = bench.waitForRender();
    ASSERT_FALSE(rendered.empty()) << bench.output();

    ASSERT_TRUE(bench.click(kRenderX, kRenderY));
    ASSERT_TRUE(bench.click(kRenderX, kRenderY));
    ASSERT_TRUE(bench.click(kRenderX, kRenderY, 3));
    bench.waitForChange(rendered, 60, kWindowSide * kWindowSide / 10, 8);
    const Image back = bench.waitForSettle();
    EXPECT_LT(differingOutsideStatus(back, preview, 8), 200)
        << "the preview, not another render " << bench.save(back, "back") << " "
        << bench.save(preview, "preview");
    EXPECT_EQ(linesStartingWith(bench, "Scene is rendered in ").size(), 1u) << bench.output();
}
