/*
 * Opens one GLUT window for the test binary and gives the tests what they need around it: a small
 * scene, the overlay's globals in a known state, a pick, a visible pass and the pixels that pass
 * left. A test resets the state, picks, and then draws a pass, in which the picked widget acts.
 * Nothing here swaps the buffers, so readPixels finds the last pass in the back buffer.
 */
#include "gl_context.h"

#include <GL/glu.h>
#include <gtest/gtest.h>

#include "accel/sp_tree.h"
#include "accel/scene_tree.h"
#include "app/glut_app.h"
#include "core/input_state.h"
#include "core/window_size.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "ui/panels.h"
#include "ui/widgets.h"

namespace gltest {

namespace {

// GLUT numbers its windows from 1, so 0 means that none has been created yet.
int windowId = 0;

class WindowEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ensureWindow(); }
};

// Registered while the globals are initialised, before main runs the tests; GoogleTest owns the
// environment and deletes it.
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

}  // namespace

void ensureWindow() {
    if (windowId != 0) return;
    installObjectDrawing();  // meshes and lights draw as in the window
    static char name[] = "tolvanne_gl_tests";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(kWindowWidth, kWindowHeight);
    windowId = glutCreateWindow("tolvanne gl tests");
    // freeglut stops the program if its loop meets a window without a display callback.
    glutDisplayFunc([] {});
    // Let the window be mapped before anything is drawn into it.
    for (int i = 0; i < 10; ++i) glutMainLoopEvent();
}

Scene* makeScene() {
    Scene* scene = new Scene;
    scene->meshDirectory = TOLVANNE_DATA_DIR;
    scene->objects = new PtrList<Mesh>(256);
    scene->lights = new PtrList<Light>(256);
    scene->camera = new Camera(45, 0.01f, 100, Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0));
    addMesh(*scene, "plane.txt", 1);
    scene->lights->push(new Light(Vec3(5, 5, 1), Vec3(0.1f, 0.1f, 0.5f)));
    scene->renderer = new Renderer(scene, kWindowWidth, kWindowHeight);
    rebuildTree(*scene, TreeKind::BSP);
    return scene;
}

void resetOverlayState() {
    windowWidth = kWindowWidth;
    windowHeight = kWindowHeight;
    activeWidget = -1;
    widgetCounter = 0;
    clickConsumed = false;
    for (ButtonState& b : mouseButtons) b = Up;
    mousePosition = {};
    previousMousePosition = {};
    glViewport(0, 0, kWindowWidth, kWindowHeight);
}

void overlayPass() {
    glViewport(0, 0, windowWidth, windowHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawOverlay();
}

void pickAt(float x, float y) {
    mousePosition = {x, y};
    pickWidget();
}

const uint8_t* Pixels::at(int px, int py) const {
    const int column = px - x;
    // With y 596 and height 9, py 596 gives row 8, the last one read, and py 604 gives row 0.
    const int row = (y + height - 1) - py;  // rows were read bottom-up
    return &rgb[3 * (static_cast<size_t>(row) * width + column)];
}

Pixels readPixels(int x, int y, int width, int height) {
    Pixels p;
    p.x = x;
    p.y = y;
    p.width = width;
    p.height = height;
    p.rgb.resize(3 * static_cast<size_t>(width) * height);
    glFinish();
    glReadBuffer(GL_BACK);
    // A region one pixel wide has 3 bytes a row; the default alignment of 4 would pad the rows and
    // write past the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, windowHeight - (y + height), width, height, GL_RGB, GL_UNSIGNED_BYTE, p.rgb.data());
    return p;
}

}  // namespace gltest
