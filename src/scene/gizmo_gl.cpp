// The move gizmo's projection into overlay pixels, and box outlines.
#include <GL/gl.h>
#include <GL/glu.h>

#include "core/window_size.h"
#include "scene/gizmo.h"
#include "scene/scene_object.h"

void SceneObject::updateGizmo() {
    // The gizmo follows the world's axes, so only the position is applied.
    glPushMatrix();
    glTranslatef(transform.position.x, transform.position.y, transform.position.z);
    GLdouble modelView[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glLineWidth(1);  // the mesh drawn next outlines its edges at this width

    const double ends[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vec3 projected[4];
    for (int i = 0; i < 4; ++i) {
        GLdouble wx = 0, wy = 0, wz = 0;
        gluProject(ends[i][0], ends[i][1], ends[i][2], modelView, projection, viewport, &wx, &wy,
                   &wz);
        // OpenGL counts window rows from the bottom, the overlay from the top.
        projected[i] = Vec3(static_cast<float>(wx), static_cast<float>(windowHeight - wy), 0);
    }
    for (int axis = 0; axis < 3; ++axis) {
        gizmoAxes[2 * axis] = projected[0];
        gizmoAxes[2 * axis + 1] = projected[axis + 1];
    }
    glPopMatrix();
}

void drawBox(Vec3 color, const Box& box, float alpha) {
    float x0 = box.min.x, y0 = box.min.y, z0 = box.min.z;
    float x1 = box.max.x, y1 = box.max.y, z1 = box.max.z;
    glLineWidth(1);
    glDisable(GL_LIGHTING);
    glColor4f(color.x, color.y, color.z, alpha);
    glBegin(GL_LINES);
    // Edges parallel to z.
    glVertex3f(x0, y0, z0); glVertex3f(x0, y0, z1);
    glVertex3f(x0, y1, z0); glVertex3f(x0, y1, z1);
    glVertex3f(x1, y1, z0); glVertex3f(x1, y1, z1);
    glVertex3f(x1, y0, z0); glVertex3f(x1, y0, z1);
    // Edges parallel to y.
    glVertex3f(x0, y0, z0); glVertex3f(x0, y1, z0);
    glVertex3f(x0, y0, z1); glVertex3f(x0, y1, z1);
    glVertex3f(x1, y0, z1); glVertex3f(x1, y1, z1);
    glVertex3f(x1, y0, z0); glVertex3f(x1, y1, z0);
    // Edges parallel to x.
    glVertex3f(x0, y0, z0); glVertex3f(x1, y0, z0);
    glVertex3f(x0, y0, z1); glVertex3f(x1, y0, z1);
    glVertex3f(x0, y1, z1); glVertex3f(x1, y1, z1);
    glVertex3f(x0, y1, z0); glVertex3f(x1, y1, z0);
    glEnd();
}
