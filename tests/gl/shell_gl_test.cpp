// The shell's GL side in a real context: the preview's lighting set-up and pixels, the delete
// key's GL lights, the mouse callback's routing through the overlay, and the reshape callback.
#include <gtest/gtest.h>

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/glut_app.h"
#include "app/scene.h"
#include "core/input_state.h"
#include "core/window_size.h"
#include "gl_context.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "ui/widgets.h"

using namespace gltest;

namespace {

// makeScene's plane and light, the camera placed by one tick, installed as the current scene.
class ShellGl : public ::testing::Test {
protected:
    Scene* scene = nullptr;

    void SetUp() override {
        resetOverlayState();
        scene = makeScene();
        currentScene = scene;
        scene->camera->update();
        for (int i = 0; i < 8; ++i) glDisable(GL_LIGHT0 + i);
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        destroyScene(scene);
        for (int i = 0; i < 8; ++i) glDisable(GL_LIGHT0 + i);
        resetOverlayState();
    }

    void setLightCount(int n) {
        while (scene->lights->length > n) {
            Light* last = (*scene->lights)[scene->lights->length - 1];
            scene->lights->removeFirst(last);
            delete last;
        }
        while (scene->lights->length < n) {
            int i = scene->lights->length;
            scene->lights->push(new Light(Vec3(float(i), 3, -float(i)), Vec3(0.05f * i, 0.5f, 1 - 0.05f * i)));
        }
    }

    bool glLightOn(int i) { return glIsEnabled(GL_LIGHT0 + i) == GL_TRUE; }
};

GLint maxGlLights() {
    GLint n = 8;
    glGetIntegerv(GL_MAX_LIGHTS, &n);
    return n;
}

}  // namespace

TEST_F(ShellGl, PreviewLightsOneGlLightPerSceneLightUnderTheView) {
    const GLint available = maxGlLights();
    for (int n : {0, 1, 2, 8, 11}) {
        SCOPED_TRACE(std::to_string(n) + " scene lights");
        for (int i = 0; i < available; ++i) glDisable(GL_LIGHT0 + i);
        setLightCount(n);
        drawPreview();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "no light beyond what GL offers is touched";

        // Frame set-up, also with no light at all
        EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_TRUE(glIsEnabled(GL_NORMALIZE));
        GLint depthFunc = 0, shadeModel = 0;
        glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
        glGetIntegerv(GL_SHADE_MODEL, &shadeModel);
        EXPECT_EQ(depthFunc, GL_LESS);
        EXPECT_EQ(shadeModel, GL_SMOOTH);

        // Each light: diffuse colour and a positional world position under the view matrix.
        GLfloat view[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, view);
        for (int i = 0; i < available; ++i) {
            SCOPED_TRACE("GL light " + std::to_string(i));
            EXPECT_EQ(glLightOn(i), i < n);
            if (i >= n) continue;
            const Light& light = *(*scene->lights)[i];
            GLfloat diffuse[4], position[4];
            glGetLightfv(GL_LIGHT0 + i, GL_DIFFUSE, diffuse);
            glGetLightfv(GL_LIGHT0 + i, GL_POSITION, position);
            EXPECT_FLOAT_EQ(diffuse[0], light.color.x);
            EXPECT_FLOAT_EQ(diffuse[1], light.color.y);
            EXPECT_FLOAT_EQ(diffuse[2], light.color.z);
            EXPECT_FLOAT_EQ(diffuse[3], 1);
            Vec3 p = light.transform.position;
            for (int row = 0; row < 3; ++row) {
                float eye = view[row] * p.x + view[4 + row] * p.y + view[8 + row] * p.z + view[12 + row];
                EXPECT_NEAR(position[row], eye, 1e-4f) << "row " << row;
            }
            EXPECT_EQ(position[3], 1) << "a point light, not a direction";
        }
    }
}

TEST_F(ShellGl, DeleteKeySwitchesGlLightsOffOnlyWhenALightGoes) {
    setLightCount(3);
    drawPreview();
    ASSERT_TRUE(glLightOn(2));

    scene->selected = (*scene->objects)[0];
    onKeyboard('d', 0, 0);
    EXPECT_EQ(scene->objects->length, 0);
    EXPECT_TRUE(glLightOn(0) && glLightOn(1) && glLightOn(2)) << "deleting a mesh leaves the lights";

    scene->selected = (*scene->lights)[1];
    onKeyboard('D', 0, 0);
    ASSERT_EQ(scene->lights->length, 2);
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(glLightOn(i)) << "GL light " << i;

    drawPreview();  // one GL light per remaining scene light again
    EXPECT_TRUE(glLightOn(0));
    EXPECT_TRUE(glLightOn(1));
    EXPECT_FALSE(glLightOn(2));
}

TEST_F(ShellGl, HiddenMeshesTakeTheSelectionBoxButLeaveTheLightMarkers) {
    // A green marker light at the centre of the view, the floor selected.
    setLightCount(0);
    scene->lights->push(new Light(Vec3(0, 1, 0), Vec3(0, 1, 0)));
    scene->selected = (*scene->objects)[0];
    auto isWhite = [](const uint8_t* c) { return c[0] == 255 && c[1] == 255 && c[2] == 255; };
    auto isMarker = [](const uint8_t* c) { return c[0] == 0 && c[1] == 255 && c[2] == 0; };
    auto isBlack = [](const uint8_t* c) { return c[0] == 0 && c[1] == 0 && c[2] == 0; };

    struct Counts {
        int white = 0, marker = 0, other = 0;
    };
    auto frame = [&] {
        glViewport(0, 0, windowWidth, windowHeight);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawPreview();
        Pixels p = readPixels(0, 0, windowWidth, windowHeight);
        Counts counts;
        for (int y = 0; y < windowHeight; ++y) {
            for (int x = 0; x < windowWidth; ++x) {
                const uint8_t* c = p.at(x, y);
                if (isWhite(c)) ++counts.white;
                else if (isMarker(c)) ++counts.marker;
                else if (!isBlack(c)) ++counts.other;
            }
        }
        return counts;
    };

    Counts shown = frame();
    EXPECT_GT(shown.other, windowWidth * windowHeight / 5) << "the lit floor";
    EXPECT_GT(shown.white, 20) << "the selection box";
    EXPECT_GT(shown.marker, 5) << "the light marker";

    scene->hideMeshes = true;
    Counts hidden = frame();
    EXPECT_EQ(hidden.other, 0) << "no mesh";
    EXPECT_EQ(hidden.white, 0) << "no selection box";
    EXPECT_GT(hidden.marker, 5) << "the light marker stays";
    EXPECT_EQ(scene->selected, (*scene->objects)[0]) << "hiding keeps the selection";
}

TEST_F(ShellGl, MouseCallbackRoutesLeftPressesThroughTheOverlayFirst) {
    // The "Bunny" button spans (5, 5) to (85, 25); (500, 400) is clear of every widget.
    struct Case {
        const char* name;
        float motionX, motionY;   // last motion position (the pick uses it)
        int button, state, x, y;  // the callback's arguments
        bool consumed;
        ButtonState left, middle;
        float positionX, positionY;
    };
    const Case cases[] = {
        {"left press on a button: taken, every button Up, position kept", 40, 15, 0, 0, 41, 16, true, Up, Up, 40, 15},
        {"left press elsewhere: Pressed", 500, 400, 0, 0, 501, 402, false, Pressed, Held, 501, 402},
        {"left release on a button: Released", 40, 15, 0, 1, 41, 16, false, Released, Held, 41, 16},
        {"middle press on a button: not the overlay's", 40, 15, 1, 0, 40, 15, false, Up, Pressed, 40, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetOverlayState();
        mouseButtons[1] = c.button == 1 ? Up : Held;  // a held middle button shows what a take resets
        onMotion(int(c.motionX), int(c.motionY));
        EXPECT_EQ(mousePosition.x, c.motionX);
        onMouse(c.button, c.state, c.x, c.y);
        EXPECT_FALSE(clickConsumed) << "the flag lives for one callback only";
        EXPECT_EQ(activeWidget >= 0, c.consumed);
        EXPECT_EQ(mouseButtons[0], c.left);
        EXPECT_EQ(mouseButtons[1], c.middle);
        EXPECT_EQ(mousePosition.x, c.positionX);
        EXPECT_EQ(mousePosition.y, c.positionY);
        if (c.state == 0) {  // a press begins its drags where it is: no movement in its tick
            EXPECT_EQ(previousMousePosition.x, mousePosition.x);
            EXPECT_EQ(previousMousePosition.y, mousePosition.y);
        }
    }
}

TEST_F(ShellGl, TwoLeftPressesWithinOneTickEachActOnTheirOwnWidget) {
    // A fast double press on "Bunny": the first click acts in a frame drawn before the second
    // pick, so the second pick already counts the new bunny's panel, and the next frame adds
    // a second bunny (instead of moving the first along z).
    auto press = [](int x, int y) {
        onMotion(x, y);
        onMouse(0, 0, x, y);
        onMouse(0, 1, x, y);
    };
    press(45, 15);
    press(45, 15);
    ASSERT_EQ(scene->objects->length, 2) << "the first click acted before the second pick";
    EXPECT_EQ(scene->selected, (*scene->objects)[1]);
    EXPECT_TRUE(clickPending());
    drawFrame();  // the tick
    ASSERT_EQ(scene->objects->length, 3);
    EXPECT_EQ(scene->selected, (*scene->objects)[2]);
    EXPECT_EQ((*scene->objects)[1]->transform.position, Vec3(0, 0, 0));
    EXPECT_EQ((*scene->objects)[2]->transform.position, Vec3(0, 0, 0));
    EXPECT_FALSE(clickPending());

    // A click still pending while a rendered image is shown cannot act unseen: it is dropped.
    press(45, 15);
    scene->showingRender = true;
    press(500, 400);
    scene->showingRender = false;
    drawFrame();
    EXPECT_EQ(scene->objects->length, 3);
}

TEST(Reshape, KeepsAUsableWindowSize) {
    struct Case {
        int width, height, storedWidth, storedHeight;
    };
    // A zero height would make every later aspect ratio (width / height) infinite.
    const Case cases[] = {{800, 600, 800, 600}, {640, 0, 640, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}, {-3, 50, 1, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        onReshape(c.width, c.height);
        EXPECT_EQ(windowWidth, c.storedWidth);
        EXPECT_EQ(windowHeight, c.storedHeight);
    }
    resetOverlayState();
}
