// The render loop that paints the ray-traced image into the window (needs OpenGL).
#pragma once

struct Renderer;

void render(Renderer& renderer);
void beginScreenDrawing();
