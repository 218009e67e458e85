// The frame tick's count, published on the window (needs the X window system).
#pragma once

// Ends a frame tick: counts it and sets the window's property _TOLVANNE_TICKS (CARDINAL, 32
// bits) to the number of ticks so far, then waits until the X server has the change. A program
// that reads the property sees every frame the counted ticks drew already on screen.
void markTick();
