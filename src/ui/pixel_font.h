// An 8-bit RGB canvas and a small 5 x 7 pixel font to paint on it: the heat map's legend, which
// the window and tolvanne-bench paint from the same code and so to the same pixels (the
// window's other text is GLUT's bitmap font, which programs without a display do not have).
#pragma once

#include <cstdint>
#include <string>

// A rectangle in image pixels: top-left corner, origin top-left, y down.
struct PixelBox {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
};

// width x height RGB pixels, 3 bytes each, row 0 at the top, standing for the part of a larger
// image whose top-left pixel is (originX, originY): painting takes image coordinates and is
// clipped to the canvas.
struct RgbCanvas {
    uint8_t* rgb = nullptr;
    int width = 0, height = 0;
    int originX = 0, originY = 0;

    void set(int x, int y, Rgb8 color);
    void fill(PixelBox box, Rgb8 color);
};

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;            // one blank column between characters

// Width in pixels of a line of text: the last character's blank column does not count.
int pixelTextWidth(const std::string& text);
// Paints text with the top-left of its first glyph at (x, y). Lower-case letters are painted as
// capitals; a character the font does not have leaves a blank.
void paintPixelText(RgbCanvas& canvas, const std::string& text, int x, int y, Rgb8 color);
