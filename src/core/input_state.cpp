// Mouse-button states and mouse positions (no GLUT here: its callbacks feed these).
#include "core/input_state.h"

ButtonState mouseButtons[3] = {Up, Up, Up};
MousePoint mousePosition;
MousePoint previousMousePosition;
int wheelSteps = 0;
unsigned leftPresses = 0;

namespace {
constexpr int kGlutDown = 0;
constexpr int kGlutUp = 1;
constexpr int kGlutWheelUp = 3;           // a notch of the wheel turned away from the user
constexpr int kGlutWheelDown = 4;
}  // namespace

void updateButtonState(int button, int state, int x, int y) {
    if (button >= 0 && button < 3) {
        if (state == kGlutDown) mouseButtons[button] = Pressed;
        if (state == kGlutUp) mouseButtons[button] = Released;
    }
    // A notch comes as a press and a release of its button; the press counts it.
    if (button == kGlutWheelUp && state == kGlutDown) wheelSteps += 1;
    if (button == kGlutWheelDown && state == kGlutDown) wheelSteps -= 1;
    mousePosition = {static_cast<float>(x), static_cast<float>(y)};
}

void beginPress(int button) {
    if (button < 0 || button >= 3) return;  // the wheel's notches are no drags
    previousMousePosition = mousePosition;
    if (button == 0) ++leftPresses;
}

void ageInput() {
    for (ButtonState& state : mouseButtons) {
        if (state == Pressed) state = Held;
        if (state == Released) state = Up;
    }
    previousMousePosition = mousePosition;
    wheelSteps = 0;
}
