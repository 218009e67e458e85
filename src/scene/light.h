// A coloured point or square area light.
#pragma once

#include "scene/scene_object.h"

class Light : public SceneObject {
public:
    Vec3 color;                    // r, g, b; stepped by 0.1 in the panel, unbounded
    float specular = 1;            // weight of the white highlight
    int sampleCount = 9;           // samples per side of an area light
    float size = 0.5f;             // side of the area light's square in its local XZ plane
    bool isArea = false;           // area light (true) or point light

    Light(Vec3 position, Vec3 color);

    void draw() override;          // marker in the preview (through objectDrawing)
    void drawPanel() override;     // property panel (through objectDrawing)
    void update() override {}
    void updateBox() override;     // unit cube around the position
};
