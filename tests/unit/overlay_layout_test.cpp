// Overlay arithmetic that needs no window: anchors, caption placement, labels, steps, drag.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ui/layout.h"

namespace {

struct NamedPoint {
    const char* name;
    PanelPoint actual;
    PanelPoint expected;
};

void expectPoints(const NamedPoint* rows, int count) {
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].actual.x, rows[i].expected.x);
        EXPECT_EQ(rows[i].actual.y, rows[i].expected.y);
    }
}

}  // namespace

TEST(PanelAnchor, FollowsTheBottomRightCorner) {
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
        {"Oc", l.oc, {895, 720}},
        {"BSP", l.bsp, {929, 720}},
        {"kD", l.kd, {963, 720}},
        {"BVH", l.bvh, {895, 605}},
        {"P. Color", l.pseudoColor, {895, 750}},
        {"Render", l.render, {895, 775}},
    };
    expectPoints(rows, sizeof rows / sizeof rows[0]);
}

TEST(MainPanelLayout, LeftColumnIgnoresTheWindowSize) {
    const MainPanelLayout small = mainPanelLayout(200, 150);
    const MainPanelLayout large = mainPanelLayout(1920, 1080);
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
    const NamedPoint rows[] = {
        {"Start", l.start, {535, 5}},
        {"Stop", l.stop, {587, 5}},
        {"Show", l.show, {535, 30}},
        {"Reset", l.reset, {587, 30}},
    };
    expectPoints(rows, sizeof rows / sizeof rows[0]);
}

TEST(CaptionX, HalvesTheWidthInIntegersAndTruncatesTowardsZero) {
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

TEST(StepValue, StepsInDoubleAndStoresFloat) {
    // Ten steps of -0.1 from 1: the double-precision steps end at a different float than
    // float arithmetic would (-7.4505806e-08).
    float value = 1;
    for (int i = 0; i < 10; ++i) stepValue(value, -0.1);
    EXPECT_EQ(value, -7.30156913e-08f);
    EXPECT_EQ(formatLabel("%.1f", value), "-0.0");

    float reflectivity = 0.5f;
    stepValue(reflectivity, -0.1);
    EXPECT_EQ(formatLabel("%.1f", reflectivity), "0.4");
}

TEST(AxisDragStep, ProjectsTheMouseMovementOntoTheScreenAxis) {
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
    struct Case { const char* name; Vec3 start, end; } cases[] = {
        {"seen end-on", {320, 320, 0}, {320, 320, 0}},
        {"end-on at the origin", {0, 0, 0}, {0, 0, 0}},
        {"tiny axis overflowing the quotient", {0, 0, 0}, {1e-30f, 0, 0}},
        {"non-finite projection", {0, 0, 0}, {nan, 0, 0}},
        {"infinite projection", {0, 0, 0}, {inf, 5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float step = axisDragStep(37, -12, c.start, c.end);
        EXPECT_TRUE(std::isfinite(step));
        EXPECT_EQ(step, 0);
    }
}
