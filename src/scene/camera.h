// The orbit camera: circles a target, steered by mouse drags, glides to a new target.
#pragma once

#include "scene/scene_object.h"

class Camera : public SceneObject {
public:
    Vec3 target;                   // current orbit centre; follows desiredTarget
    Vec3 desiredTarget;            // orbit centre the camera is heading for
                                   // (update keeps both within the working range)
    float fieldOfView;             // vertical, degrees
    float nearPlane;
    float farPlane;
    float pitch = 20;              // elevation in degrees, kept within -89..89
    float yaw = 150;               // azimuth in degrees, unbounded
    float distance = 5;            // target to eye, 0.2 .. kWorkingRange

    Camera(float fieldOfView, float nearPlane, float farPlane, Vec3 position, Vec3 target, Vec3 up);

    void draw() override {}
    void drawPanel() override {}
    void update() override;        // glide, snap, mouse drags, wheel, place; reads the input globals
    void updateBox() override {}

    void applyView(int width, int height);  // viewport, perspective and view matrix (needs GL)
};
