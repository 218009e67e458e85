// The orbit camera's per-tick update: glide towards the desired target, follow the drags.
#include "scene/camera.h"

#include "core/input_state.h"

namespace {
constexpr float kGlideKeep = 0.8f;        // share of the old target kept per tick
constexpr float kGlideTake = 0.2f;        // share of the desired target taken per tick
constexpr float kSnapDistance = 0.001f;   // closer than this, the glide ends exactly on target
constexpr float kOrbitDegreesPerPixel = 0.5f;
constexpr float kPitchLimit = 89;         // never straight up or down: the axes stay defined
constexpr float kZoomPixelsPerUnit = 25;
constexpr float kMinDistance = 0.2f;
constexpr float kWheelZoomFactor = 0.9f;  // one wheel notch in takes the distance to 90%
constexpr float kPanUnitsPerPixel = 0.01f;
}  // namespace

Camera::Camera(float fieldOfView_, float nearPlane_, float farPlane_, Vec3 position, Vec3 target_,
               Vec3 up)
    : SceneObject(position),
      target(target_),
      desiredTarget(target_),
      fieldOfView(fieldOfView_),
      nearPlane(nearPlane_),
      farPlane(farPlane_) {
    transform.axisY = up;
}

void Camera::update() {
    // Glide, then snap once close enough so that the glide ends.
    target = target * kGlideKeep + desiredTarget * kGlideTake;
    if (length(desiredTarget - target) < kSnapDistance) target = desiredTarget;

    // Only the first held button of left, middle, right acts.
    float dx = mousePosition.x - previousMousePosition.x;
    float dy = mousePosition.y - previousMousePosition.y;
    if (mouseButtons[0] == Held) {
        yaw = yaw - dx * kOrbitDegreesPerPixel;
        pitch = pitch + dy * kOrbitDegreesPerPixel;
        if (pitch > kPitchLimit) pitch = kPitchLimit;
        if (pitch < -kPitchLimit) pitch = -kPitchLimit;
    } else if (mouseButtons[1] == Held) {
        distance = distance + dy / kZoomPixelsPerUnit;
        if (distance < kMinDistance) distance = kMinDistance;
    } else if (mouseButtons[2] == Held) {
        // Panning moves both targets, so no glide follows; the axes are last tick's.
        desiredTarget = desiredTarget + transform.axisX * (dx * kPanUnitsPerPixel);
        target = desiredTarget;
        desiredTarget = desiredTarget + transform.axisY * (dy * kPanUnitsPerPixel);
        target = desiredTarget;
    }

    // The wheel zooms too, a share of the distance per notch (the same near-limit as the drag),
    // with or without a button held.
    for (int step = 0; step < wheelSteps; ++step) distance = distance * kWheelZoomFactor;
    for (int step = 0; step > wheelSteps; --step) distance = distance / kWheelZoomFactor;
    if (distance < kMinDistance) distance = kMinDistance;

    // Place the eye: turn about the target, then back off along the viewing direction.
    transform.position = target;
    transform.rotation = Vec3(pitch, yaw, 0);
    updateTransform();
    moveLocal(0, 0, -distance);
}
