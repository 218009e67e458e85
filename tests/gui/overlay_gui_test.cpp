// The control overlay in the real workbench window: buttons, arrows, gizmo handles and the tree
// panel clicked with the mouse, their effects read back from the console and the pixels.
#include "harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scene/camera.h"

namespace {

// The start-up window is 640 x 640: the parameter block's anchor is (535, 560).
constexpr int kSide = 640;
struct Point { int x, y; };
constexpr Point kBunny{45, 15};
constexpr Point kLight{45, 90};
constexpr Point kDepthUp{599 + 8, 490 + 8};
constexpr Point kDepthDown{535 + 8, 490 + 8};
constexpr Point kThresholdDown{535 + 8, 530 + 8};
constexpr Point kBSP{569 + 16, 560 + 10};
constexpr Point kKD{603 + 16, 560 + 10};
constexpr Point kShow{535 + 24, 30 + 10};
constexpr Point kPositionXUp{69 + 8, 140 + 8};
constexpr Point kPositionXDown{5 + 8, 140 + 8};
constexpr PixelRect kDepthValue{556, 490, 24, 18};      // "%d" label of "Tree depth"
constexpr PixelRect kThresholdValue{556, 530, 24, 18};  // "%d" label of "Threshold"
constexpr PixelRect kPropertyColumn{0, 115, 100, 320};  // where a property panel goes
constexpr PixelRect kPositionXLabel{26, 140, 40, 17};   // "X: %.1f"
constexpr PixelRect kPositionYZLabels{26, 160, 40, 37};
constexpr PixelRect kPositionLabels{26, 140, 40, 57};

bool white(Rgb c) { return c.r >= 250 && c.g >= 250 && c.b >= 250; }
bool boxGreen(Rgb c) { return c.g > 60 && c.g > c.r + 40 && c.g > c.b + 40; }
bool handleRed(Rgb c) { return c.r > 120 && c.g < 20 && c.b < 20; }

// Where a world point shows in the window for an orbit camera at the given distance from the
// origin (the start-up orbit), by the same image plane the renderer and picking use.
Point project(Vec3 world, float distance) {
    Camera camera(45, 0.01f, 100, Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0));
    camera.distance = distance;
    camera.update();
    const Transform& t = camera.transform;
    const Vec3 v = world - t.position;
    const float depth = dot(v, t.axisZ);
    const float u = dot(v, t.axisX) / depth, w = dot(v, t.axisY) / depth;
    const float tanHalf = std::tan(45 * 0.0174532925f * 0.5f);  // square window: aspect 1
    return {static_cast<int>((tanHalf - u) / (2 * tanHalf) * kSide),
            static_cast<int>((tanHalf - w) / (2 * tanHalf) * kSide)};
}

PixelRect around(Point p, int radius) { return {p.x - radius, p.y - radius, 2 * radius + 1, 2 * radius + 1}; }

// The text of a label: its white pixels, whatever the preview shows behind them.
std::string glyphs(const Image& image, PixelRect r) {
    std::string mask;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) mask += white(image.at(x, y)) ? '#' : '.';
        mask += '\n';
    }
    return mask;
}

class OverlayGui : public ::testing::Test {
protected:
    Workbench bench;

    void SetUp() override {
        ASSERT_TRUE(bench.start()) << bench.output();
        ASSERT_TRUE(bench.waitForOutput("BSP tree is built in", 120)) << bench.output();
        ASSERT_TRUE(bench.waitFrames(3));
    }

    // A click as a user makes it: move there first (the pick uses the last motion position),
    // then press and release in different ticks.
    void click(Point p) { ASSERT_TRUE(bench.click(p.x, p.y)); }
};

}  // namespace

TEST_F(OverlayGui, LightButtonAddsAWhiteCrossAtZeroFiveZero) {
    // Back off to distance 20 (middle drag, 25 pixels per unit) so that y = 5 is in view, and
    // hide the meshes so that only light markers remain in the preview.
    ASSERT_TRUE(bench.drag(320, 100, 320, 475, 2));
    ASSERT_TRUE(bench.key("h"));
    const Image before = bench.waitForSettle();
    const Point marker = project(Vec3(0, 5, 0), 20);
    ASSERT_GT(marker.y, 100);
    EXPECT_EQ(before.count(around(marker, 30), white), 0) << bench.save(before, "before-light");

    click(kLight);
    const Image after = bench.waitForSettle();
    EXPECT_GT(after.count(around(marker, 30), white), 15) << bench.save(after, "after-light");
    // Nothing else white appeared in the preview: the marker is the only change there.
    const PixelRect preview{100, 60, 420, 420};
    EXPECT_EQ(after.count(preview, white) - before.count(preview, white),
              after.count(around(marker, 30), white));
}

TEST_F(OverlayGui, KdButtonBuildsTheCostDrivenTree) {
    click(kKD);
    ASSERT_TRUE(bench.waitForOutput("kD-Tree is built in", 120)) << bench.output();
    const std::string out = bench.output();
    const size_t started = out.rfind("Tree construction has started.");
    const size_t built = out.find("kD-Tree is built in ");
    ASSERT_NE(started, std::string::npos);
    EXPECT_LT(started, built);
    const std::string line = out.substr(built, out.find('\n', built) - built);
    EXPECT_NE(line.find(" seconds"), std::string::npos) << line;
    EXPECT_EQ(bench.waitForOutput("Tree construction has started.", 0, 2), true);
}

TEST_F(OverlayGui, ThreeDepthStepsThenBSPBuildWithDepth23) {
    const Image start = bench.waitForSettle();
    for (int i = 0; i < 3; ++i) click(kDepthUp);
    // Threshold 50 -> 35 puts a "3" glyph where the depth label has its first digit.
    for (int i = 0; i < 3; ++i) click(kThresholdDown);
    const Image after = bench.waitForSettle();
    const std::string depth20 = glyphs(start, kDepthValue);
    const std::string depth23 = glyphs(after, kDepthValue);
    EXPECT_NE(depth20, depth23) << bench.save(after, "depth-23");

    // "23" is the "2" of "20" followed by the "3" of "35": digits advance 7 pixels.
    constexpr int kDigit = 7;
    const PixelRect firstDigit{kDepthValue.x, kDepthValue.y, kDigit, kDepthValue.height};
    const PixelRect secondDigit{kDepthValue.x + kDigit, kDepthValue.y, kDigit, kDepthValue.height};
    const PixelRect threshold3{kThresholdValue.x, kThresholdValue.y, kDigit, kThresholdValue.height};
    EXPECT_EQ(glyphs(after, firstDigit), glyphs(start, firstDigit));
    EXPECT_EQ(glyphs(after, secondDigit), glyphs(after, threshold3))
        << bench.save(after, "depth-23") << " " << bench.save(start, "depth-20");
    EXPECT_NE(glyphs(after, secondDigit), glyphs(start, secondDigit));

    click(kBSP);
    ASSERT_TRUE(bench.waitForOutput("BSP tree is built in", 120, 2)) << bench.output();

    // Three steps down show "20" again.
    for (int i = 0; i < 3; ++i) click(kDepthDown);
    const Image back = bench.waitForSettle();
    EXPECT_EQ(glyphs(back, kDepthValue), depth20);
}

TEST_F(OverlayGui, BunnyButtonAddsASelectedMeshToMoveDragAndDelete) {
    const Image start = bench.waitForSettle();
    EXPECT_EQ(start.count(kPropertyColumn, white), 0) << "nothing selected at start";

    // "Bunny": a third mesh, selected, with its panel in the left column.
    click(kBunny);
    ASSERT_TRUE(bench.waitForOutput("Loading from .obj file", 30, 3)) << bench.output();
    const Image added = bench.waitForSettle();
    EXPECT_GT(added.count(kPropertyColumn, white), 300) << bench.save(added, "bunny-added");

    // Its position x right arrow: one unit along x; the preview and the "X:" label change.
    click(kPositionXUp);
    const Image moved = bench.waitForSettle();
    EXPECT_GT(Image::differingPixels(added, moved, PixelRect{100, 100, 430, 430}, 16), 500)
        << bench.save(moved, "bunny-moved");
    EXPECT_NE(glyphs(added, kPositionXLabel), glyphs(moved, kPositionXLabel));

    // Drag the X handle by its own on-screen length: the handle follows the mouse along x,
    // y and z stay.
    const Point from = project(Vec3(1, 0, 0), 5), to = project(Vec3(2, 0, 0), 5);
    const Point middle{(from.x + to.x) / 2, (from.y + to.y) / 2};
    const Point drop{middle.x + (to.x - from.x), middle.y + (to.y - from.y)};
    ASSERT_GT(moved.count(around(middle, 3), handleRed), 0) << bench.save(moved, "no-handle");
    EXPECT_EQ(moved.count(around(drop, 3), handleRed), 0);
    ASSERT_TRUE(bench.drag(middle.x, middle.y, drop.x, drop.y));
    const Image dragged = bench.waitForSettle();
    EXPECT_NE(glyphs(dragged, kPositionXLabel), glyphs(moved, kPositionXLabel))
        << bench.save(dragged, "bunny-dragged");
    EXPECT_EQ(glyphs(dragged, kPositionYZLabels), glyphs(moved, kPositionYZLabels));
    EXPECT_GT(dragged.count(around(drop, 4), handleRed), 0) << bench.save(dragged, "bunny-dragged");

    // Dragging across the screen line of the X axis moves nothing.
    const Point across{drop.x - (to.y - from.y), drop.y + (to.x - from.x)};
    ASSERT_TRUE(bench.drag(drop.x, drop.y, across.x, across.y));
    const Image crossed = bench.waitForSettle();
    EXPECT_EQ(glyphs(crossed, kPositionLabels), glyphs(dragged, kPositionLabels))
        << bench.save(crossed, "bunny-crossed");
    EXPECT_GT(crossed.count(around(drop, 4), handleRed), 0);

    // "D" deletes it: no panel, and the preview as at start.
    ASSERT_TRUE(bench.key("d"));
    const Image deleted = bench.waitForSettle();
    EXPECT_EQ(deleted.count(kPropertyColumn, white), 0) << bench.save(deleted, "bunny-deleted");
    EXPECT_LT(Image::differingPixels(start, deleted, 8), 50);
}

TEST_F(OverlayGui, ShowDrawsTheTreeBoxesOverThePreview) {
    const Image before = bench.waitForSettle();
    const PixelRect preview{0, 0, kSide, kSide};
    const int greenBefore = before.count(preview, boxGreen);
    click(kShow);
    const Image shown = bench.waitForChange(before, 5, 200);
    EXPECT_GT(shown.count(preview, boxGreen), greenBefore + 300) << bench.save(shown, "tree-shown");
    click(kShow);  // hide again
    const Image hidden = bench.waitForSettle();
    EXPECT_LT(hidden.count(preview, boxGreen), greenBefore + 20) << bench.save(hidden, "tree-hidden");
}
