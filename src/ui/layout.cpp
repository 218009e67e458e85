#include "ui/layout.h"

#include <cmath>
#include <cstdio>

PanelPoint panelAnchor(int windowWidth, int windowHeight) {
    return {windowWidth - kPanelRightInset, windowHeight - kPanelBottomInset};
}

MainPanelLayout mainPanelLayout(int windowWidth, int windowHeight) {
    const PanelPoint a = panelAnchor(windowWidth, windowHeight);
    MainPanelLayout l;
    l.bunny = {5, 5};
    l.dragon = {5, 30};
    l.plane = {5, 55};
    l.light = {5, 80};
    l.depthCaption = {a.x, a.y - 90};
    l.depthValue = {a.x + 21, a.y - 70};
    l.thresholdCaption = {a.x, a.y - 50};
    l.thresholdValue = {a.x + 21, a.y - 30};
    l.depthDown = {a.x, a.y - 70};
    l.depthUp = {a.x + 64, a.y - 70};
    l.thresholdDown = {a.x, a.y - 30};
    l.thresholdUp = {a.x + 64, a.y - 30};
    l.oc = {a.x, a.y};
    l.bsp = {a.x + 34, a.y};
    l.kd = {a.x + 68, a.y};
    l.pseudoColor = {a.x, a.y + 30};
    l.render = {a.x, a.y + 55};
    return l;
}

TreePanelLayout treePanelLayout(int windowWidth) {
    return {{windowWidth - 105, 5}, {windowWidth - 53, 5}, {windowWidth - 105, 30}, {windowWidth - 53, 30}};
}

int captionX(int x, int width, int captionLength) {
    // width / 2 is integer division on purpose; the sum is a double truncated towards zero.
    return static_cast<int>(x + width / 2 - 3.5 * captionLength);
}

std::string formatLabel(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string formatLabel(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void stepValue(float& value, double delta) {
    value = static_cast<float>(static_cast<double>(value) + delta);
}

float axisDragStep(float dx, float dy, Vec3 axisStart, Vec3 axisEnd) {
    const float ax = axisEnd.x - axisStart.x;
    const float ay = axisEnd.y - axisStart.y;
    const float axisLength = std::sqrt(ax * ax + ay * ay);
    if (!(axisLength > 0)) return 0;  // seen end-on: no direction to move along
    // ((d / |a|) . a) / |a| in single precision. An axis seen nearly end-on, shorter than a
    // pixel, counts as one pixel long: otherwise a pixel of mouse movement along it would be
    // a step of any size (1 / |a| units), so the step is at most the movement in pixels.
    const float along = (dx / axisLength) * ax + (dy / axisLength) * ay;
    const float step = axisLength < kShortestDragAxis ? along / kShortestDragAxis : along / axisLength;
    return std::isfinite(step) ? step : 0;
}
