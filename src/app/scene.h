// The workbench's default scene, which the window and the headless tools start from.
#pragma once

#include <string>
#include <vector>

#include "scene/scene.h"

// Builds the default scene: camera, bunny, plane, two lights, bounds, median-split tree, renderer.
// Mesh files are read from meshDirectory (empty: the working directory). Model files (OBJ, PLY,
// an imported format or the text format, paths as given) take the bunny's place, placed by
// placeModelsOnFloor with the floor under them; the Scene keeps their paths for the buttons that
// add copies. Without startupTree the scene has no tree (tolvanne-bench builds only the trees it
// is asked for).
Scene* createScene(const std::string& meshDirectory = "", const std::vector<std::string>& modelFiles = {},
                   bool startupTree = true);
// Frees everything the Scene owns and the Scene itself. The workbench never calls it (its Scene
// lives until the process ends); tools and tests do, so that leak checks stay meaningful.
void destroyScene(Scene* scene);
