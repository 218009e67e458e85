// The mesh in the preview: lit triangles in one batch.
#include <GL/gl.h>

#include "scene/mesh.h"
#include "scene/preview_drawing.h"

void drawMeshPreview(Mesh& mesh) {
    mesh.updateGizmo();  // also leaves the line width at 1 for outlined polygons
    glPushMatrix();
    GLdouble widened[16];
    for (int i = 0; i < 16; ++i) widened[i] = mesh.transform.matrix.m[i];
    glMultMatrixd(widened);

    const Vec3& c = mesh.material->color;
    GLfloat diffuse[4] = {c.x, c.y, c.z, 1};
    glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    glEnable(GL_LIGHTING);
    glColor3f(1, 1, 1);

    glBegin(GL_TRIANGLES);
    for (int corner = 0; corner < 3 * mesh.triangleCount; ++corner) {
        const Vec3& normal = mesh.normals[corner];
        glNormal3f(normal.x, normal.y, normal.z);
        const Vec3& vertex = mesh.vertices[corner];
        glVertex3f(vertex.x, vertex.y, vertex.z);
    }
    glEnd();
    glPopMatrix();
}
