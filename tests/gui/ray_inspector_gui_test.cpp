// The ray inspector in the real workbench window, for every kind of tree: a left click on a
// pixel of a render brings the preview back with that pixel's rays drawn in their colours; the
// step keys replay the primary ray's walk down the tree, the node entered drawn highlighted and
// told in the status panel and on the console; at the end of the last ray the counts are those
// the render counted for the pixel (traced again here by the library); Escape and a right click
// close it.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "accel/scene_tree.h"
#include "accel/tree_kinds.h"
#include "app/scene.h"
#include "core/console.h"
#include "core/memory_available.h"
#include "core/window_size.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "ui/layout.h"
#include "ui/ray_inspector.h"
#include "ui/status_panel.h"

namespace {

constexpr int kSide = 640;
constexpr int kRenderX = 585, kRenderY = 625;   // "Render" at (535, 615), 100 x 20
// A pixel on the reflective floor beside the bunny: its primary ray hits the floor, its mirror
// ray goes up into the sky, and the floor's hit casts a shadow ray to each light.
constexpr int kPixelX = 470, kPixelY = 300;

bool sameColour(Rgb p, Vec3 c) {
    return std::abs(p.r - int(c.x * 255 + 0.5f)) <= 2 && std::abs(p.g - int(c.y * 255 + 0.5f)) <= 2 &&
           std::abs(p.b - int(c.z * 255 + 0.5f)) <= 2;
}

int pixelsOf(const Image& image, Vec3 colour) {
    return image.count([&](Rgb p) { return sameColour(p, colour); });
}

// The last console line that starts with "Inspector: ".
std::string lastInspectorLine(Workbench& bench) {
    std::string found;
    for (const std::string& line : bench.outputLines()) {
        if (line.rfind("Inspector: ", 0) == 0) found = line;
    }
    return found;
}

int inspectorLines(Workbench& bench) {
    int count = 0;
    for (const std::string& line : bench.outputLines()) count += line.rfind("Inspector: ", 0) == 0 ? 1 : 0;
    return count;
}

// Sends a key and waits for the console line the change prints.
std::string keyAndLine(Workbench& bench, const std::string& key) {
    const int before = inspectorLines(bench);
    if (!bench.key(key)) return "";
    if (!bench.waitForOutput("Inspector: ", 60, before + 1)) return "";
    return lastInspectorLine(bench);
}

struct StepPosition {
    int ray = 0, rays = 0, step = 0, steps = 0;
    int64_t testsSoFar = -1, visitsSoFar = -1, renderTests = -1, renderVisits = -1;
};

int64_t number(const std::string& grouped) {
    std::string digits;
    for (char c : grouped) {
        if (c != ',') digits += c;
    }
    return std::strtoll(digits.c_str(), nullptr, 10);
}

bool parseLine(const std::string& line, StepPosition& at) {
    static const std::regex ray("ray ([0-9,]+) of ([0-9,]+):");
    static const std::regex step("step ([0-9,]+) of ([0-9,]+):");
    static const std::regex pixel("so far: ([0-9,]+) tests?, ([0-9,]+) node visits? \\(render: ([0-9,]+), ([0-9,]+)\\)");
    std::smatch m;
    if (!std::regex_search(line, m, ray)) return false;
    at.ray = int(number(m[1]));
    at.rays = int(number(m[2]));
    if (!std::regex_search(line, m, step)) return false;
    at.step = int(number(m[1]));
    at.steps = int(number(m[2]));
    if (!std::regex_search(line, m, pixel)) return false;
    at.testsSoFar = number(m[1]);
    at.visitsSoFar = number(m[2]);
    at.renderTests = number(m[3]);
    at.renderVisits = number(m[4]);
    return true;
}

// What the render counts for the pixel, by the library in this process: the start-up scene and
// camera with a tree of the kind.
PixelSample libraryPixel(TreeKind kind) {
    std::ostringstream quiet;
    setConsole(&quiet);
    windowWidth = kSide;
    windowHeight = kSide;
    Scene* scene = createScene(TOLVANNE_DATA_DIR);
    if (kind != TreeKind::BSP) rebuildTree(*scene, kind);
    scene->camera->update();
    setConsole(nullptr);
    Renderer& renderer = *scene->renderer;
    renderer.width = kSide;
    renderer.height = kSide;
    setupImagePlane(renderer);
    buildLightSamples(renderer);
    const PixelSample sample = tracePixel(renderer, renderer.context, kPixelY, kPixelX);
    destroyScene(scene);
    return sample;
}

// The status panel's backing height for so many lines.
int statusHeight(size_t lines) {
    const std::vector<StatusLine> texts(lines, StatusLine{"0", StatusTone::Figures});
    return statusPanelLayout(kSide, kSide, texts).box.height;
}

bool isBacking(Rgb p) { return p.r == 26 && p.g == 26 && p.b == 26; }

// The width of the status panel's backing as the window shows it, along its top padding row,
// which no glyph reaches (0: none).
int measuredStatusWidth(const Image& image) {
    const int x = kStatusMargin + 1, bottom = kSide - kStatusMargin - 1;
    if (!isBacking(image.at(x, bottom))) return 0;
    int top = bottom;
    while (top > 0 && isBacking(image.at(x, top - 1))) --top;
    int right = x;
    while (right + 1 < kSide && isBacking(image.at(right + 1, top))) ++right;
    return right + 1 - kStatusMargin;
}

// The band of one line of the status panel while the inspector is open (the tree's line, then
// the inspector's five), as wide as the narrower of the two images' backings.
PixelRect statusLineBand(size_t line, const Image& a, const Image& b) {
    const std::vector<StatusLine> texts(6, StatusLine{"0", StatusTone::Figures});
    const StatusPanelLayout layout = statusPanelLayout(kSide, kSide, texts);
    return {layout.box.x, layout.origins[line].y, std::min(measuredStatusWidth(a), measuredStatusWidth(b)),
            kStatusLineHeight};
}

// The height of the status panel's backing as the window shows it (0: none).
int measuredStatusHeight(const Image& image) {
    const int x = kStatusMargin + 1, bottom = kSide - kStatusMargin - 1;
    if (!isBacking(image.at(x, bottom))) return 0;
    int top = bottom;
    while (top > 0 && isBacking(image.at(x, top - 1))) --top;
    return bottom + 1 - top;
}

class RayInspectorWindow : public ::testing::TestWithParam<TreeKind> {};

TEST_P(RayInspectorWindow, DrawsAPixelsRaysAndStepsThroughItsTraversal) {
    const TreeKind kind = GetParam();
    const PixelSample expected = libraryPixel(kind);

    Workbench bench;
    ASSERT_TRUE(bench.start()) << bench.output();
    ASSERT_TRUE(bench.waitForOutput("BSP tree is built in", 120)) << bench.output();
    ASSERT_TRUE(bench.waitFrames(3));
    if (kind != TreeKind::BSP) {
        const std::string built = std::string(treeLabel(kind)) + " is built in ";
        const PanelPoint button = treeButtonPoint(kSide, kSide, static_cast<int>(kind));
        ASSERT_TRUE(bench.click(button.x + kTreeButtonWidth / 2, button.y + kButtonHeight / 2));
        ASSERT_TRUE(bench.waitForOutput(built, 120)) << bench.output();
    }
    ASSERT_TRUE(bench.click(kRenderX, kRenderY));
    const Image rendered = bench.waitForRender();
    ASSERT_FALSE(rendered.empty()) << bench.output();

    // A left click on the image: the preview at the render's camera, the rays drawn. Seen from
    // the render's eye the primary ray is a point; its shadow and mirror rays are lines.
    ASSERT_TRUE(bench.click(kPixelX, kPixelY));
    ASSERT_TRUE(bench.waitForOutput("Inspector: ray 1 of ", 60)) << bench.output();
    StepPosition at;
    ASSERT_TRUE(parseLine(lastInspectorLine(bench), at)) << lastInspectorLine(bench);
    EXPECT_EQ(at.ray, 1);
    EXPECT_EQ(at.step, 0);
    ASSERT_GT(at.steps, 0);
    ASSERT_GE(at.rays, 3) << "a primary ray, a shadow ray to each light and a mirror ray";
    EXPECT_EQ(at.renderTests, expected.tests) << lastInspectorLine(bench);
    EXPECT_EQ(at.renderVisits, expected.nodeVisits) << lastInspectorLine(bench);
    EXPECT_EQ(at.testsSoFar, 0);
    const Image opened = bench.waitForSettle();
    EXPECT_GT(Image::differingPixels(opened, rendered, 8), kSide * kSide / 20) << "the preview is back";
    const int shadowPixels = pixelsOf(opened, kLitShadowRayColor) + pixelsOf(opened, kBlockedShadowRayColor);
    EXPECT_GT(shadowPixels, 50) << bench.save(opened, "opened");
    EXPECT_GT(pixelsOf(opened, kMirrorRayColor), 20) << bench.save(opened, "opened");
    EXPECT_EQ(pixelsOf(opened, kCurrentStepColor), 0) << "no step yet " << bench.save(opened, "opened");
    // The status panel: the tree's line and the inspector's five.
    EXPECT_EQ(measuredStatusHeight(opened), statusHeight(6)) << bench.save(opened, "opened");

    // Orbit a little (left drag from an empty corner, then C for any selection it made): now the
    // primary ray, from the render's eye to its hit, is a line too.
    ASSERT_TRUE(bench.drag(320, 40, 360, 60));
    ASSERT_TRUE(bench.key("c"));
    const Image turned = bench.waitForSettle();
    EXPECT_GT(pixelsOf(turned, kPrimaryRayColor), 30) << bench.save(turned, "turned");

    // The first step: the root, highlighted.
    std::string line = keyAndLine(bench, "n");
    ASSERT_TRUE(parseLine(line, at)) << line;
    EXPECT_EQ(at.step, 1);
    EXPECT_NE(line.find("; node 0:"), std::string::npos) << line;
    const Image first = bench.waitForSettle();
    EXPECT_GT(pixelsOf(first, kCurrentStepColor), 100) << bench.save(first, "first-step");
    EXPECT_EQ(pixelsOf(first, kEarlierStepColor), 0) << bench.save(first, "first-step");
    // The status panel's step line now tells the step ("before the first step" before); the
    // ray's line above it is the same.
    EXPECT_GT(Image::differingPixels(opened, first, statusLineBand(2, opened, first)), 20) << bench.save(first, "first-step");
    EXPECT_EQ(Image::differingPixels(opened, first, statusLineBand(1, opened, first)), 0) << bench.save(first, "first-step");

    // The next: the root dimmed beneath it.
    if (at.steps >= 2) {
        line = keyAndLine(bench, "n");
        ASSERT_TRUE(parseLine(line, at)) << line;
        EXPECT_EQ(at.step, 2);
        const Image second = bench.waitForSettle();
        EXPECT_GT(pixelsOf(second, kCurrentStepColor), 20) << bench.save(second, "second-step");
        EXPECT_GT(pixelsOf(second, kEarlierStepColor), 20) << bench.save(second, "second-step");
        line = keyAndLine(bench, "b");
        ASSERT_TRUE(parseLine(line, at)) << line;
        EXPECT_EQ(at.step, 1);
    }

    // To the end: the primary ray's leaf that holds its hit, its triangle filled.
    line = keyAndLine(bench, "e");
    ASSERT_TRUE(parseLine(line, at)) << line;
    EXPECT_EQ(at.step, at.steps);
    EXPECT_TRUE(std::regex_search(line, std::regex("; leaf [0-9,]+: [0-9,]+ triangles? tested, nearest hit t = [0-9.]+, triangle [0-9,]+;")))
        << line;
    if (const char* shot = std::getenv("TOLVANNE_INSPECTOR_SCREENSHOT")) {
        if (kind == TreeKind::KD) bench.waitForSettle().savePng(shot);
    }

    // The last ray (back from the first), to its end: the pixel's counts are the render's.
    line = keyAndLine(bench, "p");
    ASSERT_TRUE(parseLine(line, at)) << line;
    EXPECT_EQ(at.ray, at.rays);
    EXPECT_EQ(at.step, 0);
    line = keyAndLine(bench, "e");
    ASSERT_TRUE(parseLine(line, at)) << line;
    EXPECT_EQ(at.testsSoFar, expected.tests) << line;
    EXPECT_EQ(at.visitsSoFar, expected.nodeVisits) << line;
    line = keyAndLine(bench, "s");
    ASSERT_TRUE(parseLine(line, at)) << line;
    EXPECT_EQ(at.step, 0);

    // Escape closes it: no ray drawn, the preview's status lines.
    ASSERT_TRUE(bench.key("Escape"));
    ASSERT_TRUE(bench.waitForOutput("Inspector closed", 60)) << bench.output();
    const Image closed = bench.waitForSettle();
    EXPECT_LT(pixelsOf(closed, kPrimaryRayColor) + pixelsOf(closed, kMirrorRayColor), 5) << bench.save(closed, "closed");
    EXPECT_NE(measuredStatusHeight(closed), statusHeight(6)) << bench.save(closed, "closed");

    // Render again, open again, and a right click closes it.
    ASSERT_TRUE(bench.click(kRenderX, kRenderY));
    ASSERT_FALSE(bench.waitForRender(2).empty()) << bench.output();
    ASSERT_TRUE(bench.click(kPixelX, kPixelY));
    ASSERT_TRUE(bench.waitForOutput("Inspector: ray 1 of ", 60, 2)) << bench.output();
    ASSERT_TRUE(bench.click(kPixelX, kPixelY, 3));
    ASSERT_TRUE(bench.waitForOutput("Inspector closed", 60, 2)) << bench.output();
}

std::string kindName(const ::testing::TestParamInfo<TreeKind>& info) {
    return treeKindRow(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, RayInspectorWindow,
                         ::testing::Values(TreeKind::Oc, TreeKind::BSP, TreeKind::KD, TreeKind::BVH, TreeKind::BVH4,
                                           TreeKind::BVH8),
                         kindName);

}  // namespace
