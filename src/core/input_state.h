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

// Left presses so far, taken by the overlay or not. A gizmo handle drag belongs to the press
// that grabbed it: once another left press has come, a drag left over from an earlier one is over.
extern unsigned leftPresses;

void updateButtonState(int button, int state, int x, int y);  // state: 0 down, 1 up
// A press of button 0, 1 or 2, taken by the overlay or not, begins a drag where the pointer is
// (the press's position, or for a press the overlay took, the last motion's): the previous
// position becomes the current one, so the tick that sees the press moves nothing unless the
// pointer moved after it, and every drag (camera or gizmo handle) moves by the pointer's
// movement since its press, however far the pointer jumped before it within the same tick.
// Counts left presses. The window calls it after updateButtonState.
void beginPress(int button);
void ageInput();                        // Pressed -> Held, Released -> Up; remember position; no wheel steps
