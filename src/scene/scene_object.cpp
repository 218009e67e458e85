// Placement of scene objects: model matrix, unit axes and moves in the object's own frame.
#include "scene/scene_object.h"

ObjectDrawing objectDrawing;

void Transform::updateTransform() {
    Mat4 rotationPart = eulerRotation(rotation);
    matrix = multiply(translation(position.x, position.y, position.z), rotationPart);
    axisZ = transformPoint(rotationPart, Vec3(0, 0, 1));
    axisX = transformPoint(rotationPart, Vec3(1, 0, 0));
    axisY = cross(axisZ, axisX);
    axisZ = normalize(axisZ);
    axisX = normalize(axisX);
    axisY = normalize(axisY);
}

// The default Transform already agrees with its matrix, so no update is needed here.
SceneObject::SceneObject() : box{} {}

SceneObject::SceneObject(Vec3 position) : box{} {
    transform.position = position;
    updateTransform();
}

void SceneObject::moveLocal(float dx, float dy, float dz) {
    transform.matrix = multiply(transform.matrix, translation(dx, dy, dz));
    transform.position = Vec3(transform.matrix.m[12], transform.matrix.m[13], transform.matrix.m[14]);
}

Mat4 SceneObject::rotationMatrix() const { return eulerRotation(transform.rotation); }
