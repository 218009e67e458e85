// The mesh in the preview: lit triangles from a display list made once per mesh (and made again
// when its corners or normals change), which holds the vertex arrays' data.
#include <GL/gl.h>

#include "scene/mesh.h"
#include "scene/preview_drawing.h"

// The corner arrays are handed to OpenGL as they are: three floats a corner, tightly packed.
static_assert(sizeof(Vec3) == 3 * sizeof(float), "Vec3 must be three packed floats");

namespace {

// The display list of the mesh's current corners and normals: one GL_TRIANGLES batch, each
// corner's normal then its position, as drawn vertex by vertex before. Client arrays are
// dereferenced when the list is compiled, so the list owns its copy.
GLuint previewList(Mesh& mesh) {
    const bool current = mesh.previewList != 0 && mesh.previewListRevision == mesh.revision &&
                         glIsList(mesh.previewList);
    if (current) return mesh.previewList;
    if (mesh.previewList == 0 || !glIsList(mesh.previewList)) mesh.previewList = glGenLists(1);
    if (mesh.previewList == 0) return 0;  // no list to be had: draw straight from the arrays
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(Vec3), mesh.vertices);
    glNormalPointer(GL_FLOAT, sizeof(Vec3), mesh.normals);
    glNewList(mesh.previewList, GL_COMPILE);
    glDrawArrays(GL_TRIANGLES, 0, 3 * mesh.triangleCount);
    glEndList();
    glPopClientAttrib();
    mesh.previewListRevision = mesh.revision;
    return mesh.previewList;
}

void drawArrays(const Mesh& mesh) {
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(Vec3), mesh.vertices);
    glNormalPointer(GL_FLOAT, sizeof(Vec3), mesh.normals);
    glDrawArrays(GL_TRIANGLES, 0, 3 * mesh.triangleCount);
    glPopClientAttrib();
}

}  // namespace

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

    // The same pixels as a glBegin/glEnd of every corner, without a call per vertex. It matters
    // in the pick pass too: Mesa's selection mode keeps the vertices of every glBegin/glEnd
    // batch it is given (about 5 MB a pick of the 70,000 triangles of the default scene), and
    // none given from arrays or a display list.
    if (mesh.triangleCount > 0) {
        const GLuint list = previewList(mesh);
        if (list != 0) glCallList(list);
        else drawArrays(mesh);
    }
    glPopMatrix();
}

void forgetMeshPreview(Mesh& mesh) {
    if (mesh.previewList != 0 && glIsList(mesh.previewList)) glDeleteLists(mesh.previewList, 1);
    mesh.previewList = 0;
}
