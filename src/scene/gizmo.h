// Box outlines for the preview and the tree animation (needs OpenGL).
#pragma once

#include "scene/math.h"

void drawBox(Vec3 color, const Box& box, float alpha);  // twelve edges; leaves lighting off
