// Mouse-button states and mouse positions (no GLUT here: its callbacks feed these).
#include "core/input_state.h"

ButtonState mouseButtons[3] = {Up, Up, Up};
MousePoint mousePosition;
MousePoint previousMousePosition;

namespace {
constexpr int kGlutDown = 0;
constexpr int kGlutUp = 1;
}  // namespace

void updateButtonState(int button, int state, int x, int y) {
    if (button >= 0 && button < 3) {
        if (state == kGlutDown) mouseButtons[button] = Pressed;
        if (state == kGlutUp) mouseButtons[button] = Released;
    }
    mousePosition = {static_cast<float>(x), static_cast<float>(y)};
}

void ageInput() {
    for (ButtonState& state : mouseButtons) {
        if (state == Pressed) state = Held;
        if (state == Released) state = Up;
    }
    previousMousePosition = mousePosition;
}
