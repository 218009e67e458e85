// The window's size in pixels, which the preview, the overlay, the render and picking read.
#pragma once

extern int windowWidth;                 // written only by the reshape callback
extern int windowHeight;
