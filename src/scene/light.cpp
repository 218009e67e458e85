// Point and area lights: construction, drawing hooks and their fixed unit bounding cube.
#include "scene/light.h"

Light::Light(Vec3 position, Vec3 color_) : SceneObject(position), color(color_) { updateBox(); }

void Light::draw() {
    if (objectDrawing.light) objectDrawing.light(*this);
}

void Light::drawPanel() {
    if (objectDrawing.lightPanel) objectDrawing.lightPanel(*this);
}

// The box is the unit cube around the position, whatever the size, kind or rotation.
void Light::updateBox() {
    Vec3 half(0.5f, 0.5f, 0.5f);
    box.min = transform.position - half;
    box.max = transform.position + half;
}
