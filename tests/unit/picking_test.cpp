// Mouse picking: the mesh or light whose box the clicked pixel's primary ray meets first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "trace_scene.h"

namespace {

Box boxAround(Vec3 centre, Vec3 half) { return Box{centre - half, centre + half}; }

// A mesh whose box is set by hand: picking reads nothing but the box.
Mesh* meshWithBox(TraceScene& trace, Box box) {
    Mesh* mesh = trace.addHorizontalSquare(0, 0, 0, 1, true);
    mesh->box = box;
    return mesh;
}

}  // namespace

TEST(PickObject, NearestBoxAlongTheRayWins) {
    // The camera at the origin looks along +z; the window's middle pixel looks (almost) along +z.
    WindowSize window(640, 640);
    const Vec3 slab(2, 2, 0.5f);
    struct Row {
        const char* name;
        std::vector<float> meshDepths;  // box centres along z; a slab of half depth 0.5 each
        std::vector<float> lightDepths; // light positions along z (unit cubes)
        int expected;                   // index into meshes then lights; -1: none
    };
    const Row rows[] = {
        {"single mesh", {10}, {}, 0},
        {"nearer of two meshes, listed second", {10, 5}, {}, 1},
        {"equal distance keeps the earlier mesh", {7, 7}, {}, 0},
        {"mesh before light at equal distance", {7}, {7}, 0},
        {"nearer light beats a farther mesh", {7}, {4}, 1},
        {"box behind the camera", {-6}, {}, -1},
        {"nothing in the scene lists", {}, {}, -1},
        {"box farther than the pick range", {2000000}, {}, -1},
        {"light farther than the pick range", {}, {1000000.5f}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TraceScene trace;
        std::vector<SceneObject*> objects;
        for (float z : row.meshDepths) {
            objects.push_back(meshWithBox(trace, boxAround(Vec3(0, 0, z), slab)));
        }
        for (float z : row.lightDepths) objects.push_back(trace.addLight(Vec3(0, 0, z), Vec3(1, 1, 1)));
        trace.placeCamera(Vec3(0, 0, 0));
        SceneObject* picked = pickObject(trace.scene, 320, 320);
        EXPECT_EQ(picked, row.expected < 0 ? nullptr : objects[row.expected]);
    }
}

TEST(PickObject, FromInsideABoxTheExitFaceCounts) {
    WindowSize window(640, 640);
    struct Row {
        const char* name;
        float enclosingFarFace;  // the box around the camera reaches from z = -1 to here
        bool enclosingWins;      // against a box from z = 5 to z = 6 listed after it
    };
    const Row rows[] = {{"exit before the other box", 3, true},
                        {"exit beyond the other box", 20, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TraceScene trace;
        Mesh* enclosing = meshWithBox(trace, Box{Vec3(-3, -3, -1), Vec3(3, 3, row.enclosingFarFace)});
        Mesh* ahead = meshWithBox(trace, Box{Vec3(-1, -1, 5), Vec3(1, 1, 6)});
        trace.placeCamera(Vec3(0, 0, 0));
        EXPECT_EQ(pickObject(trace.scene, 320, 320), row.enclosingWins ? enclosing : ahead);
    }
}

TEST(PickObject, LightIsPickedAnywhereInItsUnitCube) {
    // A light 10 ahead: its cube spans 1 unit, about 77 pixels of a 640-pixel window at 45 degrees.
    WindowSize window(640, 640);
    TraceScene trace;
    Light* light = trace.addLight(Vec3(0, 0, 10), Vec3(1, 1, 1));
    light->isArea = true;  // the kind and turn do not change the cube
    light->transform.rotation = Vec3(30, 40, 0);
    light->updateTransform();
    trace.placeCamera(Vec3(0, 0, 0));
    struct Row {
        int x, y;
        bool hit;
    };
    // Pixel size at distance 9.5 (the near face): 9.5 * 2 tan(22.5 deg) / 640 = 0.0123.
    const Row rows[] = {{320, 320, true}, {290, 290, true}, {355, 285, true},
                        {275, 320, false}, {320, 362, false}, {0, 0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y));
        EXPECT_EQ(pickObject(trace.scene, row.x, row.y), row.hit ? light : nullptr);
    }
}

TEST(PickObject, PickRayIsTheRendersPrimaryRay) {
    // A tiny box on the primary ray of one pixel, seen from a turned camera in a wide window,
    // is picked at that pixel and at none of its neighbours.
    WindowSize window(300, 200);
    TraceScene trace;
    trace.scene.camera->transform.position = Vec3(1, 2, 3);
    trace.scene.camera->transform.rotation = Vec3(20, 150, 0);
    trace.scene.camera->updateTransform();
    Renderer& renderer = trace.renderer();
    renderer.width = 300;
    renderer.height = 200;
    setupImagePlane(renderer);
    Mesh* marker = meshWithBox(trace, Box{});

    struct Pixel {
        int x, y;
    };
    const Pixel pixels[] = {{0, 0}, {299, 0}, {0, 199}, {150, 100}, {17, 123}, {288, 5}};
    for (const Pixel& pixel : pixels) {
        SCOPED_TRACE(std::to_string(pixel.x) + ", " + std::to_string(pixel.y));
        Ray ray = primaryRay(renderer, pixel.y, pixel.x);
        Vec3 onRay = ray.origin + ray.direction * 10.0f;
        marker->box = boxAround(onRay, Vec3(0.002f, 0.002f, 0.002f));
        EXPECT_EQ(pickObject(trace.scene, pixel.x, pixel.y), marker);
        for (Pixel neighbour : {Pixel{pixel.x + 1, pixel.y}, Pixel{pixel.x - 1, pixel.y},
                                Pixel{pixel.x, pixel.y + 1}, Pixel{pixel.x, pixel.y - 1}}) {
            EXPECT_EQ(pickObject(trace.scene, neighbour.x, neighbour.y), nullptr)
                << "neighbour " << neighbour.x << ", " << neighbour.y;
        }
    }
}
