#include "core/window_size.h"

int windowWidth = 640;                  // the window's start size
int windowHeight = 640;
