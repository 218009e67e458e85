// The Scene record: default content, bounds, and the mesh, light and tree actions shared by
// the window's panel and the headless tools (no OpenGL here).
#include "app/scene.h"

#include "accel/bsp_tree.h"
#include "accel/oc_tree.h"
#include "app/mesh_files.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "ui/status_panel.h"

int windowWidth = 640;
int windowHeight = 640;
Scene* currentScene = nullptr;

namespace {

constexpr int kListCapacity = 256;
constexpr float kMedianSplitCostFactor = 0.001f;
constexpr float kCostDrivenSplitCostFactor = 0.05f;

// A mesh from the scene's mesh folder; without one, from the first folder of the search that
// has the file (the working directory first), so that the window finds its shipped meshes from
// wherever it was started.
Mesh* loadSceneMesh(const Scene& scene, const char* fileName, int normalSign) {
    if (!scene.meshDirectory.empty()) return new Mesh(fileName, normalSign, scene.meshDirectory);
    return new Mesh(findMeshFile(fileName), normalSign);
}

}  // namespace

Scene* createScene(const std::string& meshDirectory) {
    Scene* scene = new Scene;
    scene->meshDirectory = meshDirectory;

    // Parameters and camera
    scene->bounds = Box{Vec3(0, 0, 0), Vec3(0, 0, 0)};
    scene->treeDepth = 20;
    scene->leafSize = 50;
    scene->camera = new Camera(45, 0.01f, 100, Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0));

    // The bunny and its reflective floor
    Mesh* bunny = loadSceneMesh(*scene, "bunny.txt", 1);
    Mesh* plane = loadSceneMesh(*scene, "plane.txt", 1);
    plane->material->reflectivity = 0.5f;
    noteMeshLoaded(*bunny);
    noteMeshLoaded(*plane);

    // Lists and the two coloured lights
    scene->objects = new PtrList<Mesh>(kListCapacity);
    scene->lights = new PtrList<Light>(kListCapacity);
    scene->lights->push(new Light(Vec3(5, 5, 1), Vec3(0.1f, 0.1f, 0.5f)));
    scene->lights->push(new Light(Vec3(-5, 5, 1), Vec3(1, 0.6f, 0.3f)));

    // The floor goes right under the bunny
    plane->transform.position = Vec3(0, bunny->box.min.y, 0);
    plane->updateTransform();
    plane->updateBox();
    scene->objects->push(bunny);
    scene->objects->push(plane);
    updateSceneBounds(*scene);

    // First tree, flags, renderer
    scene->tree = new BSPTree(scene->treeDepth, *scene, scene->bounds, scene->leafSize, false,
                              kMedianSplitCostFactor);
    scene->hideMeshes = false;
    scene->showingRender = false;
    scene->renderer = new Renderer(scene, windowWidth, windowHeight);
    scene->selected = nullptr;
    noteTreeBuilt(*scene);
    return scene;
}

void destroyScene(Scene* scene) {
    if (!scene) return;
    delete scene->tree;
    delete scene->renderer;
    if (scene->objects) {
        for (Mesh* mesh : *scene->objects) delete mesh;
    }
    if (scene->lights) {
        for (Light* light : *scene->lights) delete light;
    }
    delete scene->objects;
    delete scene->lights;
    delete scene->camera;
    if (currentScene == scene) currentScene = nullptr;
    delete scene;
}

void updateSceneBounds(Scene& scene) {
    PtrList<Mesh>& objects = *scene.objects;
    if (objects.length == 0) {
        scene.bounds = Box{Vec3(0, 0, 0), Vec3(0, 0, 0)};
        return;
    }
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
    Mesh* mesh = loadSceneMesh(scene, fileName, normalSign);
    noteMeshLoaded(*mesh);
    scene.objects->push(mesh);
    updateSceneBounds(scene);
    return mesh;
}

Light* addLight(Scene& scene) {
    Light* light = new Light(Vec3(0, 5, 0), Vec3(1, 1, 1));
    scene.lights->push(light);
    return light;
}

void rebuildTree(Scene& scene, TreeKind kind) {
    delete scene.tree;  // the virtual destructor tears down nodes and triangle copies
    scene.tree = nullptr;
    updateSceneBounds(scene);
    switch (kind) {
    case TreeKind::Oc:
        scene.tree = new OcTree(scene.treeDepth, scene, scene.bounds, scene.leafSize);
        break;
    case TreeKind::BSP:
        scene.tree = new BSPTree(scene.treeDepth, scene, scene.bounds, scene.leafSize, false,
                                 kMedianSplitCostFactor);
        break;
    case TreeKind::KD:
        scene.tree = new BSPTree(scene.treeDepth, scene, scene.bounds, scene.leafSize, true,
                                 kCostDrivenSplitCostFactor);
        break;
    }
    noteTreeBuilt(scene);
}
