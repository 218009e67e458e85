// The four-lane ray/box span used by the two-child trees must give the scalar test's results bit
// for bit: the traversal compares split distances against them, so any difference in rounding,
// in a face's crossing test or in which of two equal distances is kept would move hits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "accel/ray_box.h"

namespace {

uint32_t bits(float value) {
    uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

void expectSameSpan(const Ray& ray, const Box& box) {
    float scalarNear = 7, scalarFar = 7, lanesNear = 3, lanesFar = 3;
    const bool scalar = rayBoxSpan(ray, box, scalarNear, scalarFar);
    const bool lanes = rayBoxSpanLanes(ray, box, lanesNear, lanesFar);
    EXPECT_EQ(lanes, scalar);
    EXPECT_EQ(bits(lanesNear), bits(scalarNear)) << lanesNear << " vs " << scalarNear;
    EXPECT_EQ(bits(lanesFar), bits(scalarFar)) << lanesFar << " vs " << scalarFar;
}

}  // namespace

TEST(RayBoxSpanLanes, SameBitsAsTheScalarTestOnEdgeCases) {
    const Box unit{Vec3(0, 0, 0), Vec3(1, 1, 1)};
    const Box offset{Vec3(-3.25f, 0.1f, 7), Vec3(2.5f, 0.3f, 9.75f)};
    const Box flat{Vec3(-1, 0, -1), Vec3(1, 0, 1)};   // no height, as a floor's box
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Box box;
        Vec3 origin, direction;
    } cases[] = {
        {"through from outside", unit, Vec3(-1, 0.5f, 0.5f), Vec3(1, 0, 0)},
        {"from inside", unit, Vec3(0.5f, 0.5f, 0.5f), Vec3(0.3f, -0.2f, 0.9f)},
        {"behind the origin", unit, Vec3(2, 0.5f, 0.5f), Vec3(1, 0, 0)},
        {"along an edge", unit, Vec3(-1, 1, 1), Vec3(1, 0, 0)},
        {"through corners", unit, Vec3(-1, -1, -1), Vec3(1, 1, 1)},
        {"beside the box", unit, Vec3(-1, 1.5f, 0.5f), Vec3(1, 0, 0)},
        {"parallel outside a slab", unit, Vec3(0.5f, 2, 0.5f), Vec3(0, 0, 1)},
        {"origin on a face heading in", unit, Vec3(0, 0.5f, 0.5f), Vec3(1, 0, 0)},
        {"origin on a face heading out (zero distance)", unit, Vec3(0, 0.5f, 0.5f), Vec3(-1, 0, 0)},
        // Two faces crossed at distance zero, one as +0 and one as -0: the first face's is kept.
        {"origin on an edge, +0 face first", unit, Vec3(0, 0, 0.5f), Vec3(1, -1, 0.2f)},
        {"origin on an edge, -0 face first", unit, Vec3(0, 0, 0.5f), Vec3(-1, 1, 0.2f)},
        {"origin on a corner, every face zero", unit, Vec3(1, 1, 1), Vec3(1, -1, 1)},
        {"negative zero direction", unit, Vec3(0.5f, 0.5f, 0.5f), Vec3(-0.0f, -0.0f, 1)},
        {"zero direction", unit, Vec3(0.5f, 0.5f, 0.5f), Vec3(0, 0, 0)},
        {"NaN direction", unit, Vec3(0.5f, 0.5f, 0.5f), Vec3(nan, 0, 1)},
        {"offset box, oblique", offset, Vec3(-10, -2, 3), Vec3(1.5f, 0.25f, 0.7f)},
        {"offset box, downward", offset, Vec3(0, 5, 8), Vec3(0.01f, -1, 0.02f)},
        {"flat box, straight down", flat, Vec3(0.25f, 3, -0.5f), Vec3(0, -1, 0)},
        {"flat box, within its plane", flat, Vec3(-2, 0, 0.5f), Vec3(1, 0, 0.1f)},
        {"flat box, grazing down to a corner", flat, Vec3(2, 1, 2), Vec3(-1, -1, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameSpan(Ray{c.origin, c.direction}, c.box);
    }
}

TEST(RayBoxSpanLanes, SameBitsAsTheScalarTestOnManyRays) {
    // Origins around and inside the box, directions of every kind including axis-parallel ones
    // and ones passing exactly through box corners and faces.
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> spread(-3, 3);
    const Box box{Vec3(-1, -0.5f, 0.25f), Vec3(1.5f, 0.5f, 2)};
    const float corners[2][3] = {{-1, -0.5f, 0.25f}, {1.5f, 0.5f, 2}};
    for (int i = 0; i < 20000; ++i) {
        Vec3 origin(spread(random), spread(random), spread(random));
        Vec3 direction(spread(random), spread(random), spread(random));
        switch (i % 5) {
            case 1: direction[i % 3] = 0; break;                       // parallel to a face
            case 2: origin[i % 3] = corners[i % 2][i % 3]; break;       // origin in a face's plane
            case 3: {                                                   // aimed at a corner
                const Vec3 corner(corners[i & 1][0], corners[(i >> 1) & 1][1], corners[(i >> 2) & 1][2]);
                direction = corner - origin;
                break;
            }
            default: break;
        }
        SCOPED_TRACE(i);
        expectSameSpan(Ray{origin, direction}, box);
        if (HasFailure()) return;
    }
}
