// The legend (and figures) drawn over a finished ray-traced image.
#include "ui/render_overlay.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/window_size.h"
#include "render/false_color_mode.h"
#include "render/renderer.h"
#include "scene/scene.h"
#include "ui/heat_legend.h"
#include "ui/status_panel.h"

void drawRgbBlock(const unsigned char* rgb, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return;
    // glDrawPixels takes the bottom row first.
    std::vector<unsigned char> bottomUp(size_t(width) * size_t(height) * 3);
    const size_t rowBytes = size_t(width) * 3;
    for (int row = 0; row < height; ++row) {
        const unsigned char* from = rgb + size_t(height - 1 - row) * rowBytes;
        std::copy(from, from + rowBytes, bottomUp.begin() + std::ptrdiff_t(size_t(row) * rowBytes));
    }
    // The raster position at the block's bottom-left pixel centre, where it is valid whatever
    // the rounding, then moved onto the pixel corner by an empty bitmap, which is never clipped.
    glRasterPos2f(float(x) + 0.5f, float(y + height) - 0.5f);
    glBitmap(0, 0, 0, 0, -0.5f, -0.5f, nullptr);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelZoom(1, 1);
    glDrawPixels(width, height, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void drawRenderOverlay(const Renderer& renderer) {
    const FalseColorMode mode = falseColorMode(renderer);
    if (mode == FalseColorMode::Heat || mode == FalseColorMode::Nodes) {
        const HeatLegendLayout l = heatLegendLayout(windowWidth, windowHeight);
        if (l.fits) {
            std::vector<unsigned char> block(size_t(l.box.width) * size_t(l.box.height) * 3);
            RgbCanvas canvas{block.data(), l.box.width, l.box.height, l.box.x, l.box.y};
            if (mode == FalseColorMode::Nodes) {
                paintHeatLegend(canvas, windowWidth, windowHeight, renderer.lastRender.nodeVisitsPerPixel(),
                                HeatQuantity::NodeVisits);
            } else {
                paintHeatLegend(canvas, windowWidth, windowHeight, renderer.lastRender.testsPerPixel());
            }
            drawRgbBlock(block.data(), l.box.x, l.box.y, l.box.width, l.box.height);
        }
    }
    drawStatusPanel(*renderer.scene);
}
