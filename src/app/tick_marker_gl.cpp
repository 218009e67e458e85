// The tick count on the window, for programs that drive the workbench and must know when a
// tick has seen their input (the real-window tests do).
#include "app/tick_marker.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
unsigned long ticksDone = 0;
}

void markTick() {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable window = glXGetCurrentDrawable();
    if (!display || !window) return;
    ++ticksDone;
    static const Atom property = XInternAtom(display, "_TOLVANNE_TICKS", False);
    XChangeProperty(display, window, property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&ticksDone), 1);
    // Waits until the server has it: everything the tick drew before is then on screen, and a
    // program that sees the count while this one idles between ticks sees the latest.
    XSync(display, False);
}
