// The camera's OpenGL view: viewport, perspective projection and view matrix.
#include <GL/gl.h>
#include <GL/glu.h>

#include "scene/camera.h"

void Camera::applyView(int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(fieldOfView, static_cast<double>(width) / height, nearPlane, farPlane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    // A half turn about y and a mirrored pitch line OpenGL's -Z up with axisZ and +Y with axisY.
    Transform view = transform;
    Vec3 r = transform.rotation;
    view.rotation = Vec3(-r.x, r.y + 180, r.z);
    view.updateTransform();
    Mat4 viewMatrix = inverse(view.matrix);
    GLdouble widened[16];
    for (int i = 0; i < 16; ++i) widened[i] = viewMatrix.m[i];
    glMultMatrixd(widened);
}
