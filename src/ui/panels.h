// The main side panel and the property panels (needs OpenGL).
#pragma once

class SceneObject;

void drawMainPanel();
void drawTransformPanel(SceneObject& object);
