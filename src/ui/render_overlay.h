// What the window shows over a finished ray-traced image (needs OpenGL).
#pragma once

struct Renderer;

// The window's RenderOverlay (render/render_window.h), drawn by the render loop once the last
// row is painted, into the buffers the image is in and under its projection (overlay pixels,
// origin top-left): the heat map's legend after a heat-map render (its mean from the render's
// figures), and the status panel with the render's figures and the way back to the preview.
void drawRenderOverlay(const Renderer& renderer);

// Draws an 8-bit RGB block of width x height pixels (row 0 at the top) with its top-left pixel
// at (x, y) in overlay pixels, which must lie inside the window.
void drawRgbBlock(const unsigned char* rgb, int x, int y, int width, int height);
