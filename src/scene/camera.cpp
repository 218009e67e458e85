// The orbit camera's per-tick update: glide towards the desired target, follow the drags.
#include "scene/camera.h"

#include "core/input_state.h"
#include "scene/working_range.h"

namespace {
constexpr float kGlideKeep = 0.8f;        // share of the old target kept per tick
constexpr float kGlideTake = 0.2f;        // share of the desired target taken per tick
constexpr float kSnapDistance = 0.001f;   // closer than this, the glide ends exactly on target
constexpr float kOrbitDegreesPerPixel = 0.5f;
constexpr float kPitchLimit = 89;         // never straight up or down: the axes stay defined
constexpr float kZoomPixelsPerUnit = 25;
constexpr float kMinDistance = 0.2f;
constexpr float kWheelZoomFactor = 0.9f;  // one wheel notch in takes the distance to 90%
constexpr float kMaxDistance = kWorkingRange;  // so the eye stays within twice the range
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
    // Both targets stay in the working range whoever set them: the eye is always finite.
    target = clampToWorkingRange(target);
    desiredTarget = clampToWorkingRange(desiredTarget, target);

    // Glide, then snap once close enough so that the glide ends. Far from the origin the
    // floats lie further apart than the snap distance, and a coordinate can stall a step or
    // two short of its goal, the glide moving it no more: such a coordinate takes its goal.
    const Vec3 before = target;
    target = clampToWorkingRange(target * kGlideKeep + desiredTarget * kGlideTake);
    for (int axis = 0; axis < 3; ++axis) {
        if (target[axis] == before[axis]) target[axis] = desiredTarget[axis];
    }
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
        if (distance > kMaxDistance) distance = kMaxDistance;
    } else if (mouseButtons[2] == Held) {
        // Panning moves both targets, so no glide follows; the axes are last tick's.
        desiredTarget = clampToWorkingRange(desiredTarget + transform.axisX * (dx * kPanUnitsPerPixel), target);
        target = desiredTarget;
        desiredTarget = clampToWorkingRange(desiredTarget + transform.axisY * (dy * kPanUnitsPerPixel), target);
        target = desiredTarget;
    }

    // The wheel zooms too, a share of the distance per notch (the same limits as the drag),
    // with or without a button held.
    for (int step = 0; step < wheelSteps; ++step) distance = distance * kWheelZoomFactor;
    for (int step = 0; step > wheelSteps; --step) distance = distance / kWheelZoomFactor;
    if (distance < kMinDistance) distance = kMinDistance;
    if (distance > kMaxDistance) distance = kMaxDistance;

    // Place the eye: turn about the target, then back off along the viewing direction.
    transform.position = target;
    transform.rotation = Vec3(pitch, yaw, 0);
    updateTransform();
    moveLocal(0, 0, -distance);
}
