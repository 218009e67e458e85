// The keyboard commands (the mouse-button states are in core/input_state.h).
#pragma once

struct Scene;

// Removes the selected mesh or light; returns true when a light was removed, so that the
// caller switches off the OpenGL lights.
bool deleteSelected(Scene& scene);
// Acts on one key ("C", "D", "F", "H", either case); returns true when a light was removed.
bool applyKey(Scene& scene, unsigned char key);
