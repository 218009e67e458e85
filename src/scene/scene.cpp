// The Scene record's bounds and the mesh and light additions of the panel.
#include "scene/scene.h"

#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/model_placement.h"

Scene* currentScene = nullptr;

void updateSceneBounds(Scene& scene) {
    PtrList<Mesh>& objects = *scene.objects;
    if (objects.length == 0) {
        scene.bounds = Box{Vec3(0, 0, 0), Vec3(0, 0, 0)};
        return;
    }
    // Starting from the first box rather than a zero one keeps the origin out of the union: x
    // ranges 2 to 3 and 5 to 6 give 2 to 6.
    Box bounds = objects[0]->box;
    for (int i = 1; i < objects.length; ++i) {
        const Box& box = objects[i]->box;
        for (int axis = 0; axis < 3; ++axis) {
            if (box.min[axis] <= bounds.min[axis]) bounds.min[axis] = box.min[axis];
            if (box.max[axis] >= bounds.max[axis]) bounds.max[axis] = box.max[axis];
        }
    }
    scene.bounds = bounds;
}

Mesh* addMesh(Scene& scene, const char* fileName, int normalSign) {
    Mesh* mesh = new Mesh(fileName, normalSign, scene.meshDirectory);
    scene.objects->push(mesh);
    // Comes after the push, since the union is taken over the list.
    updateSceneBounds(scene);
    return mesh;
}

Light* addLight(Scene& scene) {
    Light* light = new Light(Vec3(0, 5, 0), Vec3(1, 1, 1));
    // Lights have no part in the bounds, so nothing is recomputed.
    scene.lights->push(light);
    return light;
}

Mesh* addModelCopy(Scene& scene, const std::string& path) {
    Mesh* mesh = new Mesh(path, 1);
    // Fitted before the bounds are taken, so that they hold the final size.
    fitToBunnySize(*mesh);
    scene.objects->push(mesh);
    updateSceneBounds(scene);
    return mesh;
}
