// A GLUT window for the GL tests, a small scene around it, and overlay passes drawn by hand.
#pragma once

#include <GL/freeglut.h>

#include <cstdint>
#include <vector>

struct Scene;

namespace gltest {

constexpr int kWindowWidth = 1000;
constexpr int kWindowHeight = 800;

// Creates the window once per test binary (a gtest environment does it before any test).
void ensureWindow();

// A scene with the plane mesh and one light, a median-split tree over it, and a renderer;
// its meshes come from the shipped data directory. Owned by the caller: destroyScene frees it.
Scene* makeScene();

// The widget-pass globals and mouse state as after start-up; window size kWindowWidth x kWindowHeight.
void resetOverlayState();

// One visible overlay pass into the back buffer, as the frame draws it: clear, the main panel
// under the overlay projection, then the end of the pass (activeWidget -1, widgetCounter 0).
void overlayPass();

// A pick at (x, y): the last motion position is set there first, as the mouse callback expects.
void pickAt(float x, float y);

// RGB pixels of the back buffer in overlay coordinates (origin top-left, y down).
struct Pixels {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int px, int py) const;  // px, py in overlay coordinates
};
Pixels readPixels(int x, int y, int width, int height);

}  // namespace gltest
