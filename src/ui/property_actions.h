// What the property panels do to the selected object: steps and the gizmo axis drag.
#pragma once

class SceneObject;

// Moves the object's position along world axis 0 (x), 1 (y) or 2 (z) by delta, stepped in
// double precision and stopped at the edge of the working range (a NaN step moves nothing);
// then updates its transform and box.
void stepPosition(SceneObject& object, int axis, double delta);
// Turns the object's Euler angle about axis 0, 1 or 2 by delta degrees, stopped at
// +-kRotationRange; then updates as above.
void stepRotation(SceneObject& object, int axis, double delta);

// The drag of a grabbed gizmo axis, run once per panel pass: a left release ends it
// (activeAxis := 0), and so does any left press after the one that grabbed the axis; while an axis is active the object follows the per-tick mouse movement
// along that world axis, never beyond the working range. Reads mouseButtons, mousePosition
// and previousMousePosition.
void applyAxisDrag(SceneObject& object);
