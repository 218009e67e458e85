// The render loop that paints the ray-traced image into the window (needs OpenGL).
#pragma once

struct Renderer;

// What the window draws over a finished image, into the buffers the image is in and under its
// projection (overlay pixels, origin top-left), before the console lines announce the image.
using RenderOverlay = void (*)(const Renderer& renderer);

// Traces and paints the image into both colour buffers, notes its figures in the Renderer
// (rendered, lastRender), draws the overlay if one is given, and prints the render lines.
void render(Renderer& renderer, RenderOverlay overlay = nullptr);
void beginScreenDrawing();
