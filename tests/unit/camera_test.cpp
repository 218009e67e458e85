// The orbit camera: default placement, glide and snap, and the three mouse drags.
#include <gtest/gtest.h>

#include <cmath>

#include "core/input_state.h"
#include "scene/camera.h"

namespace {

// Plays mouse input to a camera one tick at a time and checks the angles, distance, targets and
// axes that come out. Input travels through globals: a test writes button states, two mouse
// positions and wheel steps, and the camera's update() takes them from there. The fixture's tick()
// sets the buttons and positions and then calls update(), but it leaves the wheel steps alone, so
// a wheel test must set those first. Camera state builds up over the ticks of a test, so table
// tests reset what they measure before each case.
void expectNear(Vec3 actual, Vec3 expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The default scene's camera, with the shared mouse state cleared around every test.
class CameraTest : public ::testing::Test {
protected:
    Camera camera{45, 0.01f, 100, Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0)};

    void SetUp() override { clearInput(); }
    void TearDown() override { clearInput(); }

    static void clearInput() {
        for (ButtonState& state : mouseButtons) state = Up;
        mousePosition = MousePoint();
        previousMousePosition = MousePoint();
        wheelSteps = 0;
    }

    // One tick in which the mouse moved by (dx, dy) with the given button states.
    void tick(ButtonState left, ButtonState middle, ButtonState right, float dx, float dy) {
        mouseButtons[0] = left;
        mouseButtons[1] = middle;
        mouseButtons[2] = right;
        // Both positions are rewritten on every tick, so the movement is exactly (dx, dy) whatever
        // the tick before left behind.
        previousMousePosition.x = 300;
        previousMousePosition.y = 300;
        mousePosition.x = 300 + dx;
        mousePosition.y = 300 + dy;
        camera.update();
    }
    void idleTick() { tick(Up, Up, Up, 0, 0); }
};

}  // namespace

TEST_F(CameraTest, ConstructionKeepsArgumentsAndOrbitDefaults) {
    Camera other(60, 0.5f, 200, Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(0, 0, 1));
    EXPECT_EQ(other.target, Vec3(4, 5, 6));
    // The two targets start equal, so a new camera has no gap to glide across.
    EXPECT_EQ(other.desiredTarget, Vec3(4, 5, 6));
    EXPECT_EQ(other.fieldOfView, 60);
    EXPECT_EQ(other.nearPlane, 0.5f);
    EXPECT_EQ(other.farPlane, 200);
    EXPECT_EQ(other.pitch, 20);
    EXPECT_EQ(other.yaw, 150);
    EXPECT_EQ(other.distance, 5);
    EXPECT_EQ(other.transform.position, Vec3(1, 2, 3));
    EXPECT_EQ(other.transform.axisY, Vec3(0, 0, 1));
}

TEST_F(CameraTest, FirstTickLooksAtTheOriginFromAbove) {
    idleTick();
    const double toRadians = 3.14159265358979 / 180;
    // With yaw 150 and pitch 20 this is about (0.470, -0.342, -0.814). Five units back along it
    // from the origin puts the eye near (-2.35, 1.71, 4.07), hence the signs checked below.
    Vec3 expectedZ(static_cast<float>(std::sin(150 * toRadians) * std::cos(20 * toRadians)),
                   static_cast<float>(-std::sin(20 * toRadians)),
                   static_cast<float>(std::cos(150 * toRadians) * std::cos(20 * toRadians)));
    expectNear(camera.transform.axisZ, expectedZ);
    expectNear(camera.transform.position, expectedZ * -5.0f);
    EXPECT_GT(camera.transform.position.y, 0);   // above the target
    EXPECT_GT(camera.transform.position.z, 0);   // on the positive z side
    EXPECT_GT(camera.transform.axisY.y, 0.9f);   // upright
    EXPECT_NEAR(dot(camera.transform.axisY, camera.transform.axisZ), 0, 1e-6f);
    EXPECT_EQ(camera.transform.rotation, Vec3(20, 150, 0));
}

TEST_F(CameraTest, GlidesAndSnapsOnTheFortySecondTick) {
    camera.desiredTarget = Vec3(10, 0, 0);
    idleTick();
    // Each tick covers a fifth of the remaining gap: 10 leaves 8, then 6.4, so x reads 2 and then
    // 3.6.
    EXPECT_FLOAT_EQ(camera.target.x, 2);
    idleTick();
    EXPECT_FLOAT_EQ(camera.target.x, 3.6f);
    for (int tickNumber = 3; tickNumber <= 41; ++tickNumber) {
        idleTick();
        // After n ticks the gap is 10 * 0.8^n, still about 0.0011 at tick 41. Another plain step
        // would leave about 0.00085, so the exact match after tick 42 can only come from a snap.
        ASSERT_LT(camera.target.x, 10) << "tick " << tickNumber;
    }
    idleTick();
    EXPECT_EQ(camera.target, Vec3(10, 0, 0));  // exactly, not nearly
    for (int extra = 0; extra < 5; ++extra) idleTick();
    EXPECT_EQ(camera.target, Vec3(10, 0, 0));
    // The eye keeps its distance from the target it reached.
    EXPECT_NEAR(length(camera.transform.position - camera.target), 5, 1e-5f);
}

TEST_F(CameraTest, OrbitClampsPitchButNeverWrapsYaw) {
    struct Case {
        const char* name;
        float dx, dy, pitch, yaw;
    } cases[] = {
        {"small drag down right", 10, 10, 25, 145},
        {"long drag down", 0, 1000, 89, 150},
        {"long drag up", 0, -1000, -89, 150},
        {"long drag left", -1000, 0, 20, 650},
        {"long drag right", 1000, 0, 20, -350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera fresh(45, 0.01f, 100, Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0));
        // Angles accumulate from tick to tick, so each case has to start again from pitch 20 and
        // yaw 150.
        camera = fresh;
        tick(Held, Up, Up, c.dx, c.dy);
        // Half a degree per unit of movement: (10, 10) gives pitch 20 + 5 and yaw 150 - 5. A drag
        // of 1000 down would reach pitch 520 and stops at 89, while 1000 to the left takes yaw to
        // 650 and it stays there. Halves are exact in a float, so plain equality works.
        EXPECT_EQ(camera.pitch, c.pitch);
        EXPECT_EQ(camera.yaw, c.yaw);
        EXPECT_EQ(camera.transform.rotation, Vec3(c.pitch, c.yaw, 0));
    }
}

TEST_F(CameraTest, ZoomStopsAtTheMinimumDistance) {
    tick(Up, Held, Up, 0, 50);
    EXPECT_FLOAT_EQ(camera.distance, 7);
    // Dragging up moves the eye in, and this drag is long enough to run past the limit.
    tick(Up, Held, Up, 0, -1000);
    EXPECT_EQ(camera.distance, 0.2f);
    EXPECT_NEAR(length(camera.transform.position - camera.target), 0.2f, 1e-6f);
}

TEST_F(CameraTest, OnlyTheFirstHeldButtonActs) {
    enum Effect { None, Orbit, Zoom, Pan };
    struct Case {
        const char* name;
        ButtonState left, middle, right;
        Effect effect;
    } cases[] = {
        {"left and right orbit only", Held, Up, Held, Orbit},
        {"middle and right zoom only", Up, Held, Held, Zoom},
        {"left and middle orbit only", Held, Held, Up, Orbit},
        {"all three orbit only", Held, Held, Held, Orbit},
        {"right alone pans", Up, Up, Held, Pan},
        {"fresh presses do nothing", Pressed, Pressed, Pressed, None},
        {"releases do nothing", Released, Released, Released, None},
        {"fresh left press leaves right pan", Pressed, Up, Held, Pan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera fresh(45, 0.01f, 100, Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0));
        camera = fresh;
        // A pan moves along the axes of the previous tick, so one idle tick first builds them from
        // the default angles.
        idleTick();
        tick(c.left, c.middle, c.right, 20, 40);
        // Comparing two booleans checks both directions: the expected effect must happen, and the
        // other two must not. The drag has both a sideways and a vertical part, so whichever
        // action runs leaves a visible change.
        EXPECT_EQ(camera.yaw != 150 || camera.pitch != 20, c.effect == Orbit);
        EXPECT_EQ(camera.distance != 5, c.effect == Zoom);
        EXPECT_EQ(camera.desiredTarget != Vec3(0, 0, 0), c.effect == Pan);
    }
}

TEST_F(CameraTest, PanMovesBothTargetsAlongLastTicksAxes) {
    idleTick();
    // Copied before the drag, because update() writes the transform again.
    Vec3 axisX = camera.transform.axisX, axisY = camera.transform.axisY;
    tick(Up, Up, Held, 30, -20);
    // A hundredth of a unit per unit of movement: 0.3 along axisX and -0.2 along axisY.
    Vec3 expected = axisX * (30 * 0.01f) + axisY * (-20 * 0.01f);
    expectNear(camera.desiredTarget, expected);
    // Moving only desiredTarget would leave a gap, and the next idle tick would glide across it.
    EXPECT_EQ(camera.target, camera.desiredTarget);
    // axisX points to the image's left: a drag to the right moves the target that way.
    EXPECT_GT(dot(camera.target, axisX), 0);
    // No glide follows a pan.
    Vec3 panned = camera.target;
    idleTick();
    EXPECT_EQ(camera.target, panned);
    expectNear(camera.transform.position, panned - camera.transform.axisZ * 5.0f);
}

TEST_F(CameraTest, WheelZoomsByATenthPerNotchWithinTheMiddleDragsLimit) {
    struct Case {
        const char* name;
        float start;
        int steps;
        ButtonState middle;
        float expected;
    } cases[] = {
        {"one notch in", 5, 1, Up, 5 * 0.9f},
        {"three notches in", 5, 3, Up, 5 * 0.9f * 0.9f * 0.9f},
        {"two notches out", 5, -2, Up, 5 / 0.9f / 0.9f},
        {"no notch", 5, 0, Up, 5},
        {"in to the near limit", 0.21f, 1, Up, 0.2f},
        {"far past the near limit", 5, 100, Up, 0.2f},
        {"out from the limit", 0.2f, -1, Up, 0.2f / 0.9f},
        {"out without a far limit", 90, -5, Up, 90 / 0.9f / 0.9f / 0.9f / 0.9f / 0.9f},
        {"with the middle button held still", 5, 1, Held, 5 * 0.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the distance needs resetting, since these ticks have no mouse movement and leave
        // the angles and targets as they were.
        camera.distance = c.start;
        wheelSteps = c.steps;
        tick(Up, c.middle, Up, 0, 0);
        // Each notch in multiplies by 0.9 and each notch out divides by it. From 0.21 one notch
        // would give 0.189, which is raised to 0.2.
        EXPECT_FLOAT_EQ(camera.distance, c.expected);
        // The eye sits that far from the target.
        EXPECT_NEAR(length(camera.transform.position - camera.target), c.expected, 1e-4f * c.expected);
    }

    // The middle drag's limit is the same one: a drag far in ends where the wheel's does.
    Camera dragged{45, 0.01f, 100, Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0)};
    // Keeps the last case's notch out of this check, which is about the drag alone.
    wheelSteps = 0;
    // The globals are set by hand because tick() would update the fixture's camera instead of this
    // one. The other two buttons are still up from the last case, so the middle drag is the one
    // that acts.
    mouseButtons[1] = Held;
    previousMousePosition = MousePoint();
    mousePosition.y = -1000;
    dragged.update();
    EXPECT_EQ(dragged.distance, 0.2f);
}
