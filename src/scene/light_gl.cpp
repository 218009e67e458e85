// The light's marker in the preview: a three-axis cross or the outline of its square.
#include <GL/gl.h>

#include "scene/light.h"

void Light::draw() {
    updateGizmo();
    glPushMatrix();
    GLdouble widened[16];
    for (int i = 0; i < 16; ++i) widened[i] = transform.matrix.m[i];
    glMultMatrixd(widened);

    glDisable(GL_LIGHTING);
    glLineWidth(2);
    glColor3f(color.x, color.y, color.z);
    if (isArea) {
        float h = size * 0.5f;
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
