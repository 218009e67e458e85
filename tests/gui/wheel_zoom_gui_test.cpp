// The mouse wheel in the real workbench window zooms the preview, in and out, and stops at the
// middle-button zoom's near limit.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Between the panels, down to the middle: the black background above the floor's far edge,
// which moves down the window as the camera backs off (the floor seen smaller).
const PixelRect kUpperMiddle{100, 0, 420, 320};

bool background(Rgb p) { return p.isBlack(4); }

// Turns the wheel over the middle of the window: X buttons 4 (towards the scene) and 5.
bool wheel(Workbench& bench, int button, int notches) {
    return bench.moveMouse(320, 320) &&
           bench.sendChain({"click", "--repeat", std::to_string(notches), "--delay", "20", std::to_string(button)});
}

}  // namespace

TEST(WheelZoom, TurnsInAndOutAndStopsAtTheMiddleDragsNearLimit) {
    Workbench bench;
    ASSERT_TRUE(bench.start()) << bench.output();
    ASSERT_TRUE(bench.waitForOutput("BSP tree is built in", 120)) << bench.output();
    ASSERT_TRUE(bench.waitFrames(3));
    bench.moveMouse(320, 320);
    const Image start = bench.waitForSettle();

    // Out: more background shows above the floor; back in by as many notches: as before.
    ASSERT_TRUE(wheel(bench, 5, 4));
    const Image out = bench.waitForSettle();
    EXPECT_GT(out.count(kUpperMiddle, background), start.count(kUpperMiddle, background) + 420 * 20)
        << bench.save(out, "out") << " " << bench.save(start, "start");
    ASSERT_TRUE(wheel(bench, 4, 4));
    const Image back = bench.waitForSettle();
    EXPECT_LT(Image::differingPixels(start, back, 16), 200) << bench.save(back, "back");

    // In, further than the near limit: the view a middle drag far in ends at.
    ASSERT_TRUE(bench.drag(320, 320, 320, 20, 2));
    const Image dragged = bench.waitForSettle();
    EXPECT_GT(Image::differingPixels(start, dragged, 16), 640 * 640 / 10) << "the drag zoomed";
    ASSERT_TRUE(bench.drag(320, 20, 320, 320, 2));  // back out, 12 units further
    const Image farOut = bench.waitForSettle();
    EXPECT_GT(Image::differingPixels(farOut, dragged, 16), 640 * 640 / 10);
    ASSERT_TRUE(wheel(bench, 4, 60));
    const Image wheeled = bench.waitForSettle();
    EXPECT_EQ(Image::differingPixels(wheeled, dragged), 0)
        << bench.save(wheeled, "wheeled") << " " << bench.save(dragged, "dragged");
}
