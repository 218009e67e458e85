// The matrix kit: rotation directions, composition order, products, determinant and inverse.
#include <gtest/gtest.h>

#include <random>

#include "scene/math.h"

namespace {

// Builds a matrix from rows as written on paper (the storage is column-major).
Mat4 fromRows(const float (&rows)[4][4]) {
    Mat4 m;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m[4 * j + i] = rows[i][j];
    return m;
}

void expectNear(Vec3 actual, Vec3 expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void expectNearIdentity(const Mat4& m, float tolerance) {
    Mat4 identity;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], identity[i], tolerance) << "element " << i;
}

// A random rotation-and-translation, seeded so that a failing case reproduces.
Mat4 randomRigid(unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> angle(-360, 360), offset(-50, 50);
    Vec3 degrees(angle(random), angle(random), angle(random));
    return multiply(translation(offset(random), offset(random), offset(random)),
                    eulerRotation(degrees));
}

}  // namespace

TEST(Mat4, DefaultIsIdentityInColumnMajorLayout) {
    Mat4 m;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f) << "element " << i;
    Mat4 t = translation(1, 2, 3);
    EXPECT_EQ(t[12], 1);
    EXPECT_EQ(t[13], 2);
    EXPECT_EQ(t[14], 3);
    EXPECT_EQ(t[3], 0);  // not row-major
}

TEST(Rotation, PositiveAnglesTurnCounterClockwise) {
    struct Case {
        const char* name;
        Mat4 rotation;
        Vec3 from, to;
    } cases[] = {
        {"Y 90: z to x", rotationY(90), {0, 0, 1}, {1, 0, 0}},
        {"X 90: y to z", rotationX(90), {0, 1, 0}, {0, 0, 1}},
        {"Z 90: x to y", rotationZ(90), {1, 0, 0}, {0, 1, 0}},
        {"Y -90: z to -x", rotationY(-90), {0, 0, 1}, {-1, 0, 0}},
        {"X 90: z to -y", rotationX(90), {0, 0, 1}, {0, -1, 0}},
        {"Z 180: x to -x", rotationZ(180), {1, 0, 0}, {-1, 0, 0}},
        {"Y 90 keeps y", rotationY(90), {0, 1, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectNear(transformPoint(c.rotation, c.from), c.to);
    }
}

TEST(Rotation, ConvertsDegreesWithTheFloatFactor) {
    // The radians are the double product rounded to float; sine and cosine are then taken in
    // float. A different factor (such as pi / 180 in double) changes the last bits.
    for (float degrees : {30.0f, 90.0f, 137.5f, -45.0f}) {
        SCOPED_TRACE(degrees);
        float radians = static_cast<float>(degrees * 0.0174532925);
        float c = std::cos(radians), s = std::sin(radians);
        Mat4 x = rotationX(degrees), y = rotationY(degrees), z = rotationZ(degrees);
        EXPECT_EQ(x[5], c);
        EXPECT_EQ(x[6], s);
        EXPECT_EQ(x[9], -s);
        EXPECT_EQ(y[0], c);
        EXPECT_EQ(y[2], -s);
        EXPECT_EQ(y[8], s);
        EXPECT_EQ(z[1], s);
        EXPECT_EQ(z[4], -s);
        EXPECT_EQ(z[10], 1);
    }
}

TEST(Mat4, RotationActsBeforeTranslation) {
    Mat4 m = multiply(translation(1, 0, 0), rotationY(90));
    expectNear(transformPoint(m, Vec3(0, 0, 1)), Vec3(2, 0, 0));
}

TEST(Mat4, ProductMapsLikeApplyingRightFactorFirst) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        Mat4 a = randomRigid(seed), b = randomRigid(seed + 1000);
        Vec3 p(0.5f * seed, -2.0f, 3.0f);
        expectNear(transformPoint(multiply(a, b), p), transformPoint(a, transformPoint(b, p)),
                   1e-3f);
    }
}

TEST(Mat4, MultiplyIsNotCommutative) {
    Mat4 xy = multiply(rotationX(90), rotationY(90));
    Mat4 yx = multiply(rotationY(90), rotationX(90));
    Vec3 p(0, 0, 1);
    expectNear(transformPoint(xy, p), Vec3(1, 0, 0));   // y turn first: z to x
    expectNear(transformPoint(yx, p), Vec3(0, -1, 0));  // x turn first: z to -y
}

TEST(EulerRotation, AppliesZThenXThenY) {
    struct Case {
        const char* name;
        Vec3 degrees, from, to;
    } cases[] = {
        {"zero is identity", {0, 0, 0}, {0.3f, -0.7f, 2}, {0.3f, -0.7f, 2}},
        {"x before y", {90, 90, 0}, {0, 1, 0}, {1, 0, 0}},     // y before x would give z
        {"z before x", {90, 0, 90}, {1, 0, 0}, {0, 0, 1}},     // x before z would give y
        {"z before y", {0, 90, 90}, {1, 0, 0}, {0, 1, 0}},     // y before z would give -z
        {"y alone", {0, 90, 0}, {0, 0, 1}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectNear(transformPoint(eulerRotation(c.degrees), c.from), c.to);
    }
    Mat4 zero = eulerRotation(Vec3(0, 0, 0));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(zero[i], Mat4()[i]);
}

TEST(Mat4, DeterminantSumsAllPermutations) {
    struct Case {
        const char* name;
        float rows[4][4];
        float expected;
    } cases[] = {
        {"identity", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, 1},
        {"diagonal", {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 5}}, 120},
        {"two rows swapped", {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, -1},
        {"blocks", {{1, 2, 0, 0}, {3, 4, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}}, 2},
        {"general", {{2, 0, 1, 3}, {1, 4, 0, 2}, {0, 5, 3, 1}, {6, 1, 2, 0}}, -262},
        {"singular", {{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 5, 3, 1}, {6, 1, 2, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(determinant(fromRows(c.rows)), c.expected);
    }
}

TEST(Mat4, InverseOfTranslationIsExact) {
    Mat4 inv = inverse(translation(1, 2, 3));
    Mat4 expected = translation(-1, -2, -3);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(inv[i], expected[i]) << "element " << i;
}

TEST(Mat4, InverseUndoesRigidTransforms) {
    for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        Mat4 m = randomRigid(seed);
        expectNearIdentity(multiply(m, inverse(m)), 1e-4f);
        expectNearIdentity(multiply(inverse(m), m), 1e-4f);
    }
}

TEST(Mat4, InverseHandlesNonAffineMatrices) {
    // The general cofactor expansion, not a rotation-transpose shortcut: a projective bottom
    // row and a shear must also come back to the identity.
    float rows[4][4] = {{2, 0, 1, 3}, {1, 4, 0, 2}, {0, 5, 3, 1}, {6, 1, 2, 0}};
    Mat4 m = fromRows(rows);
    expectNearIdentity(multiply(m, inverse(m)), 1e-5f);
    // Known element: (inverse)(0, 0) = cofactor(0, 0) / det = det of the lower-right minor / -262.
    float minor = 4 * (3 * 0 - 1 * 2) - 0 * (5 * 0 - 1 * 1) + 2 * (5 * 2 - 3 * 1);
    EXPECT_FLOAT_EQ(inverse(m)[0], minor / -262.0f);
}
