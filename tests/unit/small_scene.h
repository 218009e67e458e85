// A hand-made Scene for the shell's tests: a camera, lists and small one-triangle meshes read
// from a temporary directory, torn down with destroyScene (so leak checks see every object).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "app/scene.h"
#include "core/console.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"

class SmallScene {
public:
    Scene* scene = new Scene;

    SmallScene() {
        char pattern[] = "/tmp/tolvanne-shell-XXXXXX";
        directory_ = mkdtemp(pattern);
        directory_ += "/";
        // One triangle of side 1 in the xz plane (the loader scales by 10).
        FILE* file = std::fopen((directory_ + "tri.txt").c_str(), "w");
        std::fputs("3\n0 0 0\n0.1 0 0\n0 0 0.1\n1\n0 1 2 0\n", file);
        std::fclose(file);
        scene->meshDirectory = directory_;
        scene->objects = new PtrList<Mesh>(256);
        scene->lights = new PtrList<Light>(256);
        scene->camera = new Camera(45, 0.01f, 100, Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0));
        setConsole(&quiet_);
    }

    ~SmallScene() {
        setConsole(nullptr);
        destroyScene(scene);
        std::remove((directory_ + "tri.txt").c_str());
        rmdir(directory_.c_str());
    }

    SmallScene(const SmallScene&) = delete;
    SmallScene& operator=(const SmallScene&) = delete;

    // The triangle mesh placed at position; its box is the one its triangle gives.
    Mesh* addTriangle(Vec3 position) {
        Mesh* mesh = new Mesh("tri.txt", 1, directory_);
        mesh->transform.position = position;
        mesh->updateTransform();
        mesh->updateBox();
        scene->objects->push(mesh);
        return mesh;
    }

    // A mesh whose box is set directly (updateSceneBounds reads nothing else).
    Mesh* addBox(Box box) {
        Mesh* mesh = addTriangle(Vec3(0, 0, 0));
        mesh->box = box;
        return mesh;
    }

    Light* addLight(Vec3 position) {
        Light* light = new Light(position, Vec3(1, 1, 1));
        scene->lights->push(light);
        return light;
    }

    std::string consoleText() const { return quiet_.str(); }
    const std::string& directory() const { return directory_; }

private:
    std::string directory_;
    std::ostringstream quiet_;
};

inline bool sameBox(const Box& a, const Box& b) { return a.min == b.min && a.max == b.max; }
