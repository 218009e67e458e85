// The mesh in the preview: lit triangles from vertex arrays.
#include <GL/gl.h>

#include "scene/mesh.h"
#include "scene/preview_drawing.h"

// The corner arrays are handed to OpenGL as they are: three floats a corner, tightly packed.
static_assert(sizeof(Vec3) == 3 * sizeof(float), "Vec3 must be three packed floats");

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

    // One draw call from the mesh's own corner and normal arrays: the same pixels as a
    // glBegin/glEnd of every corner, without a call per vertex. It matters in the pick pass too:
    // Mesa's selection mode keeps the vertices of every glBegin/glEnd batch it is given (about
    // 5 MB a pick of the 70,000 triangles of the default scene), and none given from arrays.
    if (mesh.triangleCount > 0) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glVertexPointer(3, GL_FLOAT, sizeof(Vec3), mesh.vertices);
        glNormalPointer(GL_FLOAT, sizeof(Vec3), mesh.normals);
        glDrawArrays(GL_TRIANGLES, 0, 3 * mesh.triangleCount);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
    }
    glPopMatrix();
}
