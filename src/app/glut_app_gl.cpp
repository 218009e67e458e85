// The workbench window: start-up, the GLUT callbacks and the frame tick.
#include "app/glut_app.h"

#include <GL/glu.h>
#include <GL/glut.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/input.h"
#include "app/mesh_directory.h"
#include "app/scene.h"
#include "app/tick_marker.h"
#include "core/console.h"
#include "core/input_state.h"
#include "core/version.h"
#include "core/window_size.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/preview_drawing.h"
#include "scene/scene_object.h"
#include "ui/panels.h"
#include "ui/ray_inspector.h"
#include "ui/status_panel.h"
#include "ui/widgets.h"

namespace {

constexpr int kFirstTickMs = 66;
constexpr int kTickMs = 16;
constexpr int kLightsSwitchedOffOnDelete = 8;
constexpr unsigned char kEscapeKey = 27;

CameraPose renderCamera;            // where the camera stood for the last render
bool renderCameraTaken = false;     // renderCamera is that of the image shown
MousePoint rightPressAt;            // where the last right press went down
bool rightPressLeftRender = false;  // the held right button left a rendered image

void closeInspector() {
    if (!rayInspector.open) return;
    closeRayInspector(rayInspector);
    console() << "Inspector closed" << std::endl;
}

}  // namespace

void installObjectDrawing() {
    objectDrawing = ObjectDrawing{drawMeshPreview, drawMeshPanel, drawLightPreview, drawLightPanel, forgetMeshPreview};
}

int runWorkbench(int argc, char** argv) {
    // Answered before GLUT starts, so it needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "tolvanne " << kTolvanneVersion << std::endl;
            return 0;
        }
    }

    installObjectDrawing();
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowPosition(20, 20);
    glutInitWindowSize(windowWidth, windowHeight);
    glutCreateWindow("Ray Tracer | Tolvanne");

    glutMouseFunc(onMouse);
    glutMotionFunc(onMotion);
    glutPassiveMotionFunc(onMotion);
    glutKeyboardFunc(onKeyboard);
    glutReshapeFunc(onReshape);
    glutDisplayFunc(onDisplay);
    glutTimerFunc(kFirstTickMs, onTimer, 0);

    // What GLUT leaves of the command line: --data=DIR, the shipped meshes' folder (instead of
    // the search of meshDirectoryFor), and model files to start with instead of the bunny.
    std::string dataDirectory;
    bool dataGiven = false;
    std::vector<std::string> modelFiles;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--data=", 0) == 0) {
            dataDirectory = argument.substr(7);
            if (!dataDirectory.empty() && dataDirectory.back() != '/') dataDirectory += '/';
            dataGiven = true;
        } else {
            modelFiles.push_back(argument);
        }
    }
    if (!dataGiven) dataDirectory = meshDirectoryFor(programPath(argc > 0 ? argv[0] : nullptr));

    // Mesh loading and the first tree build print their lines before the loop starts.
    currentScene = createScene(dataDirectory, modelFiles);
    glutMainLoop();
    return 0;
}

// The frame tick: leave a shown render (or open the ray inspector on a pixel of it), move the
// camera, pick, draw, age the input.
void onTimer(int value) {
    Scene& scene = *currentScene;
    if (scene.showingRender && !renderCameraTaken) {
        // A render was made since the last tick (no camera update came between): its camera is
        // the one the inspector returns to, and an inspector open before it is over.
        renderCamera = cameraPose(*scene.camera);
        renderCameraTaken = true;
        closeRayInspector(rayInspector);
    }
    if (!scene.showingRender) renderCameraTaken = false;
    if (mouseButtons[2] == Pressed) {
        rightPressAt = mousePosition;
        if (scene.showingRender) {
            scene.showingRender = false;
            rightPressLeftRender = true;
        }
    }
    // A right click (press and release without a drag) closes the inspector; a right drag pans.
    if (mouseButtons[2] == Released && rayInspector.open && !rightPressLeftRender &&
        rightPressAt.x == mousePosition.x && rightPressAt.y == mousePosition.y) {
        closeInspector();
    }
    if (mouseButtons[2] == Released) rightPressLeftRender = false;
    if (rayInspector.open && !inspectorMatchesTree(rayInspector, scene)) closeInspector();

    // A left press on the image that no panel took opens the inspector on that pixel, seen from
    // the render's camera (the camera kept moving with the mouse while the image was shown).
    const bool inspect = scene.showingRender && mouseButtons[0] == Pressed;
    if (inspect) restoreCameraPose(*scene.camera, renderCamera);
    scene.camera->update();
    if (inspect) {
        const int x = static_cast<int>(mousePosition.x), y = static_cast<int>(mousePosition.y);
        scene.showingRender = false;
        if (openRayInspector(rayInspector, scene, x, y)) console() << inspectorConsoleLine(rayInspector) << std::endl;
    } else if (mouseButtons[0] == Pressed) {
        scene.selected = pickObject(scene, static_cast<int>(mousePosition.x), static_cast<int>(mousePosition.y));
    }
    if (!scene.showingRender) drawFrame();
    ageInput();
    markTick();
    glutTimerFunc(kTickMs, onTimer, 0);
}

void onDisplay() {
    // A shown render stays untouched: it is only in the colour buffers.
    if (currentScene && !currentScene->showingRender) drawFrame();
}

void drawFrame() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawPreview();
    drawOverlay();
    glutSwapBuffers();
}

void onReshape(int width, int height) {
    // A window shrunk to nothing keeps a 1-pixel size, so that the aspect ratios of the preview,
    // the render and picking (width / height) never divide by zero.
    windowWidth = width > 1 ? width : 1;
    windowHeight = height > 1 ? height : 1;
}

// The status panel first, so that no panel widget is ever hidden under it.
void drawOverlay() {
    drawStatusPanel(*currentScene);
    drawPanelPass(false);
}

void onMouse(int button, int state, int x, int y) {
    // The overlay sees a left press first; a press it takes never reaches the scene. A click
    // still pending from an earlier press (two presses within one tick) acts first, in a frame
    // of its own, as if the tick had come between them: the pick pass never acts.
    if (button == GLUT_LEFT_BUTTON && state == GLUT_DOWN) {
        if (clickPending() && !currentScene->showingRender) drawFrame();
        pickWidget();
    }
    if (!clickConsumed) updateButtonState(button, state, x, y);
    clickConsumed = false;
    if (state == GLUT_DOWN) beginPress(button);
}

void onMotion(int x, int y) { mousePosition = {static_cast<float>(x), static_cast<float>(y)}; }

void onKeyboard(unsigned char key, int x, int y) {
    // While the inspector is open its keys step it; Escape closes it.
    InspectorCommand command;
    if (rayInspector.open && key == kEscapeKey) {
        closeInspector();
        return;
    }
    if (rayInspector.open && inspectorCommandForKey(key, command)) {
        applyInspectorCommand(rayInspector, command);
        console() << inspectorConsoleLine(rayInspector) << std::endl;  // changed or not, what it shows now
        return;
    }
    if (applyKey(*currentScene, static_cast<unsigned char>(key & 0xFF))) {
        // The next preview switches on one GL light per remaining scene light.
        for (int i = 0; i < kLightsSwitchedOffOnDelete; ++i) glDisable(GL_LIGHT0 + i);
    }
}
