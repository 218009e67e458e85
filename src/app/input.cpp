// Mouse-button states, mouse positions and the keyboard commands (no OpenGL here: the GLUT
// callbacks feed these and switch off the GL lights themselves).
#include "app/input.h"

#include "app/scene.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/working_range.h"

ButtonState mouseButtons[3] = {Up, Up, Up};
MousePoint mousePosition;
MousePoint previousMousePosition;

namespace {
constexpr int kGlutDown = 0;
constexpr int kGlutUp = 1;
}  // namespace

void updateButtonState(int button, int state, int x, int y) {
    if (button >= 0 && button < 3) {
        if (state == kGlutDown) mouseButtons[button] = Pressed;
        if (state == kGlutUp) mouseButtons[button] = Released;
    }
    mousePosition = {static_cast<float>(x), static_cast<float>(y)};
}

void ageInput() {
    for (ButtonState& state : mouseButtons) {
        if (state == Pressed) state = Held;
        if (state == Released) state = Up;
    }
    previousMousePosition = mousePosition;
}

bool deleteSelected(Scene& scene) {
    if (!scene.selected) return false;  // not even the bounds are recomputed

    // A mesh: its material lives on in any tree built before (shared ownership).
    Mesh* mesh = dynamic_cast<Mesh*>(scene.selected);
    if (mesh && scene.objects->removeFirst(mesh)) {
        delete mesh;
        scene.selected = nullptr;
    }

    // A light is freed as well: renders read the light list afresh and trees hold no lights.
    bool lightRemoved = false;
    Light* light = scene.selected ? dynamic_cast<Light*>(scene.selected) : nullptr;
    if (light && scene.lights->removeFirst(light)) {
        delete light;
        scene.selected = nullptr;
        lightRemoved = true;
    }

    updateSceneBounds(scene);
    return lightRemoved;
}

bool applyKey(Scene& scene, unsigned char key) {
    switch (key) {
    case 'C':
    case 'c':
        scene.selected = nullptr;
        return false;
    case 'D':
    case 'd':
        return deleteSelected(scene);
    case 'F':
    case 'f':
        // Never towards a place outside the working range: a NaN coordinate keeps the target
        // the camera already heads for, any other stops at the edge.
        scene.camera->desiredTarget =
            scene.selected ? clampToWorkingRange(scene.selected->transform.position, scene.camera->desiredTarget)
                           : Vec3(0, 0, 0);
        return false;
    case 'H':
    case 'h':
        scene.hideMeshes = !scene.hideMeshes;
        return false;
    default:
        return false;
    }
}
