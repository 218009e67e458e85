// The one application record and the window-size globals.
#pragma once

#include <string>

#include "app/ptr_list.h"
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
    Renderer* renderer = nullptr;       // owned
    bool showingRender = false;
    int treeDepth = 20;                 // "Tree depth"
    int leafSize = 50;                  // "Threshold"
    std::string meshDirectory;          // prefix of mesh file names; empty: findMeshFile's search
};

extern int windowWidth;                 // written only by the reshape callback
extern int windowHeight;
extern Scene* currentScene;

// Builds the default scene: camera, bunny, plane, two lights, bounds, median-split tree, renderer.
// Mesh files are read from meshDirectory (empty: the working directory, or where findMeshFile
// finds them).
Scene* createScene(const std::string& meshDirectory = "");
// Frees everything the Scene owns and the Scene itself. The workbench never calls it (its Scene
// lives until the process ends); tools and tests do, so that leak checks stay meaningful.
void destroyScene(Scene* scene);
void updateSceneBounds(Scene& scene);

enum class TreeKind { Oc, BSP, KD };
Mesh* addMesh(Scene& scene, const char* fileName, int normalSign);  // "Bunny", "Dragon", "Plane"; the caller selects
Light* addLight(Scene& scene);                                       // "Light"
void rebuildTree(Scene& scene, TreeKind kind);                       // "Oc", "BSP", "kD"
