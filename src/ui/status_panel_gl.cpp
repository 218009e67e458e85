// Drawing the status panel: a dark backing and one line of GLUT bitmap text per status line.
#include <GL/glu.h>
#include <GL/glut.h>

#include "core/window_size.h"
#include "scene/scene.h"
#include "ui/bitmap_text.h"
#include "ui/status_panel.h"

// Draws the panel from the lines and layout computed afresh on each call. It replaces both
// matrices with a pixel projection and restores them at the end, but leaves lighting, depth test
// and blending off.
void drawStatusPanel(const Scene& scene) {
    const std::vector<StatusLine> lines = statusLines(scene, statusBoard);
    const StatusPanelLayout layout = statusPanelLayout(windowWidth, windowHeight, lines);
    if (layout.texts.empty()) return;

    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Bottom and top are swapped so that y grows downwards, as the layout counts it.
    gluOrtho2D(0, windowWidth, windowHeight, 0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glColor3f(kStatusBackingGrey, kStatusBackingGrey, kStatusBackingGrey);
    const PixelBox& b = layout.box;
    glRecti(b.x, b.y, b.x + b.width, b.y + b.height);
    for (size_t i = 0; i < lines.size(); ++i) {
        const Vec3 color = statusToneColor(lines[i].tone);
        // The colour must come before glRasterPos, which captures it for the bitmaps that follow.
        glColor3f(color.x, color.y, color.z);
        glRasterPos2i(layout.origins[i].x, layout.origins[i].y + kBitmapTextBaseline);
        // Each character moves the raster position on by its own width.
        for (char c : layout.texts[i]) glutBitmapCharacter(GLUT_BITMAP_HELVETICA_12, c);
    }

    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}
