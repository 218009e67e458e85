// Text in GLUT's 12-point Helvetica bitmap font, the overlay's font, laid out without a window
// (widths from labelTextWidth in ui/layout.h): backings sized to their text, lines cut to fit.
#pragma once

#include <string>

#include "ui/pixel_font.h"

constexpr int kBitmapTextHeight = 16;     // the font's line height
constexpr int kBitmapTextBaseline = 12;   // text drawn at y has its baseline at y + 12

// text, cut at the end and closed by "..." until it is at most maxWidth wide.
std::string fitBitmapText(const std::string& text, int maxWidth);

// The dark backing drawn under a label whose text is drawn at (x, y) (baseline y + 12): its
// advances with a 2-pixel margin on the left, rows y + 1 to y + 16. On the right it ends with
// the last advance, whose blank column keeps the glyphs clear of its edge: a value label that
// ends where its room ends (kValueLabelEnd) leaves the gap to the right arrow as it was.
PixelBox labelBacking(const std::string& text, int x, int y);
constexpr float kLabelBackingGrey = 0.1f;  // the buttons' fill
