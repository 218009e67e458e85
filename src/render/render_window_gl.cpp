// The render loop that paints the ray-traced image into both colour buffers of the window.
#include "render/render_window.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <chrono>
#include <ctime>
#include <ostream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "accel/sp_tree.h"
#include "core/console.h"
#include "core/worker_threads.h"
#include "core/window_size.h"
#include "render/image_rows.h"
#include "render/renderer.h"
#include "scene/scene.h"

namespace {

constexpr int kProgressRowInterval = 39;  // a white progress line follows every 39th row

// The processor clock in milliseconds.
double clockMilliseconds() { return double(std::clock()) * 1000.0 / double(CLOCKS_PER_SEC); }

// Makes the front buffer show the frame in the back buffer: the preview this tick has drawn, the
// "Render" button included. Where the front buffer is a copy kept apart from the window (Mesa's
// software drivers), it still holds a black start or the last render, and every flush of the
// loop shows that copy below the rows traced so far; a copy of the back buffer shows the preview
// there on every driver. Expects the projection of beginScreenDrawing and leaves it.
void copyBackBufferToFront() {
    glReadBuffer(GL_BACK);
    glDrawBuffer(GL_FRONT);
    // The raster position at the window's bottom-left corner: set inside the window, where it
    // is valid whatever the rounding, and moved by an empty bitmap, which is never clipped.
    glRasterPos2f(0.5f, float(windowHeight) - 0.5f);
    glBitmap(0, 0, 0, 0, -0.5f, -0.5f, nullptr);
    glPixelZoom(1, 1);
    glCopyPixels(0, 0, windowWidth, windowHeight, GL_COLOR);
    glDrawBuffer(GL_FRONT_AND_BACK);
}

}  // namespace

void beginScreenDrawing() {
    glDrawBuffer(GL_FRONT_AND_BACK);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, windowWidth, windowHeight, 0);  // y from 0 at the top edge downwards
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    // One pixel per point and a one-pixel progress line, whatever the overlay left set.
    glDisable(GL_BLEND);
    glPointSize(1);
    glLineWidth(1);
}

void render(Renderer& renderer, RenderOverlay overlay) {
    renderer.width = windowWidth;
    renderer.height = windowHeight;
    renderer.scene->showingRender = true;
    double start = clockMilliseconds();
    const auto wallStart = std::chrono::steady_clock::now();

    beginScreenDrawing();
    copyBackBufferToFront();  // rows not traced yet show the preview
    setupImagePlane(renderer);
    buildLightSamples(renderer);
    TraceContext& context = renderer.context;
    context.testsPerPixel = 0;
    const RayCounts raysBefore = context.rayCounts;
    int64_t totalTests = 0;  // for the status panel, in every mode
    int64_t totalVisits = 0;

    // The rows are traced on every core and painted here, on the GLUT thread, in row order as
    // they come: the same points, progress lines and flushes as one thread tracing them in turn.
    traceImageRows(renderer, sharedWorkers(), context, [&](int i, const PixelSample* samples) {
        for (int j = 0; j < renderer.width; ++j) {
            totalTests += samples[j].tests;
            totalVisits += samples[j].nodeVisits;
        }
        // One batch of points per row: the same pixels as one glBegin per point, less overhead.
        glBegin(GL_POINTS);
        for (int j = 0; j < renderer.width; ++j) {
            const Vec3 color = shownColor(renderer, context, samples[j]);
            glColor3f(color.x, color.y, color.z);
            glVertex2i(j, i + 1);
        }
        glEnd();
        if (i % kProgressRowInterval == 0) {
            // Across the row below the finished one, which the next row then overwrites. The
            // line runs through that row's pixel centres: along y = i + 2, the row's lower
            // edge, the rasteriser is free to light the row beneath it instead (Mesa does).
            glColor3f(1, 1, 1);
            glBegin(GL_LINES);
            glVertex2f(0, float(i) + 1.5f);
            glVertex2f(float(renderer.width), float(i) + 1.5f);
            glEnd();
            glFlush();
        }
    });
    float seconds = float((clockMilliseconds() - start) / 1000.0);
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    RenderFigures& figures = renderer.lastRender;
    figures.treeLabel = renderer.scene->tree ? renderer.scene->tree->label : "";
    figures.seconds = seconds;
    figures.wallSeconds = wallSeconds;
    figures.sahCost = renderer.scene->tree ? renderer.scene->tree->sah.cost() : 0;
    figures.rays = (context.rayCounts.primary - raysBefore.primary) +
                   (context.rayCounts.reflection - raysBefore.reflection) +
                   (context.rayCounts.shadow - raysBefore.shadow);
    figures.pixels = int64_t(renderer.width > 0 ? renderer.width : 0) * (renderer.height > 0 ? renderer.height : 0);
    figures.tests = totalTests;
    figures.nodeVisits = totalVisits;
    renderer.rendered = true;

    // What the window shows over the image (which may tell the time just taken) is drawn before
    // the lines that announce the image.
    if (overlay) overlay(renderer);
    glFlush();  // the rows after the last progress line appear at once too
    console() << "Scene is rendered in " << seconds << " seconds" << std::endl;
    if (renderer.pseudoColor) {
        console() << "Intersection test count per pixel: " << context.testsPerPixel << std::endl;
    }
    glDrawBuffer(GL_BACK);

    // The workers' row scratch lives in their own malloc arenas, where the free pages of one
    // render's sizes stay resident beside the next's; handing them back after every render
    // keeps the window's memory flat over many renders at many window sizes.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    malloc_trim(0);
#endif
}
