// Widths of text in GLUT's 12-point Helvetica bitmap font, the overlay's font, for layout that
// needs no window (backings sized to their text, the status panel's lines).
#pragma once

#include <string>

#include "ui/pixel_font.h"

constexpr int kBitmapTextHeight = 16;     // the font's line height
constexpr int kBitmapTextBaseline = 12;   // text drawn at y has its baseline at y + 12

// The advance of one character (0 for a character outside printable ASCII, which GLUT skips too).
int bitmapCharWidth(char c);
// The sum of the advances: what glutBitmapLength reports for the string.
int bitmapTextWidth(const std::string& text);
// text, cut at the end and closed by "..." until it is at most maxWidth wide.
std::string fitBitmapText(const std::string& text, int maxWidth);

// The dark backing drawn under a label whose text is drawn at (x, y) (baseline y + 12): the
// glyphs with a 2-pixel margin left and right, rows y + 1 to y + 16.
PixelBox labelBacking(const std::string& text, int x, int y);
constexpr float kLabelBackingGrey = 0.1f;  // the buttons' fill
