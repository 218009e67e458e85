// The workbench as a user meets it: the real program in its own X server, driven by real
// mouse and key events, checked by the pixels of its window.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "ui/status_panel.h"

namespace {

// Regions of the 640 x 640 start-up view, clear of the panels (left column up to x 85,
// tree panel top right, parameter block bottom right); the status panel's lines in the bottom
// left are left out where they are counted (statusArea).
const PixelRect kSky{100, 0, 420, 150};          // above the floor's far edge: background only
const PixelRect kBunny{250, 280, 120, 120};      // the bunny's body
const PixelRect kFloor{100, 600, 420, 40};       // the floor in front of the bunny
const PixelRect kBetweenPanels{100, 0, 420, 640};
const PixelRect kAddButtons{0, 0, 90, 105};

bool litColoured(Rgb p) {
    int high = std::max({p.r, p.g, p.b}), low = std::min({p.r, p.g, p.b});
    return p.brightness() > 200 && high - low > 40;
}

bool notBlack(Rgb p) { return !p.isBlack(4); }

int area(PixelRect r) { return r.width * r.height; }

// Where the status panel's backing may be with the given number of lines, at its widest.
PixelRect statusArea(int lines) {
    const std::vector<StatusLine> widest(size_t(lines), StatusLine{std::string(200, '0'), StatusTone::Figures});
    const PixelBox b = statusPanelLayout(640, 640, widest).box;
    return {b.x, b.y, b.width, b.height};
}

PixelRect intersection(PixelRect a, PixelRect b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// Pixels of `area` outside `excluded` that match, and how many pixels that is.
int countOutside(const Image& image, PixelRect area, PixelRect excluded, const std::function<bool(Rgb)>& match) {
    return image.count(area, match) - image.count(intersection(area, excluded), match);
}
int areaOutside(PixelRect area, PixelRect excluded) {
    const PixelRect both = intersection(area, excluded);
    return area.width * area.height - both.width * both.height;
}

// A running workbench after start-up, its preview drawn and still.
class LiveWorkbench : public ::testing::Test {
protected:
    Workbench bench;
    Image startImage;

    void SetUp() override {
        ASSERT_TRUE(bench.start()) << bench.output();
        ASSERT_TRUE(bench.waitForOutput(" is built in ", 120)) << bench.output();
        ASSERT_TRUE(bench.waitFrames(3, 60)) << "the frame tick draws nothing";
        startImage = bench.waitForSettle();
        ASSERT_FALSE(startImage.empty());
    }

    // Stores both pictures for a look when the test fails.
    void keep(const Image& image, const std::string& name) {
        if (::testing::Test::HasFailure()) bench.save(image, name);
    }
};

// Topmost pixel of a column, below the add buttons, that is not background.
int firstLitRow(const Image& image, int x) {
    for (int y = 110; y < image.height; ++y)
        if (notBlack(image.at(x, y))) return y;
    return -1;
}

}  // namespace

TEST(WorkbenchWindow, OpensPrintsItsStartLinesKeepsDrawingAndClosesCleanly) {
    Workbench bench;
    ASSERT_TRUE(bench.start()) << bench.output();

    WindowGeometry g = bench.geometry();
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 640);
    EXPECT_EQ(g.x, 20);
    EXPECT_EQ(g.y, 20);

    // The console: two mesh loads, then the first tree build with its time.
    ASSERT_TRUE(bench.waitForOutput(" is built in ", 120)) << bench.output();
    std::vector<std::string> lines;
    for (const std::string& line : bench.outputLines()) {
        if (line.find("Loading") != std::string::npos || line.find("Tree") != std::string::npos ||
            line.find("tree") != std::string::npos)
            lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u) << bench.output();
    EXPECT_EQ(lines[0], "Loading from .obj file");
    EXPECT_EQ(lines[1], "Loading from .obj file");
    EXPECT_EQ(lines[2], "Tree construction has started.");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(BSP tree is built in [0-9.e+-]+ seconds)"))) << lines[3];

    // Idle, the frame tick still redraws, about 60 times a second at best.
    EXPECT_TRUE(bench.waitFrames(10, 60));
    EXPECT_TRUE(bench.waitFrames(90, 120)) << "a second and a half of frames, at 60 a second";
    EXPECT_TRUE(bench.running());
    EXPECT_TRUE(bench.waitFrames(3, 30));

    // Closing the window ends the process normally.
    ASSERT_TRUE(bench.closeWindow());
    ASSERT_TRUE(bench.waitForExit(15)) << "still running after the window was closed";
    EXPECT_TRUE(WIFEXITED(bench.exitStatus()));
    EXPECT_EQ(WEXITSTATUS(bench.exitStatus()), 0);
}

TEST_F(LiveWorkbench, ShowsTheLitBunnyOnItsFloorAgainstBlack) {
    EXPECT_EQ(startImage.count(kSky, notBlack), 0) << "the background above the floor is black";
    EXPECT_GT(startImage.count(kBunny, litColoured), area(kBunny) * 6 / 10) << "the bunny is lit and coloured";
    // The status panel shows one line, the tree's figures.
    EXPECT_EQ(countOutside(startImage, kFloor, statusArea(1), litColoured), areaOutside(kFloor, statusArea(1)))
        << "the floor fills the bottom and is lit";
    // Two coloured lights: the bluish one shows on the right of the floor, the warm one on the left.
    Rgb left = startImage.at(20, 600), right = startImage.at(620, 300);
    EXPECT_GT(left.r, left.b);
    EXPECT_GT(right.b, right.g);
    keep(startImage, "start");
}

TEST_F(LiveWorkbench, HKeyHidesTheMeshesAndShowsThemAgain) {
    ASSERT_TRUE(bench.key("h"));
    Image hidden = bench.waitForSettle();
    EXPECT_EQ(countOutside(hidden, kBetweenPanels, statusArea(1), notBlack), 0) << "no mesh may be drawn while hidden";
    EXPECT_EQ(Image::differingPixels(startImage, hidden, kAddButtons), 0) << "the overlay stays";

    ASSERT_TRUE(bench.key("H"));  // either case
    Image shown = bench.waitForSettle();
    EXPECT_LE(Image::differingPixels(startImage, shown, 2), 20) << "the same picture as before";
    keep(hidden, "hidden");
    keep(shown, "shown-again");
}

TEST_F(LiveWorkbench, LeftDragOrbitsAndTheOppositeDragTurnsBack) {
    // Drags in the empty sky: the press there selects nothing.
    ASSERT_TRUE(bench.drag(300, 100, 400, 100));
    Image turned = bench.waitForSettle();
    EXPECT_GT(Image::differingPixels(startImage, turned, 16), 640 * 640 / 10) << "the view turned";
    EXPECT_EQ(turned.count(kSky, notBlack), 0) << "the view turned about the bunny, not away from it";

    ASSERT_TRUE(bench.drag(400, 100, 300, 100));
    Image back = bench.waitForSettle();
    EXPECT_LE(Image::differingPixels(startImage, back, 2), 20) << "orbiting is proportional to the drag";
    keep(turned, "turned");
    keep(back, "turned-back");
}

TEST_F(LiveWorkbench, FocusKeyWithoutSelectionGlidesBackToTheOrigin) {
    // A right drag pans: the whole scene slides with the mouse.
    ASSERT_TRUE(bench.drag(300, 100, 380, 140, 3));
    Image panned = bench.waitForSettle();
    ASSERT_GT(Image::differingPixels(startImage, panned, 16), 640 * 640 / 10) << "the view did not pan";

    // Frames read as fast as they come from the moment the key is sent: one of them must show
    // the camera on its way, neither where the pan left it nor back at the start. (Waiting for
    // ticks first could, on a busy machine, miss the whole glide.)
    ASSERT_TRUE(bench.key("f", false));
    Image gliding;
    bool glided = false;
    for (int i = 0; i < 300 && !glided; ++i) {
        Image frame = bench.grab();
        if (Image::differingPixels(startImage, frame, 2) <= 20) break;  // arrived
        glided = Image::differingPixels(startImage, frame, 16) > 100 && Image::differingPixels(panned, frame, 16) > 100;
        if (glided) gliding = std::move(frame);
    }
    EXPECT_TRUE(glided) << "the camera glides, it does not jump";
    Image settled = bench.waitForSettle();
    EXPECT_LE(Image::differingPixels(startImage, settled, 2), 20) << "back at the start-up view";
    keep(panned, "panned");
    keep(gliding, "gliding");
    keep(settled, "refocused");
}

TEST_F(LiveWorkbench, ResizedWindowMovesThePanelAndKeepsTheAspect) {
    ASSERT_TRUE(bench.resizeWindow(900, 600));
    ASSERT_TRUE(bench.waitFrames(3, 30));
    Image resized = bench.waitForSettle();
    ASSERT_EQ(resized.width, 900);
    ASSERT_EQ(resized.height, 600);

    // The "Render" button hangs from the bottom-right corner: left part of its dark fill.
    Rgb fill = resized.at(900 - 105 + 5, 600 - 80 + 55 + 10);
    EXPECT_TRUE(fill.r == fill.g && fill.g == fill.b && fill.r > 10 && fill.r < 40)
        << "got " << int(fill.r) << " " << int(fill.g) << " " << int(fill.b);

    // The far left edge of the floor keeps its slope: the projection follows the new aspect
    // ratio instead of stretching the picture sideways.
    auto slope = [](const Image& image) {
        int a = firstLitRow(image, 20), b = firstLitRow(image, 180);
        return (a < 0 || b < 0) ? 0.0 : double(b - a) / 160.0;
    };
    double before = slope(startImage), after = slope(resized);
    EXPECT_LT(before, -0.08);
    EXPECT_NEAR(after, before, 0.015);
    keep(resized, "resized");
}

TEST_F(LiveWorkbench, RenderedImageStaysUntilARightPress) {
    // "Render" sits 55 pixels under the parameter block's reference point (W - 105, H - 80).
    ASSERT_TRUE(bench.click(535 + 50, 560 + 55 + 10));
    Image rendered = bench.waitForRender();
    ASSERT_FALSE(rendered.empty()) << bench.output();
    EXPECT_GT(Image::differingPixels(startImage, rendered, 16), 640 * 640 / 20) << "the ray-traced image";
    EXPECT_GT(Image::differingPixels(startImage, rendered, kAddButtons, 16), 500) << "no overlay on a render";
    EXPECT_GT(rendered.count(kBunny, notBlack), area(kBunny) * 3 / 4) << "the bunny is in it";

    // Keys, motion and left clicks where the panel was act, but nothing repaints the window (a
    // left click on the image itself opens the ray inspector: its own test).
    ASSERT_TRUE(bench.key("h"));
    ASSERT_TRUE(bench.moveMouse(100, 300));
    ASSERT_TRUE(bench.click(45, 15));
    EXPECT_EQ(Image::differingPixels(rendered, bench.grab()), 0) << "the rendered image was painted over";

    // A right press brings the live preview back, with the meshes hidden meanwhile.
    ASSERT_TRUE(bench.click(320, 120, 3));
    Image preview = bench.waitForSettle();
    // The status panel: the tree's figures and the render's (two lines).
    EXPECT_EQ(countOutside(preview, kBetweenPanels, statusArea(3), notBlack), 0) << "the preview with the meshes hidden";
    EXPECT_EQ(Image::differingPixels(startImage, preview, kAddButtons), 0) << "the overlay is back";
    keep(rendered, "rendered");
    keep(preview, "preview-again");
}
