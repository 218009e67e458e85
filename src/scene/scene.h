// The one application record, and the changes of its lists that keep its bounds up to date.
#pragma once

#include <string>
#include <vector>

#include "core/ptr_list.h"
#include "scene/math.h"

class Mesh;
class Light;
class Camera;
class SceneObject;
class SPTree;
struct Renderer;

struct Scene {
    PtrList<Mesh>* objects = nullptr;   // meshes in order of creation
    PtrList<Light>* lights = nullptr;   // lights in order of creation
    Camera* camera = nullptr;
    SceneObject* selected = nullptr;    // a mesh from objects, a light from lights, or null
    Box bounds;                         // union of the mesh boxes
    bool hideMeshes = false;
    SPTree* tree = nullptr;             // current acceleration tree, owned
    int treeRebuilds = 0;               // trees rebuilt since the first: a new count is a new tree
    Renderer* renderer = nullptr;       // owned
    bool showingRender = false;
    int treeDepth = 20;                 // "Tree depth"
    int leafSize = 50;                  // "Threshold"
    std::string meshDirectory;          // prefix of mesh file names; empty: working directory
    std::vector<std::string> modelFiles; // models named on the command line, one button each
};

extern Scene* currentScene;            // the workbench's one Scene (tools set theirs here too)

void updateSceneBounds(Scene& scene);  // bounds := the union of the mesh boxes (zero box if none)
Mesh* addMesh(Scene& scene, const char* fileName, int normalSign);  // "Bunny", "Dragon", "Plane"; the caller selects
Light* addLight(Scene& scene);
// A model file's button: another copy at the origin, fitted to the bunny's size; the caller selects.
Mesh* addModelCopy(Scene& scene, const std::string& path);                                       // "Light"
