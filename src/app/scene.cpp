// The Scene's default content, shared by the window and the headless tools (no OpenGL here).
#include "app/scene.h"

#include "accel/sp_tree.h"
#include "accel/scene_tree.h"
#include "core/window_size.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/model_placement.h"
#include "ui/status_panel.h"

namespace {

constexpr int kListCapacity = 256;

}  // namespace

Scene* createScene(const std::string& meshDirectory, const std::vector<std::string>& modelFiles, bool startupTree) {
    Scene* scene = new Scene;
    scene->meshDirectory = meshDirectory;
    scene->modelFiles = modelFiles;

    // Parameters and camera
    scene->bounds = Box{Vec3(0, 0, 0), Vec3(0, 0, 0)};
    scene->treeDepth = 20;
    scene->leafSize = 50;
    scene->camera = new Camera(45, 0.01f, 100, Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0));

    // The bunny, or the models named on the command line, and the reflective floor
    std::vector<Mesh*> models;
    if (modelFiles.empty()) models.push_back(new Mesh("bunny.txt", 1, meshDirectory));
    for (const std::string& file : modelFiles) models.push_back(new Mesh(file, 1));
    Mesh* plane = new Mesh("plane.txt", 1, meshDirectory);
    plane->material->reflectivity = 0.5f;
    for (Mesh* model : models) noteMeshLoaded(*model);
    noteMeshLoaded(*plane);

    // Lists and the two coloured lights
    scene->objects = new PtrList<Mesh>(kListCapacity);
    scene->lights = new PtrList<Light>(kListCapacity);
    scene->lights->push(new Light(Vec3(5, 5, 1), Vec3(0.1f, 0.1f, 0.5f)));
    scene->lights->push(new Light(Vec3(-5, 5, 1), Vec3(1, 0.6f, 0.3f)));

    // The floor goes right under the bunny. A bunny without triangles (a missing or broken file)
    // has no lowest point, only the empty box 1000 high: the floor then stays at the origin.
    // Models stand on the floor where the bunny's lowest point is.
    float floorHeight = 0.0f;
    if (!modelFiles.empty()) floorHeight = placeModelsOnFloor(models);
    else if (models[0]->triangleCount > 0) floorHeight = models[0]->box.min.y;
    plane->transform.position = Vec3(0, floorHeight, 0);
    plane->updateTransform();
    plane->updateBox();
    for (Mesh* model : models) scene->objects->push(model);
    scene->objects->push(plane);
    updateSceneBounds(*scene);

    // First tree, flags, renderer
    // A start-up tree that does not fit in memory leaves the scene without one: its line goes
    // to the error stream and the status panel, and a tree button builds another.
    scene->tree = nullptr;
    if (startupTree) {
        std::string shortfall;
        if (!rebuildTree(*scene, TreeKind::BSP, &shortfall)) statusBoard.lastError = shortfall;
        else scene->treeRebuilds = 0;
    }
    scene->hideMeshes = false;
    scene->showingRender = false;
    scene->renderer = new Renderer(scene, windowWidth, windowHeight);
    scene->selected = nullptr;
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
