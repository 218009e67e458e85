// The property panel in the real workbench window: values stepped past the room of their
// column are shortened, so no label runs under its row's right arrow.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/layout.h"

namespace {

struct Point {
    int x, y;
};
constexpr Point kBunnyButton{45, 15};
constexpr Point kPositionYDown{5 + 8, 160 + 8};
constexpr Point kRotationXDown{5 + 8, 230 + 8};
constexpr int kPositionYRow = 160;
constexpr int kRotationXRow = 230;
// From two pixel columns left of the right arrow (drawn from column 68) to well past its tip.
constexpr int kStripX = 67;
constexpr int kStripWidth = 93;
constexpr int kRowHeight = 17;

bool white(Rgb c) { return c.r >= 200 && c.g >= 200 && c.b >= 200; }

// First and last pixel columns of white text in a row band between the two arrows (-1 if none).
void inkColumns(const Image& image, int row, int& first, int& last) {
    first = last = -1;
    for (int x = 21; x < 68; ++x) {
        for (int y = row; y < row + kRowHeight; ++y) {
            if (!white(image.at(x, y))) continue;
            if (first < 0) first = x;
            last = x;
        }
    }
}

}  // namespace

TEST(PropertyPanelWindow, SteppedValuesStayClearOfTheRightArrow) {
    Workbench bench;
    ASSERT_TRUE(bench.start()) << bench.output();
    ASSERT_TRUE(bench.waitForOutput("BSP tree is built in", 120)) << bench.output();
    ASSERT_TRUE(bench.waitFrames(3));

    // A new bunny, selected, with its panel; the meshes hidden, so the panel stands on black.
    ASSERT_TRUE(bench.click(kBunnyButton.x, kBunnyButton.y));
    ASSERT_TRUE(bench.waitForOutput("Loading from .obj file", 30, 3)) << bench.output();
    ASSERT_TRUE(bench.key("h"));
    const Image start = bench.waitForSettle();

    // "Y: -10.0" and "X: -100" would run three and four pixels further than the column has room.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(bench.click(kPositionYDown.x, kPositionYDown.y));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(bench.click(kRotationXDown.x, kRotationXDown.y));
    const Image stepped = bench.waitForSettle();

    struct Row {
        int y;
        ValueLabel label;  // shortened: "Y: -10" at 26, "X: -100" at 22
    };
    const Row rows[] = {{kPositionYRow, fitValueLabel("Y: %.1f", -10.0)},
                        {kRotationXRow, fitValueLabel("X: %.f", -100.0)}};
    for (const Row& row : rows) {
        SCOPED_TRACE("row " + std::to_string(row.y) + ", \"" + row.label.text + "\"");
        // The whole label is on screen where it was placed: its first pixels a column after its
        // x, its last ("0") two columns before its advance ends, none under the arrow.
        int first = 0, last = 0;
        inkColumns(stepped, row.y, first, last);
        EXPECT_EQ(first, row.label.x + 1);
        EXPECT_EQ(last, row.label.x + labelTextWidth(row.label.text) - 2);
        EXPECT_LT(last, kStripX);
        // The arrow and everything past it as before the steps.
        const PixelRect strip{kStripX, row.y, kStripWidth, kRowHeight};
        EXPECT_EQ(Image::differingPixels(start, stepped, strip), 0)
            << bench.save(stepped, "stepped") << " " << bench.save(start, "start");
    }
}
