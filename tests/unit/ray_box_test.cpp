// The BVH's box test (BvhBoxRay in ray_box.h) in its three forms: one box at a time, two boxes
// choosing each axis's faces by the direction's signs, and two boxes without that choice (the
// plain form the BVH takes when every direction component is finite and non-zero). The BVH
// passes over a child by any of them, so they must agree to the bit; and the fourth lane of a
// node, which holds its link and count, must never reach a result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "accel/ray_box.h"

namespace {

// A node as the box test reads it: lanes 0-2 the box, lane 3 other data.
struct TestNode {
    alignas(16) float lower[4];
    alignas(16) float upper[4];
};

uint32_t bits(float value) {
    uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

TestNode node(const Vec3& a, const Vec3& b, float lane3) {
    TestNode n{};
    for (int k = 0; k < 3; ++k) {
        n.lower[k] = std::min(a[k], b[k]);
        n.upper[k] = std::max(a[k], b[k]);
    }
    n.lower[3] = lane3;
    n.upper[3] = lane3;
    return n;
}

void expectAgree(const Ray& ray, const TestNode& a, const TestNode& b, float tLimit) {
    const BvhBoxRay boxRay(ray);
    const float oneA = boxRay.entry(a, tLimit), oneB = boxRay.entry(b, tLimit);
    float choosingA = -1, choosingB = -1, plainA = -2, plainB = -2;
    boxRay.entries<false>(a, b, tLimit, choosingA, choosingB);
    boxRay.entries<true>(a, b, tLimit, plainA, plainB);
    EXPECT_EQ(bits(choosingA), bits(oneA)) << choosingA << " vs " << oneA;
    EXPECT_EQ(bits(choosingB), bits(oneB)) << choosingB << " vs " << oneB;
    EXPECT_EQ(bits(plainA), bits(oneA)) << plainA << " vs " << oneA;
    EXPECT_EQ(bits(plainB), bits(oneB)) << plainB << " vs " << oneB;
}

}  // namespace

TEST(BvhBoxRay, ThreeFormsAgreeOnKnownBoxes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const TestNode unit = node(Vec3(0, 0, 0), Vec3(1, 1, 1), nan);
    const TestNode far = node(Vec3(5, 5, 5), Vec3(6, 6, 6), 1e30f);
    const TestNode behind = node(Vec3(-3, -3, -3), Vec3(-2, -2, -2), -1e30f);
    const Ray diagonal{Vec3(-1, -1, -1), Vec3(1, 1, 1)};
    const BvhBoxRay boxRay(diagonal);
    // Entered at about 1 (less the margin), the far box at about 6, the one behind never.
    EXPECT_NEAR(boxRay.entry(unit, kBoxMissed), 1.0f, 1e-4f);
    EXPECT_NEAR(boxRay.entry(far, kBoxMissed), 6.0f, 1e-4f);
    EXPECT_EQ(boxRay.entry(behind, kBoxMissed), kBoxMissed);
    // A limit before the far box's entry passes over it.
    EXPECT_EQ(boxRay.entry(far, 3.0f), kBoxMissed);
    // From inside: entered at 0.
    EXPECT_EQ(BvhBoxRay(Ray{Vec3(0.5f, 0.5f, 0.5f), Vec3(0.3f, -0.7f, 0.2f)}).entry(unit, kBoxMissed), 0.0f);
    expectAgree(diagonal, unit, far, kBoxMissed);
    expectAgree(diagonal, behind, unit, kBoxMissed);
    expectAgree(diagonal, far, behind, 3.0f);
}

TEST(BvhBoxRay, ThreeFormsAgreeOnRandomBoxesAndRays) {
    std::mt19937 random(20261218);
    std::uniform_real_distribution<float> coordinate(-50, 50);
    std::uniform_real_distribution<float> component(-1, 1);
    std::uniform_real_distribution<float> limit(0, 200);
    const float lane3[] = {std::numeric_limits<float>::quiet_NaN(), 1e30f, -0.0f, 3.0f};
    for (int i = 0; i < 20000; ++i) {
        Vec3 direction(component(random), component(random), component(random));
        // The plain form's condition: no zero component (nor one whose inverse overflows).
        for (int k = 0; k < 3; ++k) {
            if (std::fabs(direction[k]) < 1e-3f) direction[k] = direction[k] < 0 ? -1e-3f : 1e-3f;
        }
        const Ray ray{Vec3(coordinate(random), coordinate(random), coordinate(random)), direction};
        const TestNode a = node(Vec3(coordinate(random), coordinate(random), coordinate(random)),
                                Vec3(coordinate(random), coordinate(random), coordinate(random)), lane3[i % 4]);
        // Every fourth second box is flat on one axis, as a floor's is.
        Vec3 b0(coordinate(random), coordinate(random), coordinate(random));
        Vec3 b1(coordinate(random), coordinate(random), coordinate(random));
        if (i % 4 == 0) b1[i % 3] = b0[i % 3];
        const TestNode b = node(b0, b1, lane3[(i + 1) % 4]);
        const float tLimit = i % 2 ? kBoxMissed : limit(random);
        SCOPED_TRACE("case " + std::to_string(i));
        expectAgree(ray, a, b, tLimit);
        if (HasFailure()) break;
    }
}
