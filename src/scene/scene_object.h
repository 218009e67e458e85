// The placement shared by every scene object, and the abstract SceneObject.
#pragma once

#include "scene/math.h"

struct Transform {
    Vec3 position;                 // world position of the local origin
    Vec3 rotation;                 // Euler angles in degrees about x, y, z (z first, then x, then y)
    Vec3 axisY{0, 1, 0};           // unit local Y axis in world coordinates
    Vec3 axisX{1, 0, 0};           // unit local X axis in world coordinates
    Vec3 axisZ{0, 0, 1};           // unit local Z axis in world coordinates
    Mat4 matrix;                   // model matrix, local to world

    void updateTransform();        // rebuild matrix and axes from position and rotation
};

class SceneObject {
public:
    Transform transform;           // placement of the object
    Box box;                       // world-space bounding box, kept by updateBox
    int activeAxis = 0;            // gizmo axis being dragged: 0 none, 1 X, 2 Y, 3 Z
    unsigned activeAxisPress = 0;  // leftPresses when that axis was grabbed
    Vec3 gizmoAxes[6];             // X start, X end, Y start, Y end, Z start, Z end, overlay pixels

    SceneObject();
    explicit SceneObject(Vec3 position);
    virtual ~SceneObject() = default;

    virtual void draw() = 0;       // draw into the 3D preview
    virtual void drawPanel() = 0;  // property panel while selected
    virtual void update() = 0;     // advance by one frame tick
    virtual void updateBox() = 0;  // recompute box from transform

    void updateTransform() { transform.updateTransform(); }
    void moveLocal(float dx, float dy, float dz);  // move along the object's own axes
    Mat4 rotationMatrix() const;                    // eulerRotation(rotation), no translation
    void updateGizmo();                             // project the gizmo axes (needs a GL context)
};

class Light;
class Mesh;

// The drawing of meshes and lights, which the scene model leaves to the layers with a display:
// the preview (scene/preview_drawing.h) and the property panels (ui/panels.h). A program with a
// window sets these before it draws; left unset, as in the tools and the unit tests,
// Mesh::draw, Mesh::drawPanel, Light::draw and Light::drawPanel draw nothing.
struct ObjectDrawing {
    void (*mesh)(Mesh& mesh) = nullptr;             // Mesh::draw
    void (*meshPanel)(Mesh& mesh) = nullptr;        // Mesh::drawPanel
    void (*light)(Light& light) = nullptr;          // Light::draw
    void (*lightPanel)(Light& light) = nullptr;     // Light::drawPanel
    void (*meshGone)(Mesh& mesh) = nullptr;         // ~Mesh: frees what drawing made for it
};
extern ObjectDrawing objectDrawing;
