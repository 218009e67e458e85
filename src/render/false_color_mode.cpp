// The "P. Color" button's cycle.
#include "render/false_color_mode.h"

#include "render/renderer.h"

FalseColorMode falseColorMode(const Renderer& renderer) {
    if (!renderer.pseudoColor) return FalseColorMode::Off;
    return renderer.colorMap ? FalseColorMode::Heat : FalseColorMode::Grey;
}

void nextFalseColorMode(Renderer& renderer) {
    switch (falseColorMode(renderer)) {
    case FalseColorMode::Off:
        renderer.pseudoColor = true;
        renderer.colorMap = false;
        break;
    case FalseColorMode::Grey:
        renderer.colorMap = true;
        break;
    case FalseColorMode::Heat:
        renderer.pseudoColor = false;
        renderer.colorMap = false;
        break;
    }
}

const char* falseColorCaption(const Renderer& renderer) {
    switch (falseColorMode(renderer)) {
    case FalseColorMode::Grey:
        return "P. Color ON";
    case FalseColorMode::Heat:
        return "P. Color HEAT";
    case FalseColorMode::Off:
        break;
    }
    return "P. Color OFF";
}
