// Overlay layout arithmetic and value formatting: plain functions, no window needed.
#pragma once

#include <string>

#include "scene/math.h"

// A widget's top-left corner in overlay pixels (origin top-left, y down).
struct PanelPoint {
    int x = 0, y = 0;
};

constexpr int kButtonHeight = 20;         // every button is this tall
constexpr int kArrowSize = 16;            // arrows are 16 x 16
constexpr int kPanelRightInset = 105;     // parameter block: X = W - 105
constexpr int kPanelBottomInset = 80;     // parameter block: Y = H - 80

// Reference point (X, Y) of the parameter block, anchored to the bottom-right corner.
PanelPoint panelAnchor(int windowWidth, int windowHeight);

// Positions of the main panel's widgets for one window size, in drawing order.
struct MainPanelLayout {
    PanelPoint bunny, dragon, plane, light;             // 80 wide, left column
    PanelPoint depthCaption, depthValue;                // labels
    PanelPoint thresholdCaption, thresholdValue;        // labels
    PanelPoint depthDown, depthUp;                      // arrows
    PanelPoint thresholdDown, thresholdUp;              // arrows
    PanelPoint oc, bsp, kd;                             // 32 wide
    PanelPoint pseudoColor, render;                     // 100 wide
};
MainPanelLayout mainPanelLayout(int windowWidth, int windowHeight);

// The tree panel's four 48-wide buttons, top right.
struct TreePanelLayout {
    PanelPoint start, stop, show, reset;
};
TreePanelLayout treePanelLayout(int windowWidth);

// Left edge of a button caption: x + width / 2 (integer division) - 3.5 per character,
// truncated towards zero.
int captionX(int x, int width, int captionLength);

// One printf-formatted value label ("X: %.1f", "%d", ...).
std::string formatLabel(const char* format, double value);
std::string formatLabel(const char* format, int value);

// A panel step on a float field: done in double precision, stored back as float.
void stepValue(float& value, double delta);

// World-space step of a gizmo drag: the mouse movement (dx, dy) projected onto the on-screen
// axis from axisStart to axisEnd, in units of that axis's on-screen length. An axis seen
// end-on (zero length on screen) or a non-finite result gives 0, so a drag never writes NaN;
// an axis shorter than kShortestDragAxis pixels counts as that long, so a step is at most
// the mouse movement's length in pixels.
constexpr float kShortestDragAxis = 1;
float axisDragStep(float dx, float dy, Vec3 axisStart, Vec3 axisEnd);
