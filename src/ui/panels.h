// The main side panel, the property panels and the tree panel (needs OpenGL).
#pragma once

class Light;
class Mesh;
class SceneObject;
struct TreeAnimation;

void drawMainPanel();
void drawTransformPanel(SceneObject& object);
void drawMeshPanel(Mesh& mesh);          // what Mesh::drawPanel draws in the window
void drawLightPanel(Light& light);       // what Light::drawPanel draws in the window
// Moves the property panels' rows down (0 at start), below buttons added to the left column.
void setPropertyPanelShift(int pixels);
void treePanel(TreeAnimation& animation);  // Start, Stop, Show, Reset of the construction animation
