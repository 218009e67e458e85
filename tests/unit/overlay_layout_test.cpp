// Overlay arithmetic that needs no window: anchors, caption placement, labels, steps, drag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ui/layout.h"

namespace {

// Checks where the overlay's widgets and captions go and how its numbers are printed, against
// pixel values and texts worked out beforehand. The layout functions turn a window size into
// points, which the tests pair with names and hand to expectPoints. The label tests go from plain
// formatting through text widths to fitValueLabel, which is tried on fixed examples and then on
// random values, where readBack turns a shortened label back into a number. The last tests cover
// stepping a value and dragging along an axis. The tests share no state, so their order does not
// matter.
struct NamedPoint {
    const char* name;
    PanelPoint actual;
    PanelPoint expected;
};

// Goes on after a mismatch, so one run reports every wrong row, each under its name. The count
// must match the array, which callers ensure by dividing sizeof the array by sizeof its first
// element.
void expectPoints(const NamedPoint* rows, int count) {
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].actual.x, rows[i].expected.x);
        EXPECT_EQ(rows[i].actual.y, rows[i].expected.y);
    }
}

}  // namespace

TEST(PanelAnchor, FollowsTheBottomRightCorner) {
    // The anchor is the window size less 105 and 80: 1000 x 800 gives (895, 720). Nothing is
    // clamped, so a 50 x 40 window gives the negative point (-55, -40).
    struct Case { int width, height, x, y; } cases[] = {
        {640, 640, 535, 560}, {1000, 800, 895, 720}, {105, 80, 0, 0}, {50, 40, -55, -40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const PanelPoint a = panelAnchor(c.width, c.height);
        EXPECT_EQ(a.x, c.x);
        EXPECT_EQ(a.y, c.y);
    }
}

TEST(MainPanelLayout, PlacesEveryWidgetOfA1000By800Window) {
    const MainPanelLayout l = mainPanelLayout(1000, 800);
    // The right-hand block hangs on the anchor (895, 720): the depth caption lies 90 pixels above
    // it and "Render" 55 below. Tree buttons stand 34 pixels apart. Reading them with at() makes a
    // missing button throw instead of reading past the end.
    const NamedPoint rows[] = {
        {"Bunny", l.bunny, {5, 5}},
        {"Dragon", l.dragon, {5, 30}},
        {"Plane", l.plane, {5, 55}},
        {"Light", l.light, {5, 80}},
        {"Tree depth caption", l.depthCaption, {895, 630}},
        {"Tree depth value", l.depthValue, {916, 650}},
        {"Threshold caption", l.thresholdCaption, {895, 670}},
        {"Threshold value", l.thresholdValue, {916, 690}},
        {"depth left arrow", l.depthDown, {895, 650}},
        {"depth right arrow", l.depthUp, {959, 650}},
        {"threshold left arrow", l.thresholdDown, {895, 690}},
        {"threshold right arrow", l.thresholdUp, {959, 690}},
        {"Oc", l.treeButtons.at(0), {895, 720}},
        {"BSP", l.treeButtons.at(1), {929, 720}},
        {"kD", l.treeButtons.at(2), {963, 720}},
        {"BVH", l.treeButtons.at(3), {895, 605}},
        {"P. Color", l.pseudoColor, {895, 750}},
        {"Render", l.render, {895, 775}},
    };
    expectPoints(rows, sizeof rows / sizeof rows[0]);
}

// Tree kinds beyond the first four continue the row of "BVH", three to a row, each row 25
// pixels higher; no button of the block overlaps another or an arrow, and the first three stay.
TEST(MainPanelLayout, FurtherTreeButtonsFillRowsAboveTheBlock) {
    // The explicit 10 sets the number of tree buttons, so the expected points do not depend on how
    // many kinds the table holds.
    const MainPanelLayout l = mainPanelLayout(1000, 800, 10);
    // Must stop the test on failure, since the loop below indexes the ten expected points by the
    // returned size.
    ASSERT_EQ(l.treeButtons.size(), 10u);
    // From button 3 on, x is 895 + 34 * (i % 3) and y is 605 - 25 * (i / 3 - 1). Button 7 is in
    // column 1, one row up: (929, 580).
    const PanelPoint expected[] = {{895, 720}, {929, 720}, {963, 720}, {895, 605}, {929, 605},
                                   {963, 605}, {895, 580}, {929, 580}, {963, 580}, {895, 555}};
    for (size_t i = 0; i < l.treeButtons.size(); ++i) {
        SCOPED_TRACE("tree button " + std::to_string(i));
        EXPECT_EQ(l.treeButtons[i].x, expected[i].x);
        EXPECT_EQ(l.treeButtons[i].y, expected[i].y);
    }
    struct Rect { PanelPoint at; int width, height; };
    std::vector<Rect> rects;
    for (const PanelPoint& p : l.treeButtons) rects.push_back({p, kTreeButtonWidth, kButtonHeight});
    for (const PanelPoint& p : {l.depthDown, l.depthUp, l.thresholdDown, l.thresholdUp}) {
        rects.push_back({p, kArrowSize, kArrowSize});
    }
    rects.push_back({l.pseudoColor, 100, kButtonHeight});
    rects.push_back({l.render, 100, kButtonHeight});
    for (size_t i = 0; i < rects.size(); ++i) {
        // Starting at i + 1 compares each pair once and no widget with itself: 16 rectangles make
        // 120 pairs.
        for (size_t j = i + 1; j < rects.size(); ++j) {
            const Rect& a = rects[i];
            const Rect& b = rects[j];
            // Two rectangles are apart when one ends at or before the start of the other on either
            // axis. The <= lets widgets touch along an edge.
            const bool apart = a.at.x + a.width <= b.at.x || b.at.x + b.width <= a.at.x ||
                               a.at.y + a.height <= b.at.y || b.at.y + b.height <= a.at.y;
            EXPECT_TRUE(apart) << "widgets " << i << " and " << j << " overlap";
        }
    }
}

TEST(MainPanelLayout, LeftColumnIgnoresTheWindowSize) {
    const MainPanelLayout small = mainPanelLayout(200, 150);
    const MainPanelLayout large = mainPanelLayout(1920, 1080);
    // The large window's points serve as the expected ones, so this holds the two layouts equal
    // without fixing the positions themselves.
    const NamedPoint rows[] = {
        {"Bunny", small.bunny, large.bunny},
        {"Dragon", small.dragon, large.dragon},
        {"Plane", small.plane, large.plane},
        {"Light", small.light, large.light},
    };
    expectPoints(rows, sizeof rows / sizeof rows[0]);
}

TEST(TreePanelLayout, PlacesTheFourButtonsTopRight) {
    const TreePanelLayout l = treePanelLayout(640);
    // Only the width matters here: the left column is at 640 - 105 = 535, the right one 52 pixels
    // further, and the rows are 25 apart.
    const NamedPoint rows[] = {
        {"Start", l.start, {535, 5}},
        {"Stop", l.stop, {587, 5}},
        {"Show", l.show, {535, 30}},
        {"Reset", l.reset, {587, 30}},
    };
    expectPoints(rows, sizeof rows / sizeof rows[0]);
}

TEST(CaptionX, HalvesTheWidthInIntegersAndTruncatesTowardsZero) {
    // The expected values count 7 pixels a character: x + width / 2 - 3.5 * length. Ten characters
    // on 80 at 5 give 5 + 40 - 35 = 10. The width is halved as an integer, but the text's half
    // pixel must last until the final truncation: halving 21 to 10 first would give 935 in the
    // odd-length row, not 934.
    struct Case { const char* name; int x, width, length, expected; } cases[] = {
        {"10 characters on 80 at 5", 5, 80, 10, 10},
        {"\"Render\" at 895", 895, 100, 6, 924},
        {"\"Oc\" at 895", 895, 32, 2, 904},
        {"odd length drops the half", 929, 32, 3, 934},      // 929 + 16 - 10.5 = 934.5
        {"odd width halves downwards", 0, 33, 2, 9},         // 16 - 7
        {"negative result truncates up", -50, 10, 3, -55},   // -55.5, not floor -56
        {"caption wider than button", 0, 20, 12, -32},       // 10 - 42
        {"empty caption", 7, 48, 0, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(captionX(c.x, c.width, c.length), c.expected);
    }
}

TEST(FormatLabel, PrintsWithTheGivenFormat) {
    // 0.45f widens to a double slightly under 0.45 and so prints 0.4, while 2.5 is held exactly
    // and its tie goes to the even digit. A small negative number keeps its sign when it rounds to
    // zero.
    struct Case { const char* name; std::string actual; const char* expected; } cases[] = {
        {"position", formatLabel("X: %.1f", 3.0), "X: 3.0"},
        {"float 0.45 is just below", formatLabel("Y: %.1f", double(0.45f)), "Y: 0.4"},
        {"negative zero after rounding", formatLabel("Z: %.1f", -0.04), "Z: -0.0"},
        {"whole degrees", formatLabel("X: %.f", 45.0), "X: 45"},
        {"halfway degrees round to even", formatLabel("X: %.f", 2.5), "X: 2"},
        {"reflectivity", formatLabel("%.1f", double(0.4f)), "0.4"},
        {"tree depth", formatLabel("%d", 23), "23"},
        {"threshold below zero", formatLabel("%d", -5), "-5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(LabelTextWidth, AddsTheHelveticaTwelveAdvances) {
    // A width is the sum of its characters' advances: "Y: -1.0" is 16 + 8 + 7 + 3 + 7 = 41. A tab
    // counts 4, the same as a space.
    struct Case { const char* text; int width; } cases[] = {
        {"", 0}, {"0", 7}, {"-", 8}, {".", 3}, {" ", 4}, {"Y: ", 16}, {"R: ", 15},
        {"Y: -1.0", 41}, {"X: -100", 45}, {"k", 6}, {"M", 11}, {"e", 7}, {"\t", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(labelTextWidth(c.text), c.width);
    }
}

TEST(FitValueLabel, KeepsTheFormatWhereItFitsAndShortensWhatWouldRunUnderTheArrow) {
    // The widths explain the positions: "Y: 1000" measures 44 and starts at 23, "X: -100" measures
    // 45 and starts at 22, both ending at 67. For -1000, "Y: -1.0k" would measure 47 and not fit
    // even from 22, so the caption goes.
    struct Case {
        const char* format;
        double value;
        const char* text;
        int x;
    } cases[] = {
        // Printed as the format says, at x = 26.
        {"Y: %.1f", -1.0, "Y: -1.0", 26},
        {"Y: %.1f", 99.9, "Y: 99.9", 26},
        {"X: %.f", -99, "X: -99", 26},
        {"R: %.1f", -0.1, "R: -0.1", 26},
        {"%.1f", -100.0, "-100.0", 26},
        {"Y: %.1f", -INFINITY, "Y: -inf", 26},
        // A little too long: the decimals go, or the label starts up to four pixels further left.
        {"Y: %.1f", -10.0, "Y: -10", 26},
        {"Y: %.1f", 100.04, "Y: 100", 26},
        {"R: %.1f", -12.3, "R: -12", 26},
        {"X: %.f", -100, "X: -100", 22},
        {"X: %.f", -355, "X: -355", 22},
        {"Y: %.1f", 1000, "Y: 1000", 23},
        {"Y: %.1f", 999.96, "Y: 1000", 23},
        {"Y: %.1f", -NAN, "Y: -nan", 22},
        // Four or more digits: a suffix with two significant digits or more, caption kept.
        {"Y: %.1f", -10278.8, "Y: -10k", 23},
        {"Y: %.1f", 10278.8, "Y: 10k", 26},
        {"X: %.f", 1e6, "X: 1.0M", 23},
        // Too long with the caption at any useful precision: the number alone.
        {"Y: %.1f", -1000, "-1000", 26},
        {"%.1f", -1234.5, "-1234", 26},
        {"Y: %.1f", -123456, "-123.5k", 22},
        {"Z: %.1f", -2.5e9, "-2.5G", 26},
        {"Y: %.1f", 3.4e38, "3.4e38", 26},
        {"Y: %.1f", -3.4e38, "-3e38", 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " with " + std::to_string(c.value));
        const ValueLabel label = fitValueLabel(c.format, c.value);
        EXPECT_EQ(label.text, c.text);
        EXPECT_EQ(label.x, c.x);
    }
}

namespace {

// The number a shortened label shows and half the place value of its last digit.
void readBack(const std::string& number, double& shown, double& halfStep) {
    // With no mark, end is npos, and substr then takes the whole text as the mantissa.
    size_t end = number.find_first_of("ekMG");
    const std::string mantissa = number.substr(0, end);
    double scale = 1;
    if (end != std::string::npos) {
        const char mark = number[end];
        // Only an 'e' is followed by an exponent to parse; the letters k, M and G stand for fixed
        // powers of ten.
        scale = mark == 'k' ? 1e3 : mark == 'M' ? 1e6 : mark == 'G' ? 1e9 : std::pow(10.0, std::stoi(number.substr(end + 1)));
    }
    const size_t point = mantissa.find('.');
    const int decimals = point == std::string::npos ? 0 : int(mantissa.size() - point - 1);
    shown = std::stod(mantissa) * scale;
    // "-123.5k" has one decimal, so it shows -123500 with a half step of 0.5 * 0.1 * 1000 = 50.
    // The value -123456 is 44 away and passes.
    halfStep = 0.5 * std::pow(10.0, -decimals) * scale;
}

}  // namespace

TEST(FitValueLabel, EveryMagnitudeFitsAndReadsAsTheValue) {
    // Values of every size and sign, as dragging and stepping can make them, through each
    // format of the property panels.
    const char* formats[] = {"X: %.1f", "Y: %.1f", "Z: %.1f", "X: %.f", "R: %.1f", "G: %.1f", "%.1f"};
    // The fixed seed repeats the same values on each run, so a reported case number can be found
    // again.
    std::mt19937 random(20);
    // The top exponent 38.5 gives about 3.16e38, just below the largest float, so the conversion
    // to float below stays finite.
    std::uniform_real_distribution<double> exponent(-3, 38.5), unit(0, 1);
    for (const char* format : formats) {
        for (int i = 0; i < 3000; ++i) {
            const double value = (unit(random) < 0.5 ? -1 : 1) * std::pow(10.0, exponent(random));
            SCOPED_TRACE(std::string(format) + " with " + std::to_string(value) + " (case " + std::to_string(i) + ")");
            // The value goes through float first, and the checks below compare with that rounded
            // number, not with the double drawn.
            const ValueLabel label = fitValueLabel(format, double(float(value)));
            // Clear of both arrows.
            EXPECT_GE(label.x, kValueLabelMinX);
            EXPECT_LE(label.x + labelTextWidth(label.text), kValueLabelEnd) << label.text;
            // The format's own text wherever that fits in its place.
            const std::string printed = formatLabel(format, double(float(value)));
            // Text that fits at the normal start must come back unchanged and unshifted, which
            // leaves only shortened or shifted labels for the check below.
            if (labelTextWidth(printed) <= kValueLabelEnd - kValueLabelX) {
                EXPECT_EQ(label.text, printed);
                EXPECT_EQ(label.x, kValueLabelX);
                continue;
            }
            // Otherwise a number that rounds to the value, after the caption or alone.
            const std::string caption(format, std::strchr(format, '%'));
            // Searching back from position 0 can match only at the very start, so this tells
            // whether the caption was kept. Without it the number is read from the first
            // character.
            const bool captioned = !caption.empty() && label.text.rfind(caption, 0) == 0;
            double shown = 0, halfStep = 0;
            readBack(label.text.substr(captioned ? caption.size() : 0), shown, halfStep);
            // A tie lies exactly half a step away, as -1234.5 shown as -1234 does, so the bound is
            // inclusive. The tiny factor absorbs rounding in readBack's own arithmetic.
            EXPECT_LE(std::fabs(shown - double(float(value))), halfStep * (1 + 1e-9)) << label.text;
        }
    }
}

TEST(StepValue, StepsInDoubleAndStoresFloat) {
    // Ten steps of -0.1 from 1: the double-precision steps end at a different float than
    // float arithmetic would (-7.4505806e-08).
    float value = 1;
    for (int i = 0; i < 10; ++i) stepValue(value, -0.1);
    EXPECT_EQ(value, -7.30156913e-08f);
    // The remainder is tiny but negative, so the printed zero carries a minus sign.
    EXPECT_EQ(formatLabel("%.1f", value), "-0.0");

    float reflectivity = 0.5f;
    stepValue(reflectivity, -0.1);
    EXPECT_EQ(formatLabel("%.1f", reflectivity), "0.4");
}

TEST(AxisDragStep, ProjectsTheMouseMovementOntoTheScreenAxis) {
    // The step is the dot product of movement and axis over the axis's squared length. For (30,
    // 40) along (3, 4) that is 250 / 25 = 10; for (40, -30) the product is 0.
    struct Case { const char* name; float dx, dy; Vec3 start, end; float expected; } cases[] = {
        {"along the axis by its length", 100, 0, {320, 320, 0}, {420, 320, 0}, 1},
        {"half the length", 50, 0, {320, 320, 0}, {420, 320, 0}, 0.5f},
        {"against the axis", -25, 0, {320, 320, 0}, {420, 320, 0}, -0.25f},
        {"across the axis", 0, 40, {320, 320, 0}, {420, 320, 0}, 0},
        {"axis pointing up the screen", 0, -30, {200, 300, 0}, {200, 240, 0}, 0.5f},
        {"diagonal axis, movement along it", 30, 40, {0, 0, 0}, {3, 4, 0}, 10},
        {"diagonal axis, movement across it", 40, -30, {0, 0, 0}, {3, 4, 0}, 0},
        {"no movement", 0, 0, {0, 0, 0}, {10, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(axisDragStep(c.dx, c.dy, c.start, c.end), c.expected, 1e-5f);
    }
}

TEST(AxisDragStep, AxisWithoutScreenLengthMovesNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each axis would spoil the plain quotient: zero length gives 0 / 0, 1e-30 squared underflows
    // to 0 in float, and NaN or infinity carries through to a NaN.
    struct Case { const char* name; Vec3 start, end; } cases[] = {
        {"seen end-on", {320, 320, 0}, {320, 320, 0}},
        {"end-on at the origin", {0, 0, 0}, {0, 0, 0}},
        {"tiny axis overflowing the quotient", {0, 0, 0}, {1e-30f, 0, 0}},
        {"non-finite projection", {0, 0, 0}, {nan, 0, 0}},
        {"infinite projection", {0, 0, 0}, {inf, 5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The movement is not zero, so a step of 0 has to come from the handling of the axis.
        const float step = axisDragStep(37, -12, c.start, c.end);
        EXPECT_TRUE(std::isfinite(step));
        EXPECT_EQ(step, 0);
    }
}
