// The scene model's OpenGL side in a real context: the camera's view, the gizmo projection,
// box outlines, light markers and lit meshes, read back as matrices, state and pixels.
#include <gtest/gtest.h>

#include <GL/glu.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "core/console.h"
#include "core/window_size.h"
#include "gl_context.h"
#include "scene/camera.h"
#include "scene/gizmo.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/scene.h"

using namespace gltest;

namespace {

// Pixel positions in the tests follow from this size: a world x in frontView(half) lands at (x /
// half + 1) * 320, and a world y at (1 - y / half) * 320 counted from the top.
constexpr int kSide = 640;  // the tests draw into a 640 x 640 viewport at the window's bottom left

// Pixels of the 640 x 640 viewport, in overlay coordinates of that viewport.
Pixels readViewport() { return readPixels(0, 0, kSide, kSide); }

bool isBackground(const uint8_t* c) { return c[0] < 8 && c[1] < 8 && c[2] < 8; }

// Whether any pixel within `radius` of (x, y) satisfies the test.
template <typename Test>
bool anyNear(const Pixels& p, int x, int y, int radius, Test test) {
    // Scans a square block, 3 x 3 for radius 1, because a line lying exactly on a pixel boundary
    // may be rasterised on either side of it. Callers keep the block inside the viewport.
    for (int py = y - radius; py <= y + radius; ++py)
        for (int px = x - radius; px <= x + radius; ++px)
            if (test(p.at(px, py))) return true;
    return false;
}

class SceneDrawing : public ::testing::Test {
protected:
    Camera camera{45, 0.01f, 100, Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0)};

    // OpenGL state outlives a test, so whatever the pixel checks depend on is set again here. The
    // window must come first, since GL calls need a current context.
    void SetUp() override {
        ensureWindow();
        resetOverlayState();
        windowWidth = kSide;
        windowHeight = kSide;
        glViewport(0, 0, kSide, kSide);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        // One white light shining along -z from the viewer, whatever earlier tests left behind.
        glMatrixMode(GL_MODELVIEW);
        // OpenGL transforms a light position by the modelview matrix current at the glLightfv
        // call, so a leftover view would turn the light.
        glLoadIdentity();
        // LIGHT0 is configured below but stays off; a test that wants it enables it.
        for (int i = 0; i < 8; ++i) glDisable(GL_LIGHT0 + i);
        // The fourth component 0 makes this a directional light, and (0, 0, 1) points towards the
        // light, so its rays travel along -z.
        const GLfloat direction[4] = {0, 0, 1, 0}, white[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 1};
        glLightfv(GL_LIGHT0, GL_POSITION, direction);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glLightfv(GL_LIGHT0, GL_AMBIENT, none);
        // LIGHT0's specular colour is white by default; black leaves just the diffuse term from
        // this light.
        glLightfv(GL_LIGHT0, GL_SPECULAR, none);
        // With colour material on, glColor calls could overwrite the material colours that lit
        // drawing uses.
        glDisable(GL_COLOR_MATERIAL);
    }
    void TearDown() override {
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
        glLineWidth(1);
        resetOverlayState();
    }

    // Looks down -z at the square -half..half in x and y.
    static void frontView(double half) {
        // Leaves GL_MODELVIEW as the current matrix mode with an identity matrix, so world and eye
        // coordinates coincide for the drawing that follows.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-half, half, -half, half, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    static float lineWidth() {
        GLfloat width = 0;
        glGetFloatv(GL_LINE_WIDTH, &width);
        return width;
    }
    // The overlay pixel that OpenGL projects a world point to under the current matrices.
    static Vec3 project(Vec3 point) {
        GLdouble modelView[16], projection[16], x, y, z;
        GLint viewport[4];
        glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
        glGetDoublev(GL_PROJECTION_MATRIX, projection);
        glGetIntegerv(GL_VIEWPORT, viewport);
        gluProject(point.x, point.y, point.z, modelView, projection, viewport, &x, &y, &z);
        // gluProject measures y from the bottom of the window while the overlay counts from the
        // top, hence the flip: a GL y of 480 becomes 160. The z is zeroed as in the gizmo's
        // points.
        return Vec3(static_cast<float>(x), static_cast<float>(kSide - y), 0);
    }
};

}  // namespace

TEST_F(SceneDrawing, ViewPutsTheEyeAtTheOriginLookingDownMinusZ) {
    camera.update();
    camera.applyView(kSide, kSide);
    GLdouble m[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    // OpenGL matrices are column-major, so m[12] to m[14] hold the translation and the x row is
    // m[0], m[4], m[8], m[12].
    auto toEye = [&](Vec3 p) {
        return Vec3(static_cast<float>(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]),
                    static_cast<float>(m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]),
                    static_cast<float>(m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]));
    };
    const Transform& t = camera.transform;
    // The expected values fix the axis convention: axisZ points ahead and axisY up, which in a
    // right-handed basis leaves axisX pointing to the screen's left. The default camera stands 5
    // units from its target.
    struct Case {
        const char* name;
        Vec3 world, eye;
    } cases[] = {
        {"eye", t.position, {0, 0, 0}},
        {"ahead along axisZ", t.position + t.axisZ, {0, 0, -1}},
        {"target", camera.target, {0, 0, -5}},
        {"up along axisY", t.position + t.axisY, {0, 1, 0}},
        {"screen right is -axisX", t.position - t.axisX, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3 e = toEye(c.world);
        EXPECT_NEAR(e.x, c.eye.x, 1e-5);
        EXPECT_NEAR(e.y, c.eye.y, 1e-5);
        EXPECT_NEAR(e.z, c.eye.z, 1e-5);
    }
}

TEST_F(SceneDrawing, ProjectionUsesTheWindowsAspectRatio) {
    struct Case {
        int width, height;
    } cases[] = {{640, 480}, {640, 640}, {300, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        camera.update();
        camera.applyView(c.width, c.height);
        GLdouble p[16];
        GLint viewport[4];
        glGetDoublev(GL_PROJECTION_MATRIX, p);
        glGetIntegerv(GL_VIEWPORT, viewport);
        // p[5] is the cotangent of half the vertical angle and p[0] is that divided by the aspect
        // ratio, so the quotient is width / height: 640 x 480 gives 1.333 and 300 x 600 gives 0.5.
        EXPECT_NEAR(p[5] / p[0], static_cast<double>(c.width) / c.height, 1e-6);
        // 45 * pi / 360 is half of 45 degrees in radians, so p[5] should be about 2.414 for each
        // window shape; a change of width must not alter the vertical angle.
        EXPECT_NEAR(p[5], 1 / std::tan(45 * 3.14159265358979 / 360), 1e-5);  // 45 degrees high
        EXPECT_EQ(viewport[2], c.width);
        EXPECT_EQ(viewport[3], c.height);
    }
}

TEST_F(SceneDrawing, GizmoStartsAtTheProjectedPositionAndFollowsWorldAxes) {
    camera.update();
    camera.applyView(kSide, kSide);
    Light light(Vec3(0, 0, 0), Vec3(1, 1, 1));  // at the camera's target: the viewport centre
    light.draw();
    // gizmoAxes holds three lines as pairs of points: even indices are the shared start, and 1, 3
    // and 5 are the ends along x, y and z.
    for (int line = 0; line < 3; ++line) {
        SCOPED_TRACE(line);
        EXPECT_NEAR(light.gizmoAxes[2 * line].x, 320, 1e-3);
        EXPECT_NEAR(light.gizmoAxes[2 * line].y, 320, 1e-3);
        EXPECT_EQ(light.gizmoAxes[2 * line].z, 0);
        EXPECT_EQ(light.gizmoAxes[2 * line + 1].z, 0);
    }
    // Seen from yaw 150, world +x points to the screen's right and world +y upwards.
    EXPECT_GT(light.gizmoAxes[1].x, 330);
    // Overlay y grows downwards, so an upward line ends at a smaller y than the centre's 320.
    EXPECT_LT(light.gizmoAxes[3].y, 300);
    for (int i = 0; i < 6; ++i) {
        // The comparisons convert to 0 or 1, so i = 3 gives (0, 1, 0), the tip of the y line, and
        // even i give the origin.
        Vec3 world = i % 2 == 0 ? Vec3(0, 0, 0) : Vec3(i == 1, i == 3, i == 5);
        // project() reads the matrices current at this moment, so the camera's view must still be
        // loaded after light.draw().
        Vec3 expected = project(world);
        EXPECT_NEAR(light.gizmoAxes[i].x, expected.x, 1e-3) << "point " << i;
        EXPECT_NEAR(light.gizmoAxes[i].y, expected.y, 1e-3) << "point " << i;
    }

    // Turning the object leaves its gizmo alone; moving it moves the gizmo.
    Vec3 unturned[6];
    // A copy is needed because the following draws write new points into gizmoAxes.
    for (int i = 0; i < 6; ++i) unturned[i] = light.gizmoAxes[i];
    light.transform.rotation = Vec3(30, 60, 90);
    light.updateTransform();
    light.draw();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(light.gizmoAxes[i], unturned[i]) << "point " << i;
    light.transform.position = Vec3(1, 0, 0);
    light.updateTransform();
    light.draw();
    // The light moved one unit along world x, so its gizmo must now start where the x line used to
    // end. The rotation is still in force, which shows that it does not affect the start.
    EXPECT_NEAR(light.gizmoAxes[0].x, unturned[1].x, 1e-3);
    EXPECT_NEAR(light.gizmoAxes[0].y, unturned[1].y, 1e-3);
}

TEST_F(SceneDrawing, GizmoLinePointingAtTheEyeCollapsesToOnePixel) {
    camera.yaw = 0;
    camera.pitch = 0;  // the eye sits on the -z side of the target, looking along +z
    camera.update();
    camera.applyView(kSide, kSide);
    Light light(Vec3(0, 0, 0), Vec3(1, 1, 1));
    light.draw();
    // The light sits on the line of sight, so both ends of its z line lie on one ray through the
    // eye and project to the same point.
    EXPECT_NEAR(light.gizmoAxes[4].x, light.gizmoAxes[5].x, 1e-3);
    EXPECT_NEAR(light.gizmoAxes[4].y, light.gizmoAxes[5].y, 1e-3);
    // Guards against a false pass in which the whole gizmo has shrunk to a point.
    EXPECT_GT(std::fabs(light.gizmoAxes[1].x - light.gizmoAxes[0].x), 10);
}

TEST_F(SceneDrawing, BoxOutlinesTwelveEdgesWithLightingOff) {
    frontView(1);
    // Lighting on and a width of 5 are deliberately wrong starting values, so the checks after
    // drawBox show that it sets both itself.
    glEnable(GL_LIGHTING);
    glLineWidth(5);
    // Along z the front and back faces coincide and the four edges between them shrink to corners,
    // so the twelve edges appear as one rectangle.
    drawBox(Vec3(0, 1, 0), Box{Vec3(-0.5f, -0.5f, -0.5f), Vec3(0.5f, 0.25f, 0.5f)}, 1);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_EQ(lineWidth(), 1);
    Pixels p = readViewport();
    auto green = [](const uint8_t* c) { return c[0] < 8 && c[1] > 240 && c[2] < 8; };
    // Seen along z: the outline of x -0.5..0.5 (pixels 160..480) by y -0.5..0.25 (480..240).
    struct Case {
        const char* name;
        int x, y;
        bool drawn;
    } cases[] = {
        {"left edge", 160, 360, true},   {"right edge", 480, 360, true},
        {"top edge", 320, 240, true},    {"bottom edge", 320, 480, true},
        {"inside", 320, 360, false},     {"above", 320, 200, false},
        {"outside left", 120, 360, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(anyNear(p, c.x, c.y, 1, green), c.drawn);
        // A missing green line is not enough here: the pixel must also be black, which catches
        // drawing in another colour.
        if (!c.drawn) {
            EXPECT_TRUE(isBackground(p.at(c.x, c.y)));
        }
    }
}

TEST_F(SceneDrawing, PointLightDrawsATwoPixelCrossInItsColour) {
    frontView(1);
    Light light(Vec3(0, 0, 0), Vec3(1, 0, 1));
    // Switched off beforehand so the next check proves that draw() turns lighting back on.
    glDisable(GL_LIGHTING);
    light.draw();
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_EQ(lineWidth(), 2);
    Pixels p = readViewport();
    auto magenta = [](const uint8_t* c) { return c[0] > 240 && c[1] < 8 && c[2] > 240; };
    // The line is centred on the boundary between rows 319 and 320, so either row may be the one
    // tested.
    EXPECT_TRUE(magenta(p.at(400, 320)) || magenta(p.at(400, 319)));  // x segment
    EXPECT_TRUE(magenta(p.at(320, 250)) || magenta(p.at(319, 250)));  // y segment
    EXPECT_FALSE(anyNear(p, 520, 320, 2, magenta));  // the segments end at +-0.5
    EXPECT_FALSE(anyNear(p, 400, 250, 2, magenta));
    int thickness = 0;
    // Counts magenta rows across the x segment, away from the crossing at 320 where the y segment
    // would add to the count.
    for (int y = 310; y <= 330; ++y) thickness += magenta(p.at(400, y));
    EXPECT_EQ(thickness, 2);
}

TEST_F(SceneDrawing, AreaLightOutlinesItsSquareInItsOwnXZPlane) {
    frontView(1);
    auto yellow = [](const uint8_t* c) { return c[0] > 240 && c[1] > 240 && c[2] < 8; };
    struct Case {
        const char* name;
        Vec3 rotation;
        bool squareFacesViewer;
    } cases[] = {{"flat: seen edge-on", {0, 0, 0}, false},
                 {"pitched upright: parallel to XY", {90, 0, 0}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        glClear(GL_COLOR_BUFFER_BIT);
        Light light(Vec3(0, 0, 0), Vec3(1, 1, 0));
        light.isArea = true;
        light.transform.rotation = c.rotation;
        light.updateTransform();
        light.draw();
        // GL_POLYGON_MODE returns two values, front and back; both must be filled again, or later
        // meshes would be drawn as outlines.
        GLint modes[2];
        glGetIntegerv(GL_POLYGON_MODE, modes);
        EXPECT_EQ(modes[0], GL_FILL);
        EXPECT_EQ(modes[1], GL_FILL);
        Pixels p = readViewport();
        // The square's sides at +-0.25 fall on pixels 240 and 400; its inside stays empty.
        EXPECT_EQ(anyNear(p, 240, 300, 1, yellow), c.squareFacesViewer);
        EXPECT_EQ(anyNear(p, 400, 340, 1, yellow), c.squareFacesViewer);
        EXPECT_EQ(anyNear(p, 300, 240, 1, yellow), c.squareFacesViewer);
        EXPECT_FALSE(anyNear(p, 300, 300, 2, yellow));
        // Row 320 is where the edge-on square appears, so this sample at x = -0.375 also catches a
        // square that is too wide in the flat case.
        EXPECT_FALSE(anyNear(p, 200, 320, 2, yellow));  // nothing beyond the square's side
    }
}

TEST_F(SceneDrawing, MeshDrawsLitTrianglesInItsMaterialColourWhereItIsPlaced) {
    std::ostringstream quiet;
    setConsole(&quiet);
    Mesh mesh("one_triangle.txt", 1, std::string(TOLVANNE_FIXTURE_DIR) + "meshes/");
    // The console must stop pointing at the local stream before the test ends and the stream is
    // destroyed.
    setConsole(nullptr);
    ASSERT_EQ(mesh.triangleCount, 1);
    frontView(10);  // corners (-5, -5), (5, -5), (-5, 5) at pixels 160..480
    glEnable(GL_LIGHT0);  // white, shining along -z onto the triangle's face

    // At 32 pixels per unit, moving by 6 shifts the triangle 192 pixels right, to start at x 352.
    // The second outside point (220, 420) was inside the first triangle, so it shows that the mesh
    // really moved.
    struct Case {
        const char* name;
        Vec3 color, position;
        int insideX, insideY, outsideX, outsideY;
    } cases[] = {
        {"red at the origin", {1, 0, 0}, {0, 0, 0}, 220, 420, 420, 220},
        {"blue moved right", {0, 0, 1}, {6, 0, 0}, 420, 420, 220, 420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        glClear(GL_COLOR_BUFFER_BIT);
        mesh.material->color = c.color;
        mesh.transform.position = c.position;
        mesh.updateTransform();
        // A width other than 1, so that the later check sees a value set during draw().
        glLineWidth(4);
        mesh.draw();
        EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
        EXPECT_EQ(lineWidth(), 1);  // set by the gizmo update for outlined polygons
        Pixels p = readViewport();
        const uint8_t* inside = p.at(c.insideX, c.insideY);
        for (int channel = 0; channel < 3; ++channel) {
            // The bounds 200 and 40 test which channels are lit without demanding exact shading
            // values.
            if (c.color[channel] > 0)
                EXPECT_GT(inside[channel], 200) << "channel " << channel;
            else
                EXPECT_LT(inside[channel], 40) << "channel " << channel;
        }
        EXPECT_TRUE(isBackground(p.at(c.outsideX, c.outsideY)));
    }
}
