#include "ui/property_actions.h"

#include "core/input_state.h"
#include "scene/scene_object.h"
#include "scene/working_range.h"
#include "ui/layout.h"

namespace {

void placementChanged(SceneObject& object) {
    object.updateTransform();
    object.updateBox();
}

}  // namespace

void stepPosition(SceneObject& object, int axis, double delta) {
    stepWithinRange(object.transform.position[axis], delta, kWorkingRange);
    placementChanged(object);
}

void stepRotation(SceneObject& object, int axis, double delta) {
    stepWithinRange(object.transform.rotation[axis], delta, kRotationRange);
    placementChanged(object);
}

void applyAxisDrag(SceneObject& object) {
    // A drag ends with its button's release, and with any later press: one whose release came
    // while the object was deselected or hidden from the panel must not take hold of it again.
    if (mouseButtons[0] == Released || object.activeAxisPress != leftPresses) object.activeAxis = 0;
    const int axis = object.activeAxis;
    if (axis < 1 || axis > 3) return;
    const float dx = mousePosition.x - previousMousePosition.x;
    const float dy = mousePosition.y - previousMousePosition.y;
    const Vec3 start = object.gizmoAxes[2 * (axis - 1)];
    const Vec3 end = object.gizmoAxes[2 * (axis - 1) + 1];
    // The step is added in single precision; the sum stops at the edge of the working range.
    float& coordinate = object.transform.position[axis - 1];
    coordinate = clampToRange(coordinate + axisDragStep(dx, dy, start, end), kWorkingRange, coordinate);
    placementChanged(object);
}
