// Mouse-button state machine and mouse positions, fed by the window's callbacks and read by the
// camera, the panels and the frame tick.
#pragma once

enum ButtonState { Up = 0, Pressed = 1, Held = 2, Released = 3 };

struct MousePoint {
    float x = 0, y = 0;
};

extern ButtonState mouseButtons[3];     // left 0, middle 1, right 2
extern MousePoint mousePosition;         // window pixels, origin top-left, y down
extern MousePoint previousMousePosition; // mousePosition at the end of the previous tick
// Wheel notches since the last tick (GLUT reports the wheel as buttons 3 and 4): + for each
// notch towards the scene (3), - for each away from it (4). The camera zooms by them.
extern int wheelSteps;

void updateButtonState(int button, int state, int x, int y);  // state: 0 down, 1 up
void ageInput();                        // Pressed -> Held, Released -> Up; remember position; no wheel steps
