// The working range: arrows, gizmo drags, rotations, the focus key and the camera never leave
// it, and nothing non-finite reaches a transform, a box or the camera.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/input.h"
#include "core/input_state.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/working_range.h"
#include "small_scene.h"
#include "ui/layout.h"
#include "ui/property_actions.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// A NaN compares false with everything, so a clamp written with plain comparisons can let one
// through. That is why the tables below feed it in next to the infinities.
const float kNaN = std::nanf("");
constexpr float kEdge = kWorkingRange;

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The bound itself counts as inside. A NaN coordinate fails, because its comparison with range is
// false, so this check also refuses NaN.
bool inside(Vec3 v, float range) {
    return std::fabs(v.x) <= range && std::fabs(v.y) <= range && std::fabs(v.z) <= range;
}

// What every step must leave behind: a position in the range, and a matrix and a box that
// agree with it (a light's box is the unit cube around its position).
void expectSoundPlacement(const SceneObject& object) {
    const Transform& t = object.transform;
    EXPECT_TRUE(inside(t.position, kWorkingRange)) << t.position.x << " " << t.position.y << " " << t.position.z;
    // The comparison is exact because elements 12 to 14 hold the translation unchanged. A step
    // that moved the position without rebuilding the matrix would show up here.
    EXPECT_EQ(Vec3(t.matrix[12], t.matrix[13], t.matrix[14]), t.position);
    for (float m : t.matrix.m) EXPECT_TRUE(std::isfinite(m));
    EXPECT_TRUE(finite(object.box.min) && finite(object.box.max));
    // The half unit is the light's own size: centred exactly on the edge, its unit cube reaches
    // 0.5 past it.
    EXPECT_TRUE(inside(object.box.min, kWorkingRange + 0.5f) && inside(object.box.max, kWorkingRange + 0.5f));
}

// The mouse state is global and outlives a test, so a button left Held or a leftover movement
// would act on the next camera update or drag. leftPresses is left as it is.
void clearInput() {
    for (ButtonState& b : mouseButtons) b = Up;
    mousePosition = {};
    previousMousePosition = {};
}

// Gives each test a fresh light at the origin and clears the global input on both sides, so a drag
// simulated here can't reach other tests in the same process.
class WorkingRange : public ::testing::Test {
protected:
    Light light{Vec3(0, 0, 0), Vec3(1, 1, 1)};
    void SetUp() override { clearInput(); }
    void TearDown() override { clearInput(); }

    // Writes the position directly instead of stepping to it, so a case starts exactly where its
    // table says. The matrix and box are rebuilt too; otherwise a step that moves nothing, such as
    // the NaN one, could be judged on the previous case's placement.
    void place(Vec3 position) {
        light.transform.position = position;
        light.updateTransform();
        light.updateBox();
    }
};

}  // namespace

TEST_F(WorkingRange, PositionStepsStopAtTheEdge) {
    struct Case {
        const char* name;
        float start;
        double step;
        float expected;
    } cases[] = {
        {"right arrow at the edge", kEdge, 1, kEdge},
        {"right arrow half a unit inside", kEdge - 0.5f, 1, kEdge},
        {"right arrow one unit inside", kEdge - 1, 1, kEdge},
        {"left arrow at the other edge", -kEdge, -1, -kEdge},
        {"left arrow back from the edge", kEdge, -1, kEdge - 1},
        {"step of 1e30", 3, 1e30, kEdge},
        {"step of -1e30", 3, -1e30, -kEdge},
        {"infinite step", 3, double(kInf), kEdge},
        {"minus infinite step", 3, -double(kInf), -kEdge},
        {"NaN step moves nothing", 3, double(kNaN), 3},
    };
    // Each case runs on all three axes. For example, a start of kEdge - 0.5 with a step of 1 would
    // land at kEdge + 0.5 and has to be cut back to kEdge, while a step of -1 from the edge must
    // still move a full unit inwards.
    for (const Case& c : cases) {
        for (int axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(std::string(c.name) + ", axis " + std::to_string(axis));
            // The three coordinates differ, so a step applied to the wrong axis, or one that
            // disturbs the other two, fails the comparison of the whole vector.
            Vec3 start(7, -8, 9);
            start[axis] = c.start;
            place(start);
            stepPosition(light, axis, c.step);
            Vec3 expected = start;
            expected[axis] = c.expected;
            EXPECT_EQ(light.transform.position, expected);
            expectSoundPlacement(light);
        }
    }
}

TEST_F(WorkingRange, RotationStepsStopAtAHundredTurns) {
    struct Case {
        const char* name;
        float start;
        double step;
        float expected;
        const char* label;
    } cases[] = {
        {"past 360 as before", 355, 10, 365, "X: 365"},
        {"up to the limit", kRotationRange - 5, 5, kRotationRange, "X: 36000"},
        {"at the limit", kRotationRange, 5, kRotationRange, "X: 36000"},
        {"at the lower limit", -kRotationRange, -5, -kRotationRange, "X: -36000"},
        {"huge step", 0, 1e30, kRotationRange, "X: 36000"},
        {"NaN step", 45, double(kNaN), 45, "X: 45"},
    };
    // Angles are clamped, not wrapped: 355 + 10 stays 365 and isn't turned into 5. The limit of
    // 36000 is 100 turns of 360 degrees, and the label must print it in full.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        light.transform.rotation = Vec3(c.start, 0, 0);
        stepRotation(light, 0, c.step);
        EXPECT_EQ(light.transform.rotation.x, c.expected);
        EXPECT_EQ(formatLabel("X: %.f", light.transform.rotation.x), c.label);
        EXPECT_TRUE(finite(light.transform.axisX) && finite(light.transform.axisY) && finite(light.transform.axisZ));
    }
}

// The per-tick step of a gizmo drag is at most the mouse movement in pixels (an axis shorter
// than a pixel on screen counts as one pixel long), and the position stops at the edge.
TEST_F(WorkingRange, GizmoDragsAreBoundedAndStopAtTheEdge) {
    struct Case {
        const char* name;
        float start;             // x position before the drag
        Vec3 axisStart, axisEnd; // the X handle on screen
        float dx;                // mouse movement along screen x
        float expected;
    } cases[] = {
        {"ordinary axis, 100 px long", 0, {300, 300, 0}, {400, 300, 0}, 50, 0.5f},
        {"axis 1e-15 px long: one unit per pixel, not 1e15", 0, {0, 0, 0}, {1e-15f, 0, 0}, 1, 1},
        {"axis 1e-15 px long, dragged back", 0, {0, 0, 0}, {0, 1e-15f, 0}, 0, 0},
        {"axis 1e-15 px long, dragged back along it", 0, {0, 0, 0}, {-1e-15f, 0, 0}, 3, -3},
        {"axis 1e-30 px long: its square underflows, seen end-on", 0, {0, 0, 0}, {1e-30f, 0, 0}, 1, 0},
        {"axis a thousandth of a pixel: 10 units, not 10,000", 0, {300, 300, 0}, {300.001f, 300, 0}, 10, 10},
        {"nearly end-on axis at the edge", kEdge - 0.25f, {0, 0, 0}, {0.5f, 0, 0}, 100, kEdge},
        {"ordinary axis dragged past the edge", kEdge - 2, {300, 300, 0}, {301, 300, 0}, 1000, kEdge},
        {"past the other edge", -kEdge + 2, {300, 300, 0}, {301, 300, 0}, -1000, -kEdge},
        {"axis end at infinity", 5, {300, 300, 0}, {kInf, 300, 0}, 10, 5},
        {"axis end NaN", 5, {300, 300, 0}, {kNaN, 300, 0}, 10, 5},
        {"axis start at -1e38", 5, {-1e38f, 300, 0}, {1e38f, 300, 0}, 10, 5},
    };
    // A drag moves by the mouse movement along the axis divided by the axis length on screen,
    // taken as at least 1 pixel: 50 px along a 100 px axis gives 0.5, and 10 px along one of 0.001
    // px gives 10 rather than 10,000. Where the axis has no usable direction, because its square
    // underflows or its ends are infinite, NaN or too far apart, the object stays put.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        place(Vec3(c.start, 1, 2));
        light.gizmoAxes[0] = c.axisStart;
        light.gizmoAxes[1] = c.axisEnd;
        // activeAxis counts from 1 here: 1 is the x axis, whose handle runs from gizmoAxes[0] to
        // gizmoAxes[1].
        light.activeAxis = 1;
        // Ties the grab to the present value of leftPresses, which clearInput doesn't reset, so
        // the test doesn't depend on what earlier tests left in it.
        light.activeAxisPress = leftPresses;
        mouseButtons[0] = Held;
        previousMousePosition = {310, 290};
        // Only the difference between the two mouse positions matters: c.dx along screen x and
        // nothing along y. An axis lying along y therefore gets no movement.
        mousePosition = {310 + c.dx, 290};
        applyAxisDrag(light);
        EXPECT_FLOAT_EQ(light.transform.position.x, c.expected);
        EXPECT_EQ(light.transform.position.y, 1);
        EXPECT_EQ(light.transform.position.z, 2);
        expectSoundPlacement(light);
        // Checks the raw step, before the clamp at the edge can hide an oversized one. A NaN step
        // would fail too, since NaN is not less than or equal to anything.
        EXPECT_LE(std::fabs(axisDragStep(c.dx, 0, c.axisStart, c.axisEnd)), std::fabs(c.dx));
    }
}

// "F" never sends the camera towards a place outside the range, and the eye stays finite
// however far it glides.
TEST(WorkingRangeFocus, FocusKeyGlidesOnlyWithinTheRange) {
    struct Case {
        const char* name;
        Vec3 position;        // the selected object's, set directly (nothing in the program can)
        Vec3 expectedTarget;
    } cases[] = {
        {"object at the edge", Vec3(kEdge, -kEdge, kEdge), Vec3(kEdge, -kEdge, kEdge)},
        {"object beyond the edge", Vec3(3e38f, -1e7f, 0), Vec3(kEdge, -kEdge, 0)},
        {"infinite position", Vec3(kInf, -kInf, 1), Vec3(kEdge, -kEdge, 1)},
        {"NaN position keeps the target", Vec3(kNaN, kNaN, kNaN), Vec3(4, 5, 6)},
        {"one NaN coordinate", Vec3(2, kNaN, 3), Vec3(2, 5, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearInput();
        SmallScene small;
        Scene& scene = *small.scene;
        Mesh* mesh = small.addTriangle(Vec3(0, 0, 0));
        // Only the position is written; the matrix and box aren't refreshed. The expected targets
        // follow from the position alone.
        mesh->transform.position = c.position;
        scene.selected = mesh;
        // The old target has three different coordinates because a NaN falls back to it one
        // coordinate at a time: the position (2, NaN, 3) has to give (2, 5, 3).
        scene.camera->desiredTarget = scene.camera->target = Vec3(4, 5, 6);
        applyKey(scene, 'F');
        EXPECT_EQ(scene.camera->desiredTarget, c.expectedTarget);
        for (int tick = 0; tick < 200; ++tick) {
            scene.camera->update();
            ageInput();
        }
        // Exact equality: within 200 ticks the glide must land on the target, not just come ever
        // closer to it.
        EXPECT_EQ(scene.camera->target, c.expectedTarget);
        EXPECT_TRUE(finite(scene.camera->transform.position));
        EXPECT_NEAR(length(scene.camera->transform.position - scene.camera->target), 5, 0.2f);
    }
    // These tests have no fixture to tear down, so they clear the shared input themselves.
    clearInput();
}

// An object stepped to the edge with the arrows, then focused: the camera arrives there.
TEST(WorkingRangeFocus, FocusOnAnObjectSteppedToTheEdge) {
    clearInput();
    SmallScene small;
    Scene& scene = *small.scene;
    Light* light = small.addLight(Vec3(0, 0, 0));
    // The y axis goes to the lower edge and the others to the upper one, so a mixed-up sign or
    // axis can't pass.
    for (int axis = 0; axis < 3; ++axis) stepPosition(*light, axis, axis == 1 ? -1e30 : 1e30);
    scene.selected = light;
    // Lower case here and upper case in the test above: both have to focus.
    applyKey(scene, 'f');
    for (int tick = 0; tick < 200; ++tick) {
        scene.camera->update();
        ageInput();
    }
    EXPECT_EQ(scene.camera->target, Vec3(kEdge, -kEdge, kEdge));
    EXPECT_TRUE(finite(scene.camera->transform.position));
    clearInput();
}

// Whatever writes the camera's targets, and however far it is dragged, its targets stay in the
// range and its eye finite.
TEST(WorkingRangeCamera, TargetsAndDistanceStayBounded) {
    struct Case {
        const char* name;
        Vec3 desired;
        ButtonState middle, right;
        float dy;                  // per tick, 200 ticks
        // A NaN x marks a case without a known final target. The comparison after the ticks is
        // then skipped and only the per-tick bounds apply.
        Vec3 expectedTarget;
    } cases[] = {
        {"desired target beyond the edge", Vec3(1e30f, 0, -1e30f), Up, Up, 0, Vec3(kEdge, 0, -kEdge)},
        {"desired target infinite", Vec3(kInf, -kInf, 0), Up, Up, 0, Vec3(kEdge, -kEdge, 0)},
        {"desired target NaN", Vec3(kNaN, kNaN, kNaN), Up, Up, 0, Vec3(0, 0, 0)},
        {"zoomed out without end", Vec3(0, 0, 0), Held, Up, 1e9f, Vec3(0, 0, 0)},
        {"panned far from the edge", Vec3(kEdge, kEdge, kEdge), Up, Held, -1e9f, Vec3(kNaN, kNaN, kNaN)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearInput();
        Camera camera(45, 0.01f, 100, Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0));
        camera.desiredTarget = c.desired;
        for (int tick = 0; tick < 200; ++tick) {
            mouseButtons[1] = c.middle;
            mouseButtons[2] = c.right;
            // Both positions are set again on every tick, so the camera sees the same movement of
            // dy 200 times over, as in an endless drag: 1e9 per tick adds up to 2e11.
            previousMousePosition = {300, 300};
            mousePosition = {300, 300 + c.dy};
            camera.update();
            // Checked after each tick rather than at the end, so a target that leaves the range
            // during the glide and comes back is caught too.
            EXPECT_TRUE(inside(camera.target, kWorkingRange) && inside(camera.desiredTarget, kWorkingRange));
            EXPECT_TRUE(finite(camera.transform.position));
            EXPECT_LE(camera.distance, kWorkingRange);
            // Stops at a bad tick, which would otherwise repeat its messages for the rest of the
            // 200.
            if (HasFailure()) break;
        }
        if (!std::isnan(c.expectedTarget.x)) {
            EXPECT_EQ(camera.target, c.expectedTarget);
        }
    }
    clearInput();
}
