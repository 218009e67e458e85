// The property panels' steps and the gizmo drag, applied to a real light.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/input_state.h"
#include "scene/light.h"
#include "ui/layout.h"
#include "ui/property_actions.h"

namespace {

class PropertyActions : public ::testing::Test {
protected:
    Light light{Vec3(1, 2, 3), Vec3(1, 1, 1)};

    void SetUp() override {
        for (ButtonState& b : mouseButtons) b = Up;
        mousePosition = {};
        previousMousePosition = {};
        light.updateTransform();
        light.updateBox();
        light.activeAxisPress = leftPresses;  // an axis set below counts as grabbed by the last press
        // Screen axes as a camera looking down -z might project them: x right, y up, z end-on.
        light.gizmoAxes[0] = {300, 300, 0};
        light.gizmoAxes[1] = {400, 300, 0};
        light.gizmoAxes[2] = {300, 300, 0};
        light.gizmoAxes[3] = {300, 250, 0};
        light.gizmoAxes[4] = {300, 300, 0};
        light.gizmoAxes[5] = {300, 300, 0};
    }

    void moveMouse(float dx, float dy) {
        previousMousePosition = {310, 290};
        mousePosition = {310 + dx, 290 + dy};
    }

    void expectPosition(Vec3 expected) {
        EXPECT_FLOAT_EQ(light.transform.position.x, expected.x);
        EXPECT_FLOAT_EQ(light.transform.position.y, expected.y);
        EXPECT_FLOAT_EQ(light.transform.position.z, expected.z);
    }
};

}  // namespace

TEST_F(PropertyActions, PositionStepsMoveTheBoxAndTheMatrix) {
    for (int i = 0; i < 3; ++i) stepPosition(light, 0, 1);
    stepPosition(light, 1, -1);
    stepPosition(light, 2, 1);
    expectPosition({4, 1, 4});
    // The light's box is the unit cube around its position; the model matrix translates there.
    EXPECT_FLOAT_EQ(light.box.min.x, 3.5f);
    EXPECT_FLOAT_EQ(light.box.max.x, 4.5f);
    EXPECT_FLOAT_EQ(light.box.min.y, 0.5f);
    EXPECT_FLOAT_EQ(light.box.max.z, 4.5f);
    EXPECT_FLOAT_EQ(light.transform.matrix[12], 4);
    EXPECT_FLOAT_EQ(light.transform.matrix[13], 1);
    EXPECT_FLOAT_EQ(light.transform.matrix[14], 4);
}

TEST_F(PropertyActions, RotationStepsPrintWholeDegrees) {
    for (int i = 0; i < 9; ++i) stepRotation(light, 0, 5);
    EXPECT_EQ(formatLabel("X: %.f", light.transform.rotation.x), "X: 45");
    // Turned 45 degrees about x, the local y axis leans halfway towards z.
    EXPECT_NEAR(light.transform.axisY.y, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(std::fabs(light.transform.axisY.z), std::sqrt(0.5f), 1e-5f);
    stepRotation(light, 2, -5);
    EXPECT_EQ(formatLabel("Z: %.f", light.transform.rotation.z), "Z: -5");
    expectPosition({1, 2, 3});
}

TEST_F(PropertyActions, DragFollowsTheActiveAxisOnly) {
    struct Case { const char* name; int axis; float dx, dy; Vec3 expected; } cases[] = {
        {"x along its screen line", 1, 50, 0, {1.5f, 2, 3}},
        {"x across its screen line", 1, 0, 35, {1, 2, 3}},
        {"y dragged upwards by its length", 2, 0, -50, {1, 3, 3}},
        {"y dragged sideways", 2, 20, 0, {1, 2, 3}},
        {"no axis grabbed", 0, 50, -50, {1, 2, 3}},
        {"out-of-range axis", 4, 50, -50, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        light.transform.position = {1, 2, 3};
        light.activeAxis = c.axis;
        moveMouse(c.dx, c.dy);
        applyAxisDrag(light);
        expectPosition(c.expected);
        EXPECT_FLOAT_EQ(light.box.min.x, light.transform.position.x - 0.5f);
        EXPECT_EQ(light.activeAxis, c.axis);
    }
}

TEST_F(PropertyActions, AxisSeenEndOnMovesNothingAndNeverWritesNaN) {
    light.activeAxis = 3;  // the z axis points at the eye: zero length on screen
    for (int tick = 0; tick < 5; ++tick) {
        moveMouse(17.0f * tick, -9.0f);
        applyAxisDrag(light);
    }
    expectPosition({1, 2, 3});
    EXPECT_TRUE(std::isfinite(light.box.min.z) && std::isfinite(light.box.max.z));
    EXPECT_FALSE(std::isnan(light.transform.matrix[14]));
}

TEST_F(PropertyActions, LeftReleaseEndsTheDragBeforeMoving) {
    light.activeAxis = 1;
    mouseButtons[0] = Released;
    moveMouse(100, 0);
    applyAxisDrag(light);
    EXPECT_EQ(light.activeAxis, 0);
    expectPosition({1, 2, 3});

    // Another button's release does not end it.
    light.activeAxis = 1;
    mouseButtons[0] = Up;
    mouseButtons[2] = Released;
    applyAxisDrag(light);
    EXPECT_EQ(light.activeAxis, 1);
    expectPosition({2, 2, 3});
}

TEST_F(PropertyActions, ADragEndsWithAnyLaterLeftPress) {
    // Grabbed by one press, the axis follows the pointer; a drag whose release never reached
    // the panel (the object was deselected while the button was held) is over at the next left
    // press, which moves nothing: neither on its own tick nor after.
    light.activeAxis = 1;
    light.activeAxisPress = leftPresses;
    moveMouse(50, 0);
    applyAxisDrag(light);
    expectPosition({1.5f, 2, 3});

    struct Case { const char* name; int button; bool ends; } cases[] = {
        {"a middle press", 1, false},
        {"a right press", 2, false},
        {"a wheel notch", 3, false},
        {"a left press", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec3 before = light.transform.position;
        mousePosition = {500, 500};
        beginPress(c.button);
        mousePosition = {600, 500};
        applyAxisDrag(light);
        EXPECT_EQ(light.activeAxis, c.ends ? 0 : 1);
        if (c.ends) expectPosition(before);
    }
    moveMouse(50, 0);
    applyAxisDrag(light);
    EXPECT_EQ(light.activeAxis, 0);
}
