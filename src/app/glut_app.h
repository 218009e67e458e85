// The workbench's window: GLUT callbacks, the frame tick and the preview (needs OpenGL).
#pragma once

// Start-up; enters the GLUT main loop. With the argument --version it prints the version
// and returns 0 instead. Every other argument goes to glutInit first; of what GLUT leaves,
// --data=DIR names the folder of bunny.txt, dragon.txt and plane.txt, and every other argument
// is a model file (OBJ, PLY, an imported format or the text format) loaded in the bunny's place (tolvanne [FILE...]).
int runWorkbench(int argc, char** argv);
// Meshes and lights draw themselves in the preview and show their property panels through
// OpenGL (objectDrawing); the window sets this up before its first frame, as do the GL tests.
void installObjectDrawing();

void onMouse(int button, int state, int x, int y);
void onMotion(int x, int y);
void onKeyboard(unsigned char key, int x, int y);
void onReshape(int width, int height);
void onDisplay();
void onTimer(int value);

void drawFrame();                         // clear, preview, overlay, swap
void drawOverlay();                       // 2D pass around the main panel
void drawPreview();                       // the lit 3D view of the scene
