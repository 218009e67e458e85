// Overlay layout arithmetic and value formatting: plain functions, no window needed.
#pragma once

#include <string>
#include <vector>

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
    std::vector<PanelPoint> treeButtons;                // kTreeButtonWidth wide, one per tree kind
    PanelPoint pseudoColor, render;                     // 100 wide
};
// The layout for a panel with so many tree buttons: by default one per row of the table of
// kinds (accel/tree_kinds.h).
MainPanelLayout mainPanelLayout(int windowWidth, int windowHeight);
MainPanelLayout mainPanelLayout(int windowWidth, int windowHeight, size_t treeButtonCount);
// The tree buttons, 32 wide, in the table's order: the first three ("Oc", "BSP", "kD") side by
// side at the parameter block's anchor, below "Threshold"; the others three to a row above
// "Tree depth", the first of them ("BVH") at the left of the row 115 pixels above the anchor,
// each further row 25 pixels higher.
constexpr int kTreeButtonWidth = 32;
PanelPoint treeButtonPoint(int windowWidth, int windowHeight, int index);
// The buttons of the models named on the command line: one per file, 80 wide, in the left
// column under "Light", index 0 first.
PanelPoint modelButtonPoint(int index);
// A model button's caption: the file's name without its folders, shortened with "..." at the
// end until the text drawn at captionX lies inside the button with a pixel to spare each side.
std::string modelButtonCaption(const std::string& path, int buttonWidth = 80);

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

// Advance width in pixels of text in GLUT's 12-point Helvetica bitmap font, the font of every
// label; a character outside printable ASCII counts as a space.
int labelTextWidth(const std::string& text);

// The value column of the property panels: labels at x = 26, between the left arrows (drawn
// over pixel columns 4 to 20) and the right arrows (from column 68). A glyph's pixels start a
// column after its origin and end at least a column before its advance.
constexpr int kValueLabelX = 26;
constexpr int kValueLabelMinX = 22;       // first pixels in column 23, two clear of the left arrow
constexpr int kValueLabelEnd = 67;        // advances end here: last pixels by column 66

// A property panel's value label as drawn: its text and its left edge.
struct ValueLabel {
    std::string text;
    int x = kValueLabelX;
};
// The label printed with its format ("Y: %.1f", "%.f", ...) at x = 26 whenever it ends by
// kValueLabelEnd. A longer one would run under the right arrow, so it is shortened until it
// fits, starting as far left as kValueLabelMinX if that is what it takes: with the format's
// caption ("Y: ") and at least two significant digits, the number loses its decimals, then
// takes a k, M or G suffix ("Y: -10k"), then an exponent ("Y: 3.4e38"); failing that the
// number stands alone, the most precise form that fits (at worst "-3e38", which always does).
ValueLabel fitValueLabel(const char* format, double value);

// A panel step on a float field: done in double precision, stored back as float.
void stepValue(float& value, double delta);

// World-space step of a gizmo drag: the mouse movement (dx, dy) projected onto the on-screen
// axis from axisStart to axisEnd, in units of that axis's on-screen length. An axis seen
// end-on (zero length on screen) or a non-finite result gives 0, so a drag never writes NaN;
// an axis shorter than kShortestDragAxis pixels counts as that long, so a step is at most
// the mouse movement's length in pixels.
constexpr float kShortestDragAxis = 1;
float axisDragStep(float dx, float dy, Vec3 axisStart, Vec3 axisEnd);
