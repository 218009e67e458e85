#include "ui/widgets.h"

#include <GL/glut.h>

#include <cassert>
#include <cstring>

#include "core/input_state.h"
#include "core/window_size.h"
#include "scene/scene.h"
#include "ui/bitmap_text.h"
#include "ui/layout.h"
#include "ui/panels.h"

int widgetCounter = 0;
int activeWidget = -1;
bool clickConsumed = false;

namespace {

constexpr int kSelectBufferSize = 4096;
GLuint selectBuffer[kSelectBufferSize];

constexpr GLuint kLabelName = static_cast<GLuint>(-10);  // no widget takes it: a label hit acts on nothing
constexpr float kTextDepth = 0.2f;  // in front of the shapes at z = 0, so text wins a pick
// Gizmo handles stand for the scene under the panel: they lie behind the panel's shapes, so a
// pick (nearest record first) gives a press on a button, arrow or label to that widget even
// where a handle runs under it. Nothing shows it: the overlay draws without a depth test.
constexpr float kHandleDepth = -0.5f;
constexpr int kPickRegion = 10;     // pick region, pixels per side

// The panels of the last pick pass in drawing order: whose widgets took which numbers there.
// Three at most: the property panel, the tree panel and the main panel.
struct PickedPanel {
    const void* owner = nullptr;
    int firstNumber = 0;
};
constexpr int kMaxPanels = 8;
PickedPanel pickedPanels[kMaxPanels];
int pickedPanelCount = 0;
int pickedWidgetCount = 0;  // numbers the whole pick pass handed out

bool picking = false;       // inside the pick pass: nothing acts there
int clickedNumber = -1;     // number, in this pass, of the widget the pending click was pressed on

// Each widget's name is pushed before it draws and popped after it, so the name stack never
// holds more than one name whatever the number of widgets; the hit records name the same
// widget as an ever-growing stack would (its innermost name).
struct WidgetName {
    explicit WidgetName(GLuint name) { glPushName(name); }
    ~WidgetName() { glPopName(); }
};

int takeNumber() { return widgetCounter++; }

// Whether widget n of this pass is the one the pending click was pressed on.
bool clicked(int n) { return n == clickedNumber; }

void drawText(const char* text, int x, int y) {
    glRasterPos3f(static_cast<float>(x), static_cast<float>(y), kTextDepth);
    for (const char* c = text; *c; ++c) glutBitmapCharacter(GLUT_BITMAP_HELVETICA_12, *c);
}

void quad(int x, int y, int width, int height) {
    glBegin(GL_QUADS);
    glVertex2i(x, y);
    glVertex2i(x + width, y);
    glVertex2i(x + width, y + height);
    glVertex2i(x, y + height);
    glEnd();
}

void triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
    glBegin(GL_TRIANGLES);
    glVertex2i(x0, y0);
    glVertex2i(x1, y1);
    glVertex2i(x2, y2);
    glEnd();
}

// Filled dark triangle with a white outline; polygon mode stays line.
bool drawArrow(int x0, int y0, int x1, int y1, int x2, int y2) {
    const int n = takeNumber();
    WidgetName name(n);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glColor3f(0.1f, 0.1f, 0.1f);
    triangle(x0, y0, x1, y1, x2, y2);
    glColor3f(1, 1, 1);
    glLineWidth(1);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    triangle(x0, y0, x1, y1, x2, y2);
    return clicked(n);
}

}  // namespace

void beginPanel(const void* owner) {
    if (picking) {
        assert(pickedPanelCount < kMaxPanels);
        if (pickedPanelCount < kMaxPanels) pickedPanels[pickedPanelCount++] = {owner, widgetCounter};
        return;
    }
    // The pending click belongs to this panel when the pick found it among this owner's
    // widgets; it then acts on the widget at the same place here, whatever came before.
    if (activeWidget < 0) return;
    for (int i = 0; i < pickedPanelCount; ++i) {
        const int first = pickedPanels[i].firstNumber;
        const int end = i + 1 < pickedPanelCount ? pickedPanels[i + 1].firstNumber : pickedWidgetCount;
        if (pickedPanels[i].owner == owner && activeWidget >= first && activeWidget < end) {
            clickedNumber = widgetCounter + (activeWidget - first);
        }
    }
}

bool clickPending() { return activeWidget >= 0; }

bool drawButton(int x, int y, int width, const char* caption) {
    const int n = takeNumber();
    WidgetName name(n);
    glLineWidth(1);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glColor3f(0.1f, 0.1f, 0.1f);
    quad(x, y, width, kButtonHeight);
    // The bright outline shows only in the pass that handles the click.
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    if (clicked(n)) glColor3f(0, 1, 1);
    else glColor3f(0, 0.35f, 0.35f);
    quad(x, y, width, kButtonHeight);
    glColor3f(1, 1, 1);
    drawText(caption, captionX(x, width, static_cast<int>(std::strlen(caption))), y + 14);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    return clicked(n);
}

void drawLabel(const char* text, int x, int y) {
    WidgetName name(kLabelName);
    // A dark backing keeps the white text legible over any preview. Only in visible passes: a
    // pick sees the label as before, so presses around its text still reach what lies there.
    if (!picking) {
        const PixelBox b = labelBacking(text, x, y);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glColor3f(kLabelBackingGrey, kLabelBackingGrey, kLabelBackingGrey);
        quad(b.x, b.y, b.width, b.height);
    }
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glColor3f(1, 1, 1);
    drawText(text, x, y + 12);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

bool drawLeftArrow(int x, int y) { return drawArrow(x + 16, y, x, y + 8, x + 16, y + 16); }

bool drawRightArrow(int x, int y) { return drawArrow(x, y, x + 16, y + 8, x, y + 16); }

bool drawLineHandle(int x1, int y1, int x2, int y2) {
    glLineWidth(3);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    const int n = takeNumber();
    WidgetName name(n);
    glBegin(GL_LINES);
    glVertex3f(static_cast<float>(x1), static_cast<float>(y1), kHandleDepth);
    glVertex3f(static_cast<float>(x2), static_cast<float>(y2), kHandleDepth);
    glEnd();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    return clicked(n);
}

void drawPanelPass(bool atMouse) {
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);

    // Overlay pixels: (0, 0) at the window's top-left, y down; a pick pass narrows this to
    // 10 x 10 pixels at the last motion position (not the position passed with the press).
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    if (atMouse) {
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        gluPickMatrix(mousePosition.x, viewport[3] - mousePosition.y, kPickRegion, kPickRegion, viewport);
    }
    gluOrtho2D(0, windowWidth, windowHeight, 0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    // A visible pass: the pending click acts here, on the widget it was pressed on. A pick
    // pass: it notes whose panels take which numbers, and nothing acts.
    picking = atMouse;
    if (picking) pickedPanelCount = 0;
    clickedNumber = -1;
    drawMainPanel();
    if (picking) pickedWidgetCount = widgetCounter;
    picking = false;
    clickedNumber = -1;

    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    // End of the widget pass
    activeWidget = -1;
    widgetCounter = 0;
}

void pickWidget() {
    glSelectBuffer(kSelectBufferSize, selectBuffer);
    glRenderMode(GL_SELECT);
    glInitNames();
    drawPanelPass(true);

    const GLint hits = glRenderMode(GL_RENDER);
    if (hits <= 0) {  // nothing here (or, negative, a buffer overflow: treat as no hit)
        clickConsumed = false;
        activeWidget = -1;
        return;
    }

    // Records: name count, min depth, max depth, names. The first record wins unless a later
    // one lies strictly nearer, so of two at the same depth the one drawn first is chosen.
    const GLuint* record = selectBuffer;
    bool chosen = false;
    GLuint chosenDepth = 0;
    int chosenWidget = -1;
    for (GLint i = 0; i < hits; ++i) {
        const GLuint nameCount = record[0];
        const GLuint minDepth = record[1];
        if (nameCount > 0 && (!chosen || minDepth < chosenDepth)) {
            chosen = true;
            chosenDepth = minDepth;
            chosenWidget = static_cast<int>(record[2 + nameCount]);
        }
        record += 3 + nameCount;
    }
    if (!chosen) {
        clickConsumed = false;
        activeWidget = -1;
        return;
    }
    // A rendered image shows no panel: a press where a widget was stays the overlay's (it
    // neither selects nor orbits) but clicks nothing, now or once the preview is back.
    activeWidget = currentScene->showingRender ? -1 : chosenWidget;
    clickConsumed = true;
    for (ButtonState& button : mouseButtons) button = Up;
}
