// The start-up scene (the shipped meshes, lights and camera, as the program opens them) at a
// small square image size: its camera placed by one tick without input, the image plane and the
// light samples made. The fixture of the tests that render or trace pixels of it.
#pragma once

#include <gtest/gtest.h>

#include <sstream>

#include "accel/scene_tree.h"
#include "accel/tree_kinds.h"
#include "app/scene.h"
#include "core/console.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "trace_scene.h"

template <int Size>
class StartUpScene : public ::testing::Test {
protected:
    static constexpr int kSize = Size;
    WindowSize window{kSize, kSize};
    Scene* scene = nullptr;

    void SetUp() override {
        std::ostringstream quiet;
        setConsole(&quiet);
        scene = createScene(TOLVANNE_DATA_DIR);
        setConsole(nullptr);
        scene->camera->update();
        Renderer& renderer = *scene->renderer;
        renderer.width = kSize;
        renderer.height = kSize;
        setupImagePlane(renderer);
        buildLightSamples(renderer);
    }
    void TearDown() override { destroyScene(scene); }

    // Rebuilds the scene's tree as that kind, its build lines kept off the console.
    void useTree(TreeKind kind) {
        std::ostringstream quiet;
        setConsole(&quiet);
        rebuildTree(*scene, kind);
        setConsole(nullptr);
    }
    Renderer& renderer() { return *scene->renderer; }
};
