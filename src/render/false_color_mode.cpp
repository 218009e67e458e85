// The "P. Color" button's cycle.
#include "render/false_color_mode.h"

#include "render/renderer.h"

// Derives the button's state from three Renderer flags instead of storing it, so the cycle and the
// caption cannot disagree with what the flags say. pseudoColor is tested first, then colorMap,
// then nodeMap; a later flag has no effect while an earlier one is off.
FalseColorMode falseColorMode(const Renderer& renderer) {
    if (!renderer.pseudoColor) return FalseColorMode::Off;
    if (!renderer.colorMap) return FalseColorMode::Grey;
    return renderer.nodeMap ? FalseColorMode::Nodes : FalseColorMode::Heat;
}

void nextFalseColorMode(Renderer& renderer) {
    switch (falseColorMode(renderer)) {
    case FalseColorMode::Off:
        renderer.pseudoColor = true;
        // Off is reported whatever these two hold, and a colorMap left set would make the next
        // state skip Grey.
        renderer.colorMap = false;
        renderer.nodeMap = false;
        break;
    case FalseColorMode::Grey:
        renderer.colorMap = true;
        break;
    case FalseColorMode::Heat:
        renderer.nodeMap = true;
        break;
    case FalseColorMode::Nodes:
        renderer.pseudoColor = false;
        renderer.colorMap = false;
        renderer.nodeMap = false;
        break;
    }
}

const char* falseColorCaption(const Renderer& renderer) {
    switch (falseColorMode(renderer)) {
    case FalseColorMode::Grey:
        return "P. Color ON";
    case FalseColorMode::Heat:
        return "P. Color HEAT";
    case FalseColorMode::Nodes:
        return "P. Color NODES";
    case FalseColorMode::Off:
        break;
    }
    return "P. Color OFF";
}
