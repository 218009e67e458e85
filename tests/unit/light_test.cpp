// Lights: defaults and the unit bounding cube that ignores kind, size and rotation.
#include <gtest/gtest.h>

#include "scene/light.h"

TEST(Light, StartsAsPointLightWithDefaults) {
    Light light(Vec3(-5, 5, 1), Vec3(1, 0.6f, 0.3f));
    EXPECT_EQ(light.color, Vec3(1, 0.6f, 0.3f));
    EXPECT_EQ(light.specular, 1);
    EXPECT_EQ(light.sampleCount, 9);
    EXPECT_EQ(light.size, 0.5f);
    EXPECT_FALSE(light.isArea);
    // Elements 12 to 14 hold the translation, so the constructor alone must already have put the
    // position into the matrix; no update call is made here.
    EXPECT_EQ(light.transform.matrix[12], -5);
    EXPECT_EQ(light.transform.matrix[13], 5);
    EXPECT_EQ(light.transform.matrix[14], 1);
}

TEST(Light, BoxIsTheUnitCubeAroundThePosition) {
    struct Case {
        const char* name;
        Vec3 position, rotation;
        bool isArea;
        Vec3 min, max;
    } cases[] = {
        {"point light", {5, 5, 1}, {0, 0, 0}, false, {4.5f, 4.5f, 0.5f}, {5.5f, 5.5f, 1.5f}},
        {"area light", {5, 5, 1}, {0, 0, 0}, true, {4.5f, 4.5f, 0.5f}, {5.5f, 5.5f, 1.5f}},
        {"turned area light", {5, 5, 1}, {90, 30, 45}, true, {4.5f, 4.5f, 0.5f}, {5.5f, 5.5f, 1.5f}},
        {"moved light", {0, 5, 0}, {0, 0, 0}, false, {-0.5f, 4.5f, -0.5f}, {0.5f, 5.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built at the origin, whose box would be -0.5 to 0.5 on each axis. Each case's position
        // differs from that, so a box left stale fails.
        Light light(Vec3(0, 0, 0), Vec3(1, 1, 1));
        light.isArea = c.isArea;
        light.size = 3;  // a large square still leaves the box alone
        light.transform.position = c.position;
        light.transform.rotation = c.rotation;
        // Position and rotation were written as plain fields, so both updates must run before the
        // box is read.
        light.updateTransform();
        light.updateBox();
        // Position plus or minus 0.5: x = 5 gives 4.5 to 5.5, where a box scaled by size 3 would
        // give 3.5 to 6.5.
        EXPECT_EQ(light.box.min, c.min);
        EXPECT_EQ(light.box.max, c.max);
    }
}
