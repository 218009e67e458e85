// The light's marker in the preview: a three-axis cross or the outline of its square.
#include <GL/gl.h>

#include "scene/light.h"
#include "scene/preview_drawing.h"

// Needs a current GL context with the view already on the modelview stack. The marker is drawn in
// the light's local space, so it turns with the light.
void drawLightPreview(Light& light) {
    // Must run before the light's matrix is multiplied in: updateGizmo applies the position
    // itself, which would otherwise count twice.
    light.updateGizmo();
    glPushMatrix();
    GLdouble widened[16];
    for (int i = 0; i < 16; ++i) widened[i] = light.transform.matrix.m[i];
    glMultMatrixd(widened);

    glDisable(GL_LIGHTING);
    glLineWidth(2);
    glColor3f(light.color.x, light.color.y, light.color.z);
    if (light.isArea) {
        // A size of 0.5 gives h = 0.25, so corners at -0.25 and 0.25.
        float h = light.size * 0.5f;
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        glBegin(GL_QUADS);
        glVertex3f(-h, 0, -h);
        glVertex3f(-h, 0, h);
        glVertex3f(h, 0, h);
        glVertex3f(h, 0, -h);
        glEnd();
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    } else {
        glBegin(GL_LINES);
        glVertex3f(-0.5f, 0, 0);
        glVertex3f(0.5f, 0, 0);
        glVertex3f(0, -0.5f, 0);
        glVertex3f(0, 0.5f, 0);
        glVertex3f(0, 0, -0.5f);
        glVertex3f(0, 0, 0.5f);
        glEnd();
    }

    glEnable(GL_LIGHTING);
    glPopMatrix();
}
