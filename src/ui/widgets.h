// Immediate-mode widgets, picked through OpenGL selection mode (needs OpenGL).
#pragma once

extern int widgetCounter;        // number the next clickable widget takes in this pass
extern int activeWidget;         // widget found by the last left-press pick; -1 none
extern bool clickConsumed;       // the last left press hit the overlay

bool drawButton(int x, int y, int width, const char* caption);
void drawLabel(const char* text, int x, int y);
bool drawLeftArrow(int x, int y);
bool drawRightArrow(int x, int y);
bool drawLineHandle(int x1, int y1, int x2, int y2);
void pickWidget();               // selection-mode pass at mousePosition
// One pass of the panels in overlay pixels, then the end of the widget pass; atMouse narrows
// it to the pick region (used inside selection mode by pickWidget).
void drawPanelPass(bool atMouse);
