// Immediate-mode widgets, picked through OpenGL selection mode (needs OpenGL).
#pragma once

extern int widgetCounter;        // number the next clickable widget takes in this pass
extern int activeWidget;         // widget the last left-press pick found (its number there); -1 none
extern bool clickConsumed;       // the last left press hit the overlay

// Widget numbers are drawing-order positions, so they shift when the panels drawn before a
// widget change (a selection made or cleared between a press and the frame that acts on it).
// A pending click therefore remembers the panel it was pressed in, by the panel's owner (the
// selected object, the tree, the scene) and the widget's place in that panel, and acts only on
// the widget at that place in that owner's panel; if that panel is not drawn, on none. Each
// panel draws the same widgets in the same order in every pass, so the place is stable where
// the overall number is not, and the widgets themselves stay plain numbered calls. The owner,
// not just the kind of panel, so that a press on one mesh's arrow never steps another mesh;
// nothing is created between a pick and the pass that acts (actions run only in passes), so no
// new object can take a pending owner's address meanwhile. A press on "Render" still renders
// after a "C" in between: only clicks whose widget is gone are dropped.
void beginPanel(const void* owner);  // the widgets drawn from here on belong to owner's panel
bool clickPending();                 // a pick found a widget that has not acted yet

bool drawButton(int x, int y, int width, const char* caption);
void drawLabel(const char* text, int x, int y);
bool drawLeftArrow(int x, int y);
bool drawRightArrow(int x, int y);
bool drawLineHandle(int x1, int y1, int x2, int y2);  // a scene handle: behind every panel widget in a pick
// Selection-mode pass at mousePosition. It never acts: the pick's drawing goes nowhere, so an
// action there (a render above all) would run unseen; a click still pending is dropped (the
// mouse callback lets it act in a frame of its own first). While a rendered image is shown a
// press on where a widget was is still the overlay's, but clicks nothing.
void pickWidget();
// One pass of the panels in overlay pixels, then the end of the widget pass; atMouse narrows
// it to the pick region (used inside selection mode by pickWidget).
void drawPanelPass(bool atMouse);
