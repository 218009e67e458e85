// Object placement: derived axes and matrix, moves in the object's own frame.
#include <gtest/gtest.h>

#include <random>

#include "scene/scene_object.h"

namespace {

// The smallest concrete SceneObject: placement only.
class PlacedObject : public SceneObject {
public:
    PlacedObject() = default;
    explicit PlacedObject(Vec3 position) : SceneObject(position) {}
    // The overrides do nothing, so apart from what a test writes itself, the state it reads comes
    // from SceneObject's own placement code.
    void draw() override {}
    void drawPanel() override {}
    void update() override {}
    void updateBox() override {}
};

// Compares component by component, so the tolerance bounds the error on each axis and not the
// distance between the points. Rotated values need it because the sine and cosine of 90 degrees
// are not exact in float.
void expectNear(Vec3 actual, Vec3 expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

}  // namespace

TEST(SceneObject, StartsUnplacedWithEmptyBoxAndGizmo) {
    PlacedObject object;
    const Transform& t = object.transform;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(t.matrix[i], Mat4()[i]);
    EXPECT_EQ(t.axisX, Vec3(1, 0, 0));
    EXPECT_EQ(t.axisY, Vec3(0, 1, 0));
    EXPECT_EQ(t.axisZ, Vec3(0, 0, 1));
    EXPECT_EQ(t.position, Vec3(0, 0, 0));
    EXPECT_EQ(t.rotation, Vec3(0, 0, 0));
    EXPECT_EQ(object.box.min, Vec3(0, 0, 0));
    EXPECT_EQ(object.box.max, Vec3(0, 0, 0));
    EXPECT_EQ(object.activeAxis, 0);
    for (const Vec3& point : object.gizmoAxes) EXPECT_EQ(point, Vec3(0, 0, 0));
}

TEST(SceneObject, PositionConstructorBuildsTheMatrix) {
    PlacedObject object(Vec3(5, 5, 1));
    // Elements 12 to 14 hold the translation. The constructor must fill them itself, as no
    // updateTransform() call comes first.
    EXPECT_EQ(object.transform.matrix[12], 5);
    EXPECT_EQ(object.transform.matrix[13], 5);
    EXPECT_EQ(object.transform.matrix[14], 1);
    EXPECT_EQ(object.transform.axisY, Vec3(0, 1, 0));
}

TEST(Transform, AxesFollowTheEulerRotation) {
    // The expected axes are listed z, x, y, not x, y, z. Angles are in degrees: a yaw of 90 turns
    // z onto +x and x onto -z. The last row fixes the order of combined turns: pitch takes z to
    // -y, which the yaw then leaves alone; yaw first would have left z on +x.
    struct Case {
        const char* name;
        Vec3 rotation, axisZ, axisX, axisY;
    } cases[] = {
        {"none", {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {"yaw 90", {0, 90, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {"pitch 90", {90, 0, 0}, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {"roll 90", {0, 0, 90}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        {"pitch then yaw", {90, 90, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacedObject object;
        object.transform.position = Vec3(1, 2, 3);
        object.transform.rotation = c.rotation;
        object.updateTransform();
        const Transform& t = object.transform;
        expectNear(t.axisZ, c.axisZ);
        expectNear(t.axisX, c.axisX);
        expectNear(t.axisY, c.axisY);
        // Exact, because the turn must not touch the translation: a yaw of 90 applied to it would
        // give (3, 2, -1) here.
        EXPECT_EQ(t.matrix[12], 1);
        EXPECT_EQ(t.matrix[13], 2);
        EXPECT_EQ(t.matrix[14], 3);
    }
}

TEST(Transform, AxesAreUnitRightHandedColumnsOfTheMatrix) {
    // A fixed seed gives the same angles on each run, so a failing index can be repeated. The
    // range covers two full turns either way, including negative angles.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> angle(-720, 720);
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        PlacedObject object;
        object.transform.rotation = Vec3(angle(random), angle(random), angle(random));
        object.updateTransform();
        const Transform& t = object.transform;
        EXPECT_NEAR(length(t.axisX), 1, 1e-6f);
        EXPECT_NEAR(length(t.axisY), 1, 1e-6f);
        EXPECT_NEAR(length(t.axisZ), 1, 1e-6f);
        EXPECT_NEAR(dot(t.axisX, t.axisZ), 0, 1e-6f);
        // z cross x giving y proves the right-handed order and also that y is perpendicular to
        // both, so only x and z need a dot product.
        expectNear(cross(t.axisZ, t.axisX), t.axisY, 1e-5f);
        expectNear(Vec3(t.matrix[0], t.matrix[1], t.matrix[2]), t.axisX, 1e-5f);
        expectNear(Vec3(t.matrix[4], t.matrix[5], t.matrix[6]), t.axisY, 1e-5f);
        expectNear(Vec3(t.matrix[8], t.matrix[9], t.matrix[10]), t.axisZ, 1e-5f);
    }
}

// With a yaw of 90 the object's z axis is (1, 0, 0), so a move of -5 along it takes (1, 2, 3) to
// (-4, 2, 3).
TEST(SceneObject, MoveLocalTravelsAlongItsOwnAxes) {
    struct Case {
        const char* name;
        Vec3 rotation, move, expected;
    } cases[] = {
        {"back along turned z", {0, 90, 0}, {0, 0, -5}, {-4, 2, 3}},
        {"along turned x", {0, 90, 0}, {2, 0, 0}, {1, 2, 1}},
        {"along pitched y", {90, 0, 0}, {0, 1, 0}, {1, 2, 4}},
        {"unturned", {0, 0, 0}, {1, 1, 1}, {2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacedObject object;
        object.transform.position = Vec3(1, 2, 3);
        object.transform.rotation = c.rotation;
        object.updateTransform();
        // A copy, not a reference, so that the axes can be compared with their values from before
        // the move.
        Transform before = object.transform;
        object.moveLocal(c.move.x, c.move.y, c.move.z);
        expectNear(object.transform.position, c.expected, 1e-5f);
        EXPECT_EQ(object.transform.rotation, c.rotation);
        EXPECT_EQ(object.transform.axisX, before.axisX);
        EXPECT_EQ(object.transform.axisZ, before.axisZ);
        // The matrix carries the new position, so drawing and boxes see the move.
        EXPECT_EQ(object.transform.matrix[12], object.transform.position.x);
        EXPECT_EQ(object.transform.matrix[14], object.transform.position.z);
    }
}

TEST(SceneObject, EditedPositionWaitsForUpdateTransform) {
    PlacedObject object(Vec3(1, 1, 1));
    object.transform.position = Vec3(9, 9, 9);
    // Writing the field alone leaves the matrix stale: it still holds 1 until updateTransform()
    // derives it again.
    EXPECT_EQ(object.transform.matrix[12], 1);
    object.updateTransform();
    EXPECT_EQ(object.transform.matrix[12], 9);
}

TEST(SceneObject, RotationMatrixLeavesOutThePosition) {
    // A position with no zero component, so any translation left in elements 12 to 14 would show
    // in the comparison of all 16.
    PlacedObject object(Vec3(4, 5, 6));
    object.transform.rotation = Vec3(10, 20, 30);
    object.updateTransform();
    Mat4 r = object.rotationMatrix();
    Mat4 expected = eulerRotation(Vec3(10, 20, 30));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(r[i], expected[i]) << "element " << i;
}
