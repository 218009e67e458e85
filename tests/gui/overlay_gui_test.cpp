// The control overlay in the real workbench window: buttons, arrows, gizmo handles and the tree
// panel clicked with the mouse, their effects read back from the console and the pixels.
#include "harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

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
constexpr Point kMaterialRedUp{69 + 8, 325 + 8};
constexpr Point kBunnyBody{280, 340};  // on the start-up bunny, clear of its gizmo's handles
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

    // The mouse moved to p, then the given xdotool commands, all within one tick.
    bool chainAt(Point p, const std::vector<std::string>& commands) {
        const WindowGeometry g = bench.geometry();
        std::vector<std::string> chain{"mousemove", std::to_string(g.x + p.x), std::to_string(g.y + p.y)};
        chain.insert(chain.end(), commands.begin(), commands.end());
        return bench.sendChain(chain);
    }

    // Steps the selected mesh's position with its arrows from one whole-unit place to another.
    void stepPosition(Vec3 from, Vec3 to) {
        for (int axis = 0; axis < 3; ++axis) {
            const int steps = static_cast<int>(std::lround(to[axis] - from[axis]));
            const int row = 140 + 20 * axis + 8;
            for (int i = 0; i < std::abs(steps); ++i) click(Point{steps > 0 ? 69 + 8 : 5 + 8, row});
        }
    }
};

// A point of the gizmo line from `from` to `to` (world, start-up camera) inside a button's face,
// more than 6 pixels from its edges and from its caption's origin, so that only the face and the
// line lie in the 10 x 10 pick region: the one nearest the face's middle row, or {-1, -1}.
Point handleUnderButton(Vec3 from, Vec3 to, PixelRect face, Point caption) {
    const Point a = project(from, 5), b = project(to, 5);
    Point best{-1, -1};
    int bestOffset = face.height;
    for (int k = 1; k < 400; ++k) {
        const Point p{a.x + (b.x - a.x) * k / 400, a.y + (b.y - a.y) * k / 400};
        const bool inside = p.x > face.x + 6 && p.x < face.x + face.width - 6 && p.y > face.y + 6 &&
                            p.y < face.y + face.height - 6;
        const bool clearOfCaption = std::abs(p.x - caption.x) > 6 || std::abs(p.y - caption.y) > 6;
        const int offset = std::abs(2 * p.y - (2 * face.y + face.height));
        if (inside && clearOfCaption && offset < bestOffset) {
            best = p;
            bestOffset = offset;
        }
    }
    return best;
}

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

TEST_F(OverlayGui, PressThenCActsOnNoOtherWidget) {
    // A press whose frame comes only after "C" has cleared the selection: without the bunny's
    // panel the numbers after it shift by its 23 widgets, yet the press acts on nothing else.
    const Point origin = project(Vec3(0, 0, 0), 5);
    auto middle = [&](Vec3 end) {
        const Point e = project(end, 5);
        return Point{(origin.x + e.x) / 2, (origin.y + e.y) / 2};
    };
    struct Case { const char* name; Point at; } cases[] = {
        {"material R right arrow, not \"Render\"", kMaterialRedUp},
        {"X handle, not \"Oc\"", middle(Vec3(1, 0, 0))},
        {"Y handle, not \"BSP\"", middle(Vec3(0, 1, 0))},
        {"Z handle, not \"kD\"", middle(Vec3(0, 0, 1))},
    };
    // The chain's events all reach one tick. Its frame acts on the press before the key is
    // read? No: the key comes within the same batch, so the press acts on the panel of the
    // frame after "C", where nothing of the bunny's is drawn; the material's red value and
    // the rest of the panel must read as before.
    const PixelRect aboveRed{0, 115, 100, 210}, belowRed{0, 345, 100, 90};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        click(kBunnyBody);
        const Image selected = bench.waitForSettle();
        ASSERT_GT(selected.count(kPropertyColumn, white), 300) << bench.save(selected, "not-selected");

        ASSERT_TRUE(chainAt(c.at, {"mousedown", "1", "key", "c", "mouseup", "1"}));
        const Image cleared = bench.waitForSettle();  // a render, had one started, is over by now
        ASSERT_FALSE(bench.waitForOutput("Scene is rendered in", 0)) << bench.output();
        EXPECT_FALSE(bench.waitForOutput("Tree construction has started.", 0, 2)) << bench.output();
        EXPECT_EQ(cleared.count(kPropertyColumn, white), 0) << bench.save(cleared, "not-cleared");

        // Selected again, the bunny's panel reads as before: nothing else stepped or dragged.
        click(kBunnyBody);
        const Image again = bench.waitForSettle();
        EXPECT_EQ(glyphs(again, aboveRed), glyphs(selected, aboveRed))
            << bench.save(selected, "before") << " " << bench.save(again, "after");
        EXPECT_EQ(glyphs(again, belowRed), glyphs(selected, belowRed));
        ASSERT_TRUE(bench.key("c"));
    }
}

// The middles of the start-up bunny's gizmo handles (the bunny at the origin, the camera at 5).
struct Handle { const char* name; Point at; };
std::vector<Handle> startupHandles() {
    const Point origin = project(Vec3(0, 0, 0), 5);
    auto middle = [&](Vec3 end) {
        const Point e = project(end, 5);
        return Point{(origin.x + e.x) / 2, (origin.y + e.y) / 2};
    };
    return {{"X handle", middle(Vec3(1, 0, 0))}, {"Y handle", middle(Vec3(0, 1, 0))}, {"Z handle", middle(Vec3(0, 0, 1))}};
}

TEST_F(OverlayGui, AHandlePressedRightAfterAJumpMovesNothingUntilThePointerMoves) {
    // A fast pointer: the jump onto a handle and the press arrive within one tick. The drag
    // starts where the press was, so the handle's tick moves nothing, and later ticks move by
    // the pointer's movement since the press.
    click(kBunnyBody);
    const Image selected = bench.waitForSettle();
    ASSERT_GT(selected.count(kPropertyColumn, white), 300) << bench.save(selected, "not-selected");
    for (const Handle& h : startupHandles()) {
        SCOPED_TRACE(h.name);
        ASSERT_TRUE(bench.moveMouse(kBunnyBody.x, kBunnyBody.y));
        ASSERT_TRUE(chainAt(h.at, {"mousedown", "1"}));
        const Image grabbed = bench.waitForSettle();
        EXPECT_GT(grabbed.count(around(h.at, 3), [](Rgb c) { return c.r > 240 || c.g > 240 || c.b > 240; }), 0)
            << "the handle is grabbed " << bench.save(grabbed, "grabbed");
        EXPECT_EQ(glyphs(grabbed, kPositionLabels), glyphs(selected, kPositionLabels))
            << bench.save(grabbed, "jumped") << " " << bench.save(selected, "before");
        ASSERT_TRUE(bench.release());
        const Image released = bench.waitForSettle();
        EXPECT_EQ(glyphs(released, kPositionLabels), glyphs(selected, kPositionLabels));
    }

    // The same press, then a drag along the X handle: the bunny moves by the drag alone.
    const Handle x = startupHandles()[0];
    const Point end = project(Vec3(1, 0, 0), 5);
    ASSERT_TRUE(bench.moveMouse(kBunnyBody.x, kBunnyBody.y));
    ASSERT_TRUE(chainAt(x.at, {"mousedown", "1"}));
    ASSERT_TRUE(bench.moveMouse(end.x, end.y));
    ASSERT_TRUE(bench.release());
    const Image dragged = bench.waitForSettle();
    EXPECT_NE(glyphs(dragged, kPositionXLabel), glyphs(selected, kPositionXLabel)) << bench.save(dragged, "dragged");
    EXPECT_EQ(glyphs(dragged, kPositionYZLabels), glyphs(selected, kPositionYZLabels));
}

TEST_F(OverlayGui, AnOrbitPressedRightAfterAJumpKeepsTheView) {
    // Above the scene, where a press selects nothing: jump there and press within one tick,
    // hold the button for some ticks, release where pressed. The view stays as it was.
    const Point above{320, 20}, elsewhere{420, 60};
    ASSERT_TRUE(bench.moveMouse(above.x, above.y));
    const Image before = bench.waitForSettle();
    ASSERT_TRUE(chainAt(elsewhere, {"mousedown", "1"}));
    ASSERT_TRUE(bench.waitTicks(3));
    const Image held = bench.waitForSettle();
    ASSERT_TRUE(bench.release());
    EXPECT_EQ(Image::differingPixels(before, held), 0) << bench.save(before, "before") << " " << bench.save(held, "held");
    EXPECT_EQ(Image::differingPixels(before, bench.waitForSettle()), 0);
}

TEST_F(OverlayGui, AGrabClearedByCMovesNothingAfterTheClear) {
    // A handle grabbed, then "C" while the button is still held; the pointer moves on, the
    // button comes up unseen by the panel, and the bunny is selected again by a press that
    // jumps onto it (the pointer still, so the camera does not orbit). Its position is where it
    // was before the grab.
    for (const Handle& h : startupHandles()) {
        SCOPED_TRACE(h.name);
        click(kBunnyBody);
        const Image selected = bench.waitForSettle();
        ASSERT_GT(selected.count(kPropertyColumn, white), 300) << bench.save(selected, "not-selected");

        ASSERT_TRUE(bench.moveMouse(h.at.x, h.at.y));
        ASSERT_TRUE(bench.press());
        ASSERT_TRUE(bench.key("c"));
        ASSERT_TRUE(bench.moveMouse(h.at.x + 60, h.at.y - 60));
        ASSERT_TRUE(bench.release());
        EXPECT_EQ(bench.waitForSettle().count(kPropertyColumn, white), 0) << "cleared";

        ASSERT_TRUE(chainAt(kBunnyBody, {"mousedown", "1"}));
        ASSERT_TRUE(bench.release());
        const Image again = bench.waitForSettle();
        ASSERT_GT(again.count(kPropertyColumn, white), 300) << bench.save(again, "not-reselected");
        EXPECT_EQ(glyphs(again, kPositionLabels), glyphs(selected, kPositionLabels))
            << bench.save(selected, "before") << " " << bench.save(again, "after");
        ASSERT_TRUE(bench.key("c"));
    }
}

TEST_F(OverlayGui, FastDoublePressOnBunnyAddsTwoBunnies) {
    click(kBunnyBody);  // the start-up bunny: its labels read as a new bunny's at the origin
    const Image reference = bench.waitForSettle();
    ASSERT_TRUE(bench.key("c"));

    ASSERT_TRUE(chainAt(kBunny, {"mousedown", "1", "mouseup", "1", "mousedown", "1", "mouseup", "1"}));
    ASSERT_TRUE(bench.waitForOutput("Loading from .obj file", 30, 4)) << bench.output();
    const Image added = bench.waitForSettle();
    EXPECT_EQ(glyphs(added, kPositionLabels), glyphs(reference, kPositionLabels))
        << "the second new bunny stands at the origin too " << bench.save(added, "added")
        << " " << bench.save(reference, "reference");
    ASSERT_TRUE(bench.waitFrames(5));
    EXPECT_FALSE(bench.waitForOutput("Loading from .obj file", 0, 5)) << bench.output();
}

TEST_F(OverlayGui, ButtonsWinOverGizmoHandlesRunningUnderThem) {
    // The bunny, selected, is stepped with its arrows until one axis of its gizmo runs under
    // a button; a drag from that button along the axis clicks the button and moves nothing.
    const PixelRect previewArea{0, 0, kSide, kSide};
    struct Case {
        const char* name;
        Vec3 position;
        int axis;
        PixelRect face;
        Point caption;  // the caption's raster position
        std::function<bool(const Image& before, const Image& after)> acted;
    } cases[] = {
        // First, while the start-up tree's box (the one "Show" shows) is in view.
        {"Y handle under \"Show\"", {2, 1, 0}, 1, {535, 30, 48, 20}, {545, 44},
         [&](const Image& before, const Image& after) {
             return after.count(previewArea, boxGreen) > before.count(previewArea, boxGreen) + 300;
         }},
        {"X handle under \"P. Color\"", {0, -1, 2}, 0, {535, 590, 100, 20}, {543, 604},
         [&](const Image& before, const Image& after) {
             const PixelRect caption{535, 590, 100, 20};  // "OFF" becomes "ON"
             return glyphs(after, caption) != glyphs(before, caption);
         }},
        {"Z handle under \"kD\"", {2, -2, 1}, 2, {603, 560, 32, 20}, {612, 574},
         [&](const Image&, const Image&) { return bench.waitForOutput("kD-Tree is built in", 60); }},
    };
    click(kBunnyBody);
    Vec3 at(0, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stepPosition(at, c.position);
        at = c.position;
        Vec3 end = c.position;
        end[c.axis] += 1;
        const Point p = handleUnderButton(c.position, end, c.face, c.caption);
        ASSERT_GE(p.x, 0) << "the gizmo axis misses the button";
        const Point a = project(c.position, 5), b = project(end, 5);
        const float length = std::hypot(float(b.x - a.x), float(b.y - a.y));
        const Point along{p.x + static_cast<int>(40 * (b.x - a.x) / length),
                          p.y + static_cast<int>(40 * (b.y - a.y) / length)};
        const Image before = bench.waitForSettle();
        ASSERT_GT(before.count(kPropertyColumn, white), 300) << bench.save(before, "not-selected");

        ASSERT_TRUE(bench.drag(p.x, p.y, along.x, along.y, 1, 4));
        const Image after = bench.waitForSettle();
        EXPECT_TRUE(c.acted(before, after)) << bench.save(after, "after") << "\n" << bench.output();
        EXPECT_EQ(glyphs(after, kPositionLabels), glyphs(before, kPositionLabels))
            << "the handle was dragged " << bench.save(before, "before") << " " << bench.save(after, "after");
    }
}
