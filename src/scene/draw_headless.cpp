// Drawing operations of meshes and lights for programs without a display: they draw nothing.
#include "scene/light.h"
#include "scene/mesh.h"

void Mesh::draw() {}
void Mesh::drawPanel() {}
void Light::draw() {}
void Light::drawPanel() {}
