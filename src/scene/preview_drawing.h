// Meshes and lights in the 3D preview (needs OpenGL): what Mesh::draw and Light::draw do in the
// workbench's window.
#pragma once

class Light;
class Mesh;

void drawMeshPreview(Mesh& mesh);       // lit triangles in one batch, from the mesh's display list
void forgetMeshPreview(Mesh& mesh);     // frees that list (a deleted mesh)
void drawLightPreview(Light& light);    // a three-axis cross, or the outline of an area light
