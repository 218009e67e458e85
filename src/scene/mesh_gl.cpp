// The mesh in the preview: lit triangles in one batch.
#include <GL/gl.h>

#include "scene/mesh.h"

void Mesh::draw() {
    updateGizmo();  // also leaves the line width at 1 for outlined polygons
    glPushMatrix();
    GLdouble widened[16];
    for (int i = 0; i < 16; ++i) widened[i] = transform.matrix.m[i];
    glMultMatrixd(widened);

    const Vec3& c = material->color;
    GLfloat diffuse[4] = {c.x, c.y, c.z, 1};
    glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    glEnable(GL_LIGHTING);
    glColor3f(1, 1, 1);

    glBegin(GL_TRIANGLES);
    for (int corner = 0; corner < 3 * triangleCount; ++corner) {
        glNormal3f(normals[corner].x, normals[corner].y, normals[corner].z);
        glVertex3f(vertices[corner].x, vertices[corner].y, vertices[corner].z);
    }
    glEnd();
    glPopMatrix();
}
