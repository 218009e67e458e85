// The colour heat map of per-pixel test counts: a perceptual, colour-blind-safe colour table
// (viridis) over a logarithmic count axis. The window's "P. Color" heat mode and the bench's
// KIND-heat.png both colour a pixel through heatColor, so both give the same pixels.
#pragma once

#include <cstdint>

#include "scene/math.h"

constexpr int kHeatLevels = 256;              // entries of the colour table
constexpr int32_t kHeatTopCount = 10000;      // counts from here on take the last colour

// The viridis table, 8 bits per channel, darkest (few tests) first.
extern const uint8_t kHeatTable[kHeatLevels][3];

// Where a count sits on the scale, 0 .. 1: ln(1 + tests) / ln(1 + 10000), 0 for no tests and 1
// from 10000 tests on. Logarithmic because a pixel's count runs from 0 over the sky to thousands
// on the reflective floor: a linear scale would leave most of the image in one end colour.
// Fractional counts (an image's mean) are placed on the same scale.
double heatPosition(double tests);
// The table entry of a count: heatPosition scaled to 0 .. 255 and rounded to the nearest.
int heatLevel(int32_t tests);
// The colour of a count, each channel the table's byte / 255, which an 8-bit colour buffer (and
// toRgb8) stores back as that very byte.
Vec3 heatColor(int32_t tests);
