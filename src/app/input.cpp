// The keyboard commands (no OpenGL here: the GLUT callback switches off the GL lights itself).
#include "app/input.h"

#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "scene/working_range.h"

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
        // A handle drag of the object ends with its selection, held button or not.
        if (scene.selected) scene.selected->activeAxis = 0;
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
