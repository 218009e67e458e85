// A small hand-made scene for renderer and picking tests: quads written as mesh files into a
// temporary directory, lights and a camera placed directly, and a tree built over the meshes.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "accel/tree_kinds.h"
#include "core/ptr_list.h"
#include "core/window_size.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/scene.h"

// Restores the window-size globals a test changes.
struct WindowSize {
    int savedWidth = windowWidth, savedHeight = windowHeight;
    WindowSize(int width, int height) {
        windowWidth = width;
        windowHeight = height;
    }
    ~WindowSize() {
        windowWidth = savedWidth;
        windowHeight = savedHeight;
    }
};

class TraceScene {
public:
    Scene scene;

    TraceScene() {
        char pattern[] = "/tmp/tolvanne-trace-XXXXXX";
        directory_ = mkdtemp(pattern);
        directory_ += "/";
        scene.objects = new PtrList<Mesh>(8);
        scene.lights = new PtrList<Light>(8);
        scene.camera = new Camera(45, 0.01f, 100, Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(0, 1, 0));
        scene.renderer = new Renderer(&scene, 1, 1);
    }

    ~TraceScene() {
        delete scene.tree;
        delete scene.renderer;
        for (Mesh* mesh : *scene.objects) delete mesh;
        for (Light* light : *scene.lights) delete light;
        delete scene.camera;
        delete scene.objects;
        delete scene.lights;
        for (const std::string& file : files_) std::remove(file.c_str());
        rmdir(directory_.c_str());
    }

    TraceScene(const TraceScene&) = delete;
    TraceScene& operator=(const TraceScene&) = delete;

    // A mesh of the given world-space triangles (three corners each, wound so that the face
    // normal (c1 - c0) x (c2 - c0) points where the surface should face), placed unrotated at
    // the centre of their box. Coordinates that are multiples of 1/64 come out exactly.
    Mesh* addTriangles(const std::vector<Vec3>& corners, Vec3 color = Vec3(1, 1, 1),
                       float reflectivity = 0) {
        Vec3 low = corners[0], high = corners[0];
        for (Vec3 c : corners) {
            for (int a = 0; a < 3; ++a) {
                if (c[a] < low[a]) low[a] = c[a];
                if (c[a] > high[a]) high[a] = c[a];
            }
        }
        Vec3 centre = (low + high) * 0.5f;
        std::string name = "mesh" + std::to_string(files_.size()) + ".txt";
        std::string path = directory_ + name;
        FILE* file = std::fopen(path.c_str(), "w");
        std::fprintf(file, "%zu\n", corners.size());
        // The loader scales by 10 and recentres; write the offsets from the centre over 10.
        for (Vec3 c : corners) {
            Vec3 local = c - centre;
            std::fprintf(file, "%.9g %.9g %.9g\n", double(local.x) / 10, double(local.y) / 10,
                         double(local.z) / 10);
        }
        std::fprintf(file, "%zu\n", corners.size() / 3);
        for (size_t t = 0; t < corners.size() / 3; ++t) {
            std::fprintf(file, "%zu %zu %zu 0\n", 3 * t, 3 * t + 1, 3 * t + 2);
        }
        std::fclose(file);
        files_.push_back(path);

        Mesh* mesh = new Mesh(name, 1, directory_);
        mesh->transform.position = centre;
        mesh->updateTransform();
        mesh->updateBox();
        mesh->material->color = color;
        mesh->material->reflectivity = reflectivity;
        scene.objects->push(mesh);
        return mesh;
    }

    // A horizontal square at height y, half-side h around (x, z), facing up or down.
    Mesh* addHorizontalSquare(float x, float y, float z, float h, bool facingUp,
                              Vec3 color = Vec3(1, 1, 1), float reflectivity = 0) {
        Vec3 a(x - h, y, z - h), b(x - h, y, z + h), c(x + h, y, z + h), d(x + h, y, z - h);
        if (facingUp) return addTriangles({a, b, c, a, c, d}, color, reflectivity);
        return addTriangles({a, c, b, a, d, c}, color, reflectivity);
    }

    // A horizontal rectangle at height y over [x0, x1] x [z0, z1], facing down.
    Mesh* addCeiling(float x0, float x1, float y, float z0, float z1) {
        Vec3 a(x0, y, z0), b(x0, y, z1), c(x1, y, z1), d(x1, y, z0);
        return addTriangles({a, c, b, a, d, c});
    }

    Light* addLight(Vec3 position, Vec3 color) {
        Light* light = new Light(position, color);
        scene.lights->push(light);
        return light;
    }

    // Bounds over the mesh boxes, then a median-split tree; maxDepth 0 keeps one leaf.
    void buildTree(int maxDepth = 20, int leafSize = 4) {
        Box bounds = (*scene.objects)[0]->box;
        for (Mesh* mesh : *scene.objects) {
            for (int a = 0; a < 3; ++a) {
                if (mesh->box.min[a] < bounds.min[a]) bounds.min[a] = mesh->box.min[a];
                if (mesh->box.max[a] > bounds.max[a]) bounds.max[a] = mesh->box.max[a];
            }
        }
        scene.bounds = bounds;
        delete scene.tree;
        TreeOptions options;
        options.maxDepth = maxDepth;
        options.leafSize = leafSize;
        scene.tree = makeTree(TreeKind::BSP, options, scene.objects, bounds).release();
    }

    // Camera at a position with the default axes (looking along +z) unless given.
    void placeCamera(Vec3 position) { scene.camera->transform.position = position; }

    Renderer& renderer() { return *scene.renderer; }

private:
    std::string directory_;
    std::vector<std::string> files_;
};

// Counts of the queries made through a context between construction and a read.
struct QueryCounter {
    const TraceContext& context;
    RayCounts start = context.rayCounts;
    int64_t startId = context.currentRayId;

    explicit QueryCounter(const TraceContext& counted) : context(counted) {}
    int64_t primary() const { return context.rayCounts.primary - start.primary; }
    int64_t reflection() const { return context.rayCounts.reflection - start.reflection; }
    int64_t shadow() const { return context.rayCounts.shadow - start.shadow; }
    int64_t treeQueries() const { return context.currentRayId - startId; }  // as the trees count them
};
