// The property panels' value labels drawn for real: however long a value, its label ends before
// the right arrow of its row and leaves the arrow as a short label does.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/console.h"
#include "app/scene.h"
#include "gl_context.h"
#include "scene/mesh.h"
#include "ui/layout.h"

using namespace gltest;

namespace {

struct Row {
    const char* name;
    int y;
};
// Every row with a value label and a right arrow (at x = 69) in the mesh panel.
constexpr Row kRows[] = {
    {"position x", 140}, {"position y", 160}, {"position z", 180},
    {"rotation x", 230}, {"rotation y", 250}, {"rotation z", 270},
    {"red", 325}, {"green", 345}, {"blue", 365}, {"reflectivity", 410},
};
constexpr int kStripX = 67;      // two pixels left of the arrow ...
constexpr int kStripEnd = 160;   // ... to well past its tip (x = 85)

bool white(const uint8_t* c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; }

void setValues(Mesh& mesh, Vec3 position, Vec3 rotation, Vec3 color, float reflectivity) {
    mesh.transform.position = position;
    mesh.transform.rotation = rotation;
    mesh.updateTransform();
    mesh.material->color = color;
    mesh.material->reflectivity = reflectivity;
}

}  // namespace

TEST(PropertyValueLabels, LongValuesEndBeforeTheRightArrow) {
    ensureWindow();
    std::ostringstream quiet;
    setConsole(&quiet);
    Scene* scene = makeScene();
    currentScene = scene;
    resetOverlayState();
    Mesh& plane = *(*scene->objects)[0];
    scene->selected = &plane;
    for (int i = 0; i < 6; ++i) plane.gizmoAxes[i] = Vec3(700, 600, 0);  // handles out of the way

    // Short values: the arrows as they look with nothing near them.
    setValues(plane, Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(1, 1, 1), 0.5f);
    overlayPass();
    const Pixels reference = readPixels(0, 120, kStripEnd, 310);

    // Values of four or more digits in every row, both signs, up to the largest float.
    setValues(plane, Vec3(-10278.8f, 123456.7f, -3.4e38f), Vec3(-100, -355, 1e6f), Vec3(-12.3f, 1000, -55.5f),
              -1234.5f);
    overlayPass();
    const Pixels wide = readPixels(0, 120, kStripEnd, 310);

    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        int differing = 0, labelInk = 0;
        for (int y = row.y; y < row.y + 17; ++y) {
            for (int x = kStripX; x < kStripEnd; ++x) {
                const uint8_t* a = reference.at(x, y);
                const uint8_t* b = wide.at(x, y);
                differing += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
            }
            for (int x = 23; x < kStripX; ++x) labelInk += white(wide.at(x, y));
        }
        EXPECT_EQ(differing, 0) << "the label runs into the arrow or past it";
        EXPECT_GT(labelInk, 20) << "the label is still there";
    }

    scene->selected = nullptr;
    currentScene = nullptr;
    destroyScene(scene);
    setConsole(nullptr);
}

TEST(PropertyValueLabels, MeasureTextAsGlutDrawsIt) {
    ensureWindow();
    for (int c = 32; c < 127; ++c) {
        SCOPED_TRACE(std::string("character '") + char(c) + "'");
        EXPECT_EQ(labelTextWidth(std::string(1, char(c))), glutBitmapWidth(GLUT_BITMAP_HELVETICA_12, c));
    }
    const std::string label = "Y: -10278.8k";
    EXPECT_EQ(labelTextWidth(label),
              glutBitmapLength(GLUT_BITMAP_HELVETICA_12, reinterpret_cast<const unsigned char*>(label.c_str())));
}
