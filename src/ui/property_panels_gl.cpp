/*
 * Draws the rows of the property panels and acts on their clicks in the same calls: an arrow or
 * handle that reports a click leads straight to a change in the object being drawn. The light and
 * mesh panels both begin with the transform panel and put their own rows under it, sharing one
 * vertical shift that has to be set before the pass. Because widgets are told apart by drawing
 * order, the sequence of arrows and handles must stay the same from pass to pass.
 */
#include <GL/gl.h>

#include "core/input_state.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "ui/layout.h"
#include "ui/panels.h"
#include "ui/property_actions.h"
#include "ui/widgets.h"

namespace {

constexpr int kLeftArrowX = 5;
constexpr int kRightArrowX = 69;
constexpr int kValueX = kValueLabelX;
constexpr float kActiveHandle = 1.0f;    // colour intensity of the grabbed axis
constexpr float kIdleHandle = 0.6f;
int rowShift = 0;                         // setPropertyPanelShift

// A value that would run under the right arrow is shortened to fit (fitValueLabel).
void valueLabel(const char* format, double value, int row) {
    const ValueLabel label = fitValueLabel(format, value);
    drawLabel(label.text.c_str(), label.x, row);
}

// One colour row: left arrow -0.1, right arrow +0.1.
void colorArrows(float& component, int row) {
    if (drawLeftArrow(kLeftArrowX, row)) stepValue(component, -0.1);
    if (drawRightArrow(kRightArrowX, row)) stepValue(component, 0.1);
}

// Axes count from 1 here, and gizmoAxes holds a start and end point for each, so axis 2 reads
// elements 2 and 3. The screen coordinates lose their fractions towards zero.
bool axisHandle(const SceneObject& object, int axis) {
    const Vec3 start = object.gizmoAxes[2 * (axis - 1)];
    const Vec3 end = object.gizmoAxes[2 * (axis - 1) + 1];
    return drawLineHandle(static_cast<int>(start.x), static_cast<int>(start.y),
                          static_cast<int>(end.x), static_cast<int>(end.y));
}

}  // namespace

// The shift stays until the next call. With two model files the main panel passes 50, so the
// "Position" caption moves from 120 to 170.
void setPropertyPanelShift(int pixels) { rowShift = pixels; }

void drawTransformPanel(SceneObject& object) {
    const Vec3 position = object.transform.position;
    const Vec3 rotation = object.transform.rotation;

    // Labels first: they show the values from before a step in this pass
    drawLabel("Position", 5, 120 + rowShift);
    valueLabel("X: %.1f", position.x, 140 + rowShift);
    valueLabel("Y: %.1f", position.y, 160 + rowShift);
    valueLabel("Z: %.1f", position.z, 180 + rowShift);
    drawLabel("Rotation", 5, 210 + rowShift);
    // No digits follow the point, which printf and fitValueLabel both read as zero decimals.
    valueLabel("X: %.f", rotation.x, 230 + rowShift);
    valueLabel("Y: %.f", rotation.y, 250 + rowShift);
    valueLabel("Z: %.f", rotation.z, 270 + rowShift);

    // Position steps of 1, rotation steps of 5 degrees
    const int positionRows[3] = {140 + rowShift, 160 + rowShift, 180 + rowShift};
    for (int axis = 0; axis < 3; ++axis) {
        // This axis counts from 0, as an index into the position, unlike the gizmo's axes further
        // down.
        if (drawLeftArrow(kLeftArrowX, positionRows[axis])) stepPosition(object, axis, -1);
        if (drawRightArrow(kRightArrowX, positionRows[axis])) stepPosition(object, axis, 1);
    }
    const int rotationRows[3] = {230 + rowShift, 250 + rowShift, 270 + rowShift};
    for (int axis = 0; axis < 3; ++axis) {
        if (drawLeftArrow(kLeftArrowX, rotationRows[axis])) stepRotation(object, axis, -5);
        if (drawRightArrow(kRightArrowX, rotationRows[axis])) stepRotation(object, axis, 5);
    }

    // The move gizmo: one handle per world axis, the grabbed one brighter
    for (int axis = 1; axis <= 3; ++axis) {
        // An activeAxis of 0 means no axis is held, so all three handles are drawn idle. The
        // colour is chosen before the click test, so a newly grabbed handle brightens one pass
        // later.
        const float k = object.activeAxis == axis ? kActiveHandle : kIdleHandle;
        glColor3f(axis == 1 ? k : 0, axis == 2 ? k : 0, axis == 3 ? k : 0);
        if (axisHandle(object, axis)) {
            object.activeAxis = axis;
            // Remembering which press took the axis lets applyAxisDrag drop it once a later press
            // is counted.
            object.activeAxisPress = leftPresses;
        }
    }
    // Runs in every pass, grabbed or not, since it also ends a drag. Coming after the handles, it
    // sees an axis grabbed in this same pass.
    applyAxisDrag(object);
}

void drawLightPanel(Light& light) {
    drawTransformPanel(light);

    drawLabel("Color", 5, 305 + rowShift);
    valueLabel("R: %.1f", light.color.x, 325 + rowShift);
    valueLabel("G: %.1f", light.color.y, 345 + rowShift);
    valueLabel("B: %.1f", light.color.z, 365 + rowShift);
    colorArrows(light.color.x, 325 + rowShift);
    colorArrows(light.color.y, 345 + rowShift);
    colorArrows(light.color.z, 365 + rowShift);

    // The label comes before the arrows that flip it, so a click shows in the next pass. With only
    // two states, both arrows do the same.
    drawLabel(light.isArea ? "Area" : "Point", kValueX, 390 + rowShift);
    if (drawLeftArrow(kLeftArrowX, 390 + rowShift)) light.isArea = !light.isArea;
    if (drawRightArrow(kRightArrowX, 390 + rowShift)) light.isArea = !light.isArea;
}

void drawMeshPanel(Mesh& mesh) {
    drawTransformPanel(mesh);

    // A reference, not a copy: the arrows below must change the mesh's own material.
    Material& m = *mesh.material;
    drawLabel("Material", 5, 305 + rowShift);
    valueLabel("R: %.1f", m.color.x, 325 + rowShift);
    valueLabel("G: %.1f", m.color.y, 345 + rowShift);
    valueLabel("B: %.1f", m.color.z, 365 + rowShift);
    colorArrows(m.color.x, 325 + rowShift);
    colorArrows(m.color.y, 345 + rowShift);
    colorArrows(m.color.z, 365 + rowShift);

    drawLabel("Reflectivity", 5, 390 + rowShift);
    valueLabel("%.1f", m.reflectivity, 410 + rowShift);
    if (drawLeftArrow(kLeftArrowX, 410 + rowShift)) stepValue(m.reflectivity, -0.1);
    if (drawRightArrow(kRightArrowX, 410 + rowShift)) stepValue(m.reflectivity, 0.1);
}
