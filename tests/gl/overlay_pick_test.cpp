// The pick pass for real: the overlay drawn in selection mode at a point, then a visible pass.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "accel/sp_tree.h"
#include "app/input.h"
#include "app/scene.h"
#include "core/console.h"
#include "core/input_state.h"
#include "core/window_size.h"
#include "gl_context.h"
#include "render/renderer.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "ui/tree_animation.h"
#include "ui/widgets.h"

using namespace gltest;

namespace {

// Widget numbers with a tree and nothing selected: the tree panel comes first.
enum MainNumber {
    // The numbers follow the drawing order, so a widget inserted into the panels shifts those
    // after it. "Start" to "Reset" are drawn only with a tree: without one, "Render" is 19 - 4 =
    // 15.
    kStart = 0, kStop, kShow, kReset,
    kBunny, kDragon, kPlane, kLight,
    kDepthDown, kDepthUp, kThresholdDown, kThresholdUp,
    kOc, kBSP, kKD, kBVH, kBVH4, kBVH8, kPseudoColor, kRender,
};
// A selected mesh or light draws 23 numbered widgets before everything else.
constexpr int kPropertyWidgets = 23;
// Numbers inside the property panel, which count from 0 because it is drawn first. With nothing
// selected the same 12, 13 and 14 belong to "Oc", "BSP" and "kD".
constexpr int kHandleX = 12, kHandleY = 13, kHandleZ = 14;
// The last of the property panel's numbers, 0 to 22.
constexpr int kAreaRight = 22;

// Gives each test a scene of its own, made current for the overlay, and catches the console text.
// The tests work in two steps: a pick only records the widget under the point in activeWidget, and
// the next visible pass carries out its action.
class Overlay : public ::testing::Test {
protected:
    Scene* scene = nullptr;
    std::ostringstream consoleText;

    void SetUp() override {
        ensureWindow();
        // Set before makeScene, so that whatever its tree build reports is caught as well.
        setConsole(&consoleText);
        scene = makeScene();
        currentScene = scene;
        resetOverlayState();
    }

    void TearDown() override {
        activeWidget = -1;
        // Cleared before the scene is freed, so that the global never points at a dead one. The
        // console is let go last, because consoleText dies with the fixture.
        currentScene = nullptr;
        destroyScene(scene);
        setConsole(nullptr);
    }

    // Index 0 stays the mesh from makeScene, since the add buttons append behind it.
    Mesh& plane() { return *(*scene->objects)[0]; }
    Light& light() { return *(*scene->lights)[0]; }

    // Gizmo lines as a preview frame would leave them: X right, Y up, Z down-left.
    void selectLightWithGizmo() {
        // Each axis is a pair of window points, its start at 2n and its end at 2n + 1. The lines'
        // midpoints are what the tests click: X at (370, 600), Y at (300, 550), Z at (265, 635).
        Light& l = light();
        scene->selected = &l;
        l.gizmoAxes[0] = l.gizmoAxes[2] = l.gizmoAxes[4] = Vec3(300, 600, 0);
        l.gizmoAxes[1] = Vec3(440, 600, 0);
        l.gizmoAxes[3] = Vec3(300, 500, 0);
        l.gizmoAxes[5] = Vec3(230, 670, 0);
    }

    // Depth 20 and leaf size 50 are what a new scene starts with, as makeScene sets neither; the
    // one mesh and one light are those it adds.
    void expectNothingChanged() {
        EXPECT_EQ(scene->treeDepth, 20);
        EXPECT_EQ(scene->leafSize, 50);
        EXPECT_EQ(scene->objects->length, 1);
        EXPECT_EQ(scene->lights->length, 1);
        EXPECT_FALSE(scene->renderer->pseudoColor);
    }
};

int countPixels(const Pixels& p, const std::function<bool(const uint8_t*)>& match) {
    int n = 0;
    // Walks overlay coordinates, not offsets into the region, because Pixels::at subtracts the
    // region's origin itself.
    for (int y = p.y; y < p.y + p.height; ++y)
        for (int x = p.x; x < p.x + p.width; ++x) n += match(p.at(x, y)) ? 1 : 0;
    return n;
}

// The two cyans' ranges do not meet (above 230 against 71 to 109), so a pixel counts as one of
// them at most.
bool brightCyan(const uint8_t* c) { return c[0] < 30 && c[1] > 230 && c[2] > 230; }
bool dimCyan(const uint8_t* c) { return c[0] < 30 && c[1] > 70 && c[1] < 110 && c[2] > 70 && c[2] < 110; }

// Brightest red along a short vertical run through (x, y).
int redAcross(int x, int y) {
    // One column of nine rows centred on y: a line rasterised a few pixels off is still met, and
    // taking the maximum ignores the black background around it.
    const Pixels p = readPixels(x, y - 4, 1, 9);
    int red = 0;
    for (int row = y - 4; row <= y + 4; ++row) red = std::max(red, int(p.at(x, row)[0]));
    return red;
}

}  // namespace

// Rows with the light selected expect panel numbers as they are and main numbers moved up by the
// panel's 23, so "Render" is 23 + 19 = 42. No visible pass is drawn, so none of the picked widgets
// acts.
TEST_F(Overlay, EachKindOfWidgetTakesTheClick) {
    struct Case { const char* name; bool lightSelected; float x, y; int widget; } cases[] = {
        {"button \"Bunny\"", false, 45, 15, kBunny},
        {"tree panel button \"Start\"", false, 919, 15, kStart},
        {"left arrow under \"Tree depth\"", false, 903, 658, kDepthDown},
        {"right arrow under \"Threshold\"", false, 967, 698, kThresholdUp},
        {"button \"Render\" after the property panel", true, 945, 785, kPropertyWidgets + kRender},
        {"right arrow of the light's kind", true, 77, 398, kAreaRight},
        {"X handle", true, 370, 600, kHandleX},
        {"Y handle", true, 300, 550, kHandleY},
        {"Z handle", true, 265, 635, kHandleZ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetOverlayState();
        scene->selected = nullptr;
        if (c.lightSelected) selectLightWithGizmo();
        // Three different states, none of them Up, so that the check below proves the pick cleared
        // all three buttons and not just the left one.
        mouseButtons[0] = Held;
        mouseButtons[1] = Pressed;
        mouseButtons[2] = Released;
        pickAt(c.x, c.y);
        EXPECT_EQ(activeWidget, c.widget);
        EXPECT_TRUE(clickConsumed);
        // The pick must leave the counter at 0, or the next pass would number its widgets from the
        // wrong start.
        EXPECT_EQ(widgetCounter, 0);
        for (ButtonState b : mouseButtons) EXPECT_EQ(b, Up);
        activeWidget = -1;  // act on nothing
    }
}

// A press that meets no widget has to keep its button state, because that is what tells the
// scene's own mouse handling that there is a press to use.
TEST_F(Overlay, PickOverEmptySpaceIsLeftToTheScene) {
    struct Case { const char* name; float x, y; } cases[] = {
        {"middle of the window", 500, 400},
        {"between the add buttons and the panel", 200, 20},
        {"under the add buttons", 45, 112},
        {"bottom-left corner", 3, 797},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetOverlayState();
        mouseButtons[0] = Pressed;
        pickAt(c.x, c.y);
        EXPECT_EQ(activeWidget, -1);
        EXPECT_FALSE(clickConsumed);
        EXPECT_EQ(mouseButtons[0], Pressed);
    }
    // A click wrongly kept from the last pick would act here.
    overlayPass();
    expectNothingChanged();
}

// A text's origin is hit by the pick although it is no widget. The press then belongs to the
// overlay, but with a negative activeWidget, which matches no widget number.
TEST_F(Overlay, LabelTextOriginIsConsumedButActsOnNothing) {
    struct Case { const char* name; bool lightSelected; float x, y; } cases[] = {
        {"\"Tree depth\"", false, 895, 642},
        {"depth value", false, 918, 662},
        {"\"Threshold\"", false, 897, 682},
        {"position x value of the light", true, 28, 152},
        {"\"Point\"", true, 28, 402},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetOverlayState();
        scene->selected = nullptr;
        if (c.lightSelected) selectLightWithGizmo();
        const Vec3 position = light().transform.position;
        pickAt(c.x, c.y);
        EXPECT_TRUE(clickConsumed);
        EXPECT_LT(activeWidget, 0);
        // Two passes, so that a click wrongly acting at once or one pass late would both show.
        overlayPass();
        overlayPass();
        expectNothingChanged();
        EXPECT_EQ(light().transform.position, position);
        EXPECT_FALSE(light().isArea);
    }
}

// The points lie where the pick region touches two buttons at once. In the first two rows x is 927
// and 930, between the centres of "Oc" (911) and "BSP" (945); a small shift in the layout would
// make them hit one button only.
TEST_F(Overlay, NearestRecordWinsAndEqualDepthsKeepTheFirstDrawn) {
    struct Case { const char* name; float x, y; int widget; } cases[] = {
        // Both button faces lie at z = 0 and neither caption origin is in the region.
        {"\"Oc\" and \"BSP\" faces only", 927, 730, kOc},
        // The "BSP" caption's raster position at z = 0.2 is nearer than the "Oc" face.
        {"\"BSP\" caption in front of \"Oc\" face", 930, 734, kBSP},
        // "Start" (drawn first) and "Show" (drawn third) faces, 5 pixels apart, no caption.
        {"\"Start\" and \"Show\" faces", 919, 27.5f, kStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetOverlayState();
        pickAt(c.x, c.y);
        EXPECT_EQ(activeWidget, c.widget);
        EXPECT_TRUE(clickConsumed);
        activeWidget = -1;
    }
}

// The sums are a button's top-left corner plus half its size: 895 + 50 and 775 + 10 give (945,
// 785), the point the other tests use for "Render". Each tree button needs a pick and then a pass,
// and the new tree's label shows which kind was built.
TEST_F(Overlay, LayoutOfA1000By800WindowPutsRenderAndOcInTheCorner) {
    pickAt(895 + 50, 775 + 10);
    EXPECT_EQ(activeWidget, kRender);
    activeWidget = -1;  // a render is not wanted here

    pickAt(895 + 16, 720 + 10);
    // Stops the test on a wrong widget, since the pass below would then act on something else.
    ASSERT_EQ(activeWidget, kOc);
    overlayPass();
    ASSERT_NE(scene->tree, nullptr);
    EXPECT_STREQ(scene->tree->label, "OcTree");
    EXPECT_NE(consoleText.str().find("OcTree is built in"), std::string::npos) << consoleText.str();
    // A new tree's animation starts hidden at the root.
    followTree(treeAnimation, *scene);
    EXPECT_FALSE(treeAnimation.visible);
    EXPECT_EQ(treeAnimation.depth, 0);

    pickAt(929 + 16, 720 + 10);
    overlayPass();
    EXPECT_STREQ(scene->tree->label, "BSP tree");
    pickAt(963 + 16, 720 + 10);
    overlayPass();
    EXPECT_STREQ(scene->tree->label, "kD-Tree");
    // "BVH" sits in a row of its own above the parameter block.
    pickAt(895 + 16, 605 + 10);
    ASSERT_EQ(activeWidget, kBVH);
    overlayPass();
    EXPECT_STREQ(scene->tree->label, "BVH");
    EXPECT_NE(consoleText.str().find("BVH is built in"), std::string::npos) << consoleText.str();
    // "BVH4" beside it.
    pickAt(929 + 16, 605 + 10);
    ASSERT_EQ(activeWidget, kBVH4);
    overlayPass();
    EXPECT_STREQ(scene->tree->label, "BVH4");
    EXPECT_NE(consoleText.str().find("BVH4 is built in"), std::string::npos) << consoleText.str();
    // "BVH8" after it.
    pickAt(963 + 16, 605 + 10);
    ASSERT_EQ(activeWidget, kBVH8);
    overlayPass();
    EXPECT_STREQ(scene->tree->label, "BVH8");
    EXPECT_NE(consoleText.str().find("BVH8 is built in"), std::string::npos) << consoleText.str();
}

// The block keeps its distance from the bottom-right corner. "Oc" starts 105 left of and 80 above
// it: (895, 720) at 1000 x 800, (535, 560) at 640 x 640 and (295, 220) at 400 x 300.
TEST_F(Overlay, ParameterBlockFollowsTheWindowSize) {
    struct Case { int width, height; float x, y; int widget; } cases[] = {
        {640, 640, 535 + 16, 560 + 10, kOc},
        {640, 640, 535 + 50, 560 + 65, kRender},
        {400, 300, 295 + 72, 220 - 62, kDepthUp},
        {1000, 800, 535 + 16, 560 + 10, -1},  // where "Oc" of a 640 x 640 window would be
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        resetOverlayState();
        // Set after resetOverlayState, which puts 1000 x 800 back; the other way round each row
        // would test that size. The real window is not resized, only the globals and the viewport,
        // so the sizes must fit inside it.
        windowWidth = c.width;
        windowHeight = c.height;
        glViewport(0, 0, c.width, c.height);
        pickAt(c.x, c.y);
        EXPECT_EQ(activeWidget, c.widget);
        activeWidget = -1;
    }
}

TEST_F(Overlay, ClickedButtonOutlineIsBrightForExactlyOneFrame) {
    // The pixels are read after the whole pass, so a frame shows both the click's action and the
    // outline drawn with it.
    auto frame = [] {
        overlayPass();
        return readPixels(893, 748, 105, 25);  // "P. Color" button with a margin
    };
    const Pixels before = frame();
    EXPECT_EQ(countPixels(before, brightCyan), 0);
    // The lower bound shows that the region really holds the outline; without it the zero counts
    // would also pass on an empty picture.
    EXPECT_GT(countPixels(before, dimCyan), 100);

    pickAt(945, 760);
    ASSERT_EQ(activeWidget, kPseudoColor);
    const Pixels clicked = frame();
    EXPECT_TRUE(scene->renderer->pseudoColor);
    EXPECT_GT(countPixels(clicked, brightCyan), 100);
    // No dim pixel is left, so the whole outline changed and not just a part of it.
    EXPECT_EQ(countPixels(clicked, dimCyan), 0);

    const Pixels after = frame();
    EXPECT_EQ(countPixels(after, brightCyan), 0);
    EXPECT_GT(countPixels(after, dimCyan), 100);
    // Still on after a second pass: a repeated click would have switched it off again.
    EXPECT_TRUE(scene->renderer->pseudoColor);
    // The caption showed the state before the click ("OFF"), now "ON": fewer letters.
    auto white = [](const uint8_t* c) { return c[0] > 250 && c[1] > 250 && c[2] > 250; };
    // Equal counts mean that the clicked frame still drew "OFF", although pseudoColor was already
    // true when the frame ended.
    EXPECT_EQ(countPixels(clicked, white), countPixels(before, white));
    EXPECT_LT(countPixels(after, white), countPixels(clicked, white));
}

// Covers two cases of a pick following a pick: the second one over empty space, which leaves no
// click at all, and the second one over another widget, which replaces the first.
TEST_F(Overlay, PickPassNeverActsAndDropsAClickStillPending) {
    // No visible pass between two picks: the first press's widget does not act in the second
    // pick, whose drawing goes nowhere (the mouse callback draws a frame between them instead).
    pickAt(967, 658);
    ASSERT_EQ(activeWidget, kDepthUp);
    pickAt(500, 400);
    EXPECT_EQ(scene->treeDepth, 20);
    EXPECT_EQ(activeWidget, -1);
    EXPECT_FALSE(clickConsumed);

    pickAt(967, 658);
    pickAt(967, 698);  // the threshold's right arrow
    EXPECT_EQ(scene->treeDepth, 20);
    EXPECT_EQ(scene->leafSize, 50);
    EXPECT_EQ(activeWidget, kThresholdUp);
    overlayPass();
    // Only the second press acts: the threshold goes from 50 to 55 while the depth keeps its 20.
    EXPECT_EQ(scene->treeDepth, 20);
    EXPECT_EQ(scene->leafSize, 55);
    // One more pass to show that the click was used up by the one before.
    overlayPass();
    EXPECT_EQ(scene->leafSize, 55);

    // Above all no render runs unseen inside a pick.
    pickAt(945, 785);
    ASSERT_EQ(activeWidget, kRender);
    pickAt(500, 400);
    EXPECT_FALSE(scene->showingRender);
    EXPECT_EQ(consoleText.str().find("Scene is rendered"), std::string::npos);
}

// Widget numbers alone cannot identify a pending click. The X handle is number 12 when pressed,
// but once the light is deselected 12 is "Oc", and matching by number would rebuild the tree.
TEST_F(Overlay, PendingClickActsOnTheWidgetItWasPressedOnOrOnNone) {
    // The selection changes between the press and the visible pass (a "C" or "D" key): the
    // numbers of everything after the property panel shift by its 23 widgets.
    enum Selection { kNothing, kPlane, kLight };
    // The last two rows are the opposite case, where the click must survive a new number: "P.
    // Color" goes from 23 + 18 = 41 to 18, and "Bunny" from 4 to 23 + 4 = 27.
    struct Case {
        const char* name;
        Selection atPress, atPass;
        float x, y;
        int meshesAdded;
        bool pseudoColorToggled;
    } cases[] = {
        {"material red right arrow, not \"Render\"", kPlane, kNothing, 77, 333, 0, false},
        {"X handle, not \"Oc\"", kLight, kNothing, 370, 600, 0, false},
        {"Y handle, not \"BSP\"", kLight, kNothing, 300, 550, 0, false},
        {"Z handle, not \"kD\"", kLight, kNothing, 265, 635, 0, false},
        {"the light's position arrow, not the plane's", kLight, kPlane, 77, 148, 0, false},
        {"\"P. Color\" stays itself without the panel before it", kLight, kNothing, 945, 760, 0, true},
        {"\"Bunny\" stays itself with a panel before it", kNothing, kPlane, 45, 15, 1, false},
    };
    // Clears the selection first, so kNothing needs no branch of its own.
    auto select = [&](Selection s) {
        scene->selected = nullptr;
        if (s == kPlane) scene->selected = &plane();
        if (s == kLight) selectLightWithGizmo();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetOverlayState();
        // Drops what the scene's set-up and the earlier rows wrote, so that the search below sees
        // this row's output alone.
        consoleText.str("");
        SPTree* tree = scene->tree;
        const Vec3 planeAt = plane().transform.position, lightAt = light().transform.position;
        const Vec3 planeColor = plane().material->color, lightColor = light().color;

        select(c.atPress);
        pickAt(c.x, c.y);
        // A press that met no widget would make the row pass without testing anything.
        ASSERT_GE(activeWidget, 0);
        select(c.atPass);
        overlayPass();

        EXPECT_EQ(scene->objects->length, 1 + c.meshesAdded);
        EXPECT_EQ(scene->renderer->pseudoColor, c.pseudoColorToggled);
        EXPECT_FALSE(scene->showingRender);
        EXPECT_EQ(scene->tree, tree);
        // A second sign besides the pointer, which would look the same if a rebuilt tree happened
        // to get the old address.
        EXPECT_EQ(consoleText.str().find("Tree construction"), std::string::npos) << consoleText.str();
        EXPECT_EQ(plane().transform.position, planeAt);
        EXPECT_EQ(light().transform.position, lightAt);
        EXPECT_EQ(plane().material->color, planeColor);
        EXPECT_EQ(light().color, lightColor);
        // 0 means that no handle is held; 1 to 3 stand for X, Y and Z.
        EXPECT_EQ(light().activeAxis, 0);
        EXPECT_EQ(scene->treeDepth, 20);
        EXPECT_EQ(scene->leafSize, 50);

        // Back to the fixture's scene for the next row.
        scene->renderer->pseudoColor = false;
        while (scene->objects->length > 1) {
            Mesh* added = (*scene->objects)[scene->objects->length - 1];
            scene->objects->removeFirst(added);
            delete added;
        }
        // The bounds were widened by an added mesh and have to shrink again once it is gone.
        updateSceneBounds(*scene);
    }
}

// Handle and widget are both under the pointer here, and the press must go to the widget. "Bunny"
// expects 23 + 4 = 27. The light's red arrow expects a plain 16, as it sits in the property panel
// itself, after the handles 12 to 14.
TEST_F(Overlay, PanelWidgetsWinOverGizmoHandlesUnderThem) {
    // The selected light's gizmo with one axis run through a widget drawn after the handles,
    // away from that widget's caption; the other two axes out of the way.
    struct Case {
        const char* name;
        int axis;
        Vec3 from, to;
        float x, y;
        int widget;
    } cases[] = {
        {"X handle under \"Bunny\"", 0, {150, 15, 0}, {0, 15, 0}, 70, 15, kPropertyWidgets + kBunny},
        {"Y handle under \"Start\"", 1, {930, 100, 0}, {930, 0, 0}, 930, 15, kPropertyWidgets + kStart},
        {"Z handle under the light's red right arrow", 2, {74, 300, 0}, {74, 400, 0}, 74, 333, 16},
        {"X handle under \"Oc\"", 0, {800, 725, 0}, {1000, 725, 0}, 920, 725, kPropertyWidgets + kOc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetOverlayState();
        selectLightWithGizmo();
        Light& l = light();
        // Collapses all three lines to one point far from the rows' clicks; the row's own axis is
        // then laid out again, for example Z at indices 4 and 5.
        for (Vec3& point : l.gizmoAxes) point = Vec3(600, 400, 0);
        l.gizmoAxes[2 * c.axis] = c.from;
        l.gizmoAxes[2 * c.axis + 1] = c.to;
        const Vec3 position = l.transform.position;

        pickAt(c.x, c.y);
        EXPECT_EQ(activeWidget, c.widget);
        EXPECT_TRUE(clickConsumed);
        overlayPass();
        EXPECT_EQ(l.activeAxis, 0) << "no handle grabbed";
        // The first pass could only have started a grab; the light would move in the next one,
        // after the mouse has.
        mousePosition = {c.x + 40, c.y + 40};  // a grabbed handle would follow this
        overlayPass();
        EXPECT_EQ(l.transform.position, position);
    }
}

// While a render is shown the widgets are not clickable, but a press on their places is still
// consumed. Empty space is left to the scene as usual.
TEST_F(Overlay, PressesOnARenderedImageClickNothing) {
    scene->showingRender = true;
    pickAt(945, 785);  // where "Render" was
    EXPECT_TRUE(clickConsumed) << "the press stays the overlay's: it neither selects nor orbits";
    EXPECT_EQ(activeWidget, -1);
    pickAt(45, 15);  // where "Bunny" was
    EXPECT_EQ(activeWidget, -1);
    pickAt(500, 400);
    EXPECT_FALSE(clickConsumed);

    scene->showingRender = false;  // as a right press leaves it
    // The first visible pass after the picks: a click remembered from them would act now.
    overlayPass();
    EXPECT_EQ(consoleText.str().find("Scene is rendered"), std::string::npos);
    expectNothingChanged();
}

// The steps are 1 for the depth and 5 for the threshold, and neither is clamped: eleven steps down
// take 50 to 50 - 55 = -5.
TEST_F(Overlay, ParameterArrowsStepWithoutBounds) {
    for (int i = 0; i < 3; ++i) {
        pickAt(967, 658);
        // Needed between picks, because a second pick drops the click before it has acted.
        overlayPass();
    }
    EXPECT_EQ(scene->treeDepth, 23);
    for (int i = 0; i < 11; ++i) {
        pickAt(903, 698);
        overlayPass();
    }
    EXPECT_EQ(scene->leafSize, -5);
    pickAt(903, 658);
    overlayPass();
    EXPECT_EQ(scene->treeDepth, 22);
}

// Checks for each arrow that the pick alone changes nothing, that the first pass makes one step
// and that the second makes no more.
TEST_F(Overlay, PropertyArrowsStepTheSelectedObject) {
    using Field = std::function<float&(Scene&)>;
    // Wraps an accessor so that a row can name a field before its object is looked up. The
    // accessors return float&; a copy would never show the step.
    auto meshField = [](float& (*pick)(Mesh&)) {
        return Field([pick](Scene& s) -> float& { return pick(*(*s.objects)[0]); });
    };
    auto lightField = [](float& (*pick)(Light&)) {
        return Field([pick](Scene& s) -> float& { return pick(*(*s.lights)[0]); });
    };
    // x 13 is the left arrow and steps down, x 77 the right arrow and steps up. Positions step by
    // 1, rotations by 5, colours and reflectivity by 0.1.
    struct Case { const char* name; bool mesh; float x, y; Field field; double delta; } cases[] = {
        {"mesh position x -1", true, 13, 148, meshField([](Mesh& m) -> float& { return m.transform.position.x; }), -1},
        {"mesh position y +1", true, 77, 168, meshField([](Mesh& m) -> float& { return m.transform.position.y; }), 1},
        {"mesh position z -1", true, 13, 188, meshField([](Mesh& m) -> float& { return m.transform.position.z; }), -1},
        {"mesh rotation x +5", true, 77, 238, meshField([](Mesh& m) -> float& { return m.transform.rotation.x; }), 5},
        {"mesh rotation y -5", true, 13, 258, meshField([](Mesh& m) -> float& { return m.transform.rotation.y; }), -5},
        {"mesh rotation z +5", true, 77, 278, meshField([](Mesh& m) -> float& { return m.transform.rotation.z; }), 5},
        {"material red -0.1", true, 13, 333, meshField([](Mesh& m) -> float& { return m.material->color.x; }), -0.1},
        {"material green +0.1", true, 77, 353, meshField([](Mesh& m) -> float& { return m.material->color.y; }), 0.1},
        {"material blue -0.1", true, 13, 373, meshField([](Mesh& m) -> float& { return m.material->color.z; }), -0.1},
        {"reflectivity -0.1", true, 13, 418, meshField([](Mesh& m) -> float& { return m.material->reflectivity; }), -0.1},
        {"reflectivity +0.1", true, 77, 418, meshField([](Mesh& m) -> float& { return m.material->reflectivity; }), 0.1},
        {"light position x +1", false, 77, 148, lightField([](Light& l) -> float& { return l.transform.position.x; }), 1},
        {"light red +0.1", false, 77, 333, lightField([](Light& l) -> float& { return l.color.x; }), 0.1},
        {"light blue -0.1", false, 13, 373, lightField([](Light& l) -> float& { return l.color.z; }), -0.1},
    };
    // A known start with room on both sides: one row takes it to 0.4 and the next one back to 0.5.
    plane().material->reflectivity = 0.5f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetOverlayState();
        if (c.mesh) scene->selected = &plane();
        else selectLightWithGizmo();
        // A reference into the live object, so the later comparisons read its current value.
        float& field = c.field(*scene);
        const float before = field;
        const Box boxBefore = scene->selected->box;
        pickAt(c.x, c.y);
        EXPECT_TRUE(clickConsumed);
        EXPECT_EQ(field, before) << "nothing acts before the visible pass";
        overlayPass();
        // Adds in double and rounds to float once. Adding 0.1f instead could differ in the last
        // bit, and this comparison is exact.
        EXPECT_EQ(field, static_cast<float>(static_cast<double>(before) + c.delta));
        overlayPass();
        EXPECT_EQ(field, static_cast<float>(static_cast<double>(before) + c.delta)) << "acted once";
        // The position x rows, one for the mesh and one for the light, also check that the box
        // moves along. They are found by name, so renaming a row silently drops the check.
        if (std::string(c.name).find("position x") != std::string::npos) {
            EXPECT_NEAR(scene->selected->box.min.x, boxBefore.min.x + c.delta, 1e-4);
            EXPECT_NEAR(scene->selected->box.max.x, boxBefore.max.x + c.delta, 1e-4);
        }
    }
    // The start-up floor's 0.5 shows as 0.4 after one step down, and back after one up.
    EXPECT_FLOAT_EQ(plane().material->reflectivity, 0.5f);
}

// With only two kinds the direction does not matter: the left arrow turns the point light into an
// area light, and the right arrow turns it back.
TEST_F(Overlay, LightKindTogglesOnEitherArrow) {
    selectLightWithGizmo();
    EXPECT_FALSE(light().isArea);
    pickAt(13, 398);
    overlayPass();
    EXPECT_TRUE(light().isArea);
    pickAt(77, 398);
    overlayPass();
    EXPECT_FALSE(light().isArea);
}

// Follows one drag from start to end: idle, grabbed without movement, moved along the axis, moved
// across it, released. The gizmo lines stay where they were put, because no preview frame runs to
// project them again.
TEST_F(Overlay, HandleDragFollowsTheMouseUntilTheLeftRelease) {
    selectLightWithGizmo();
    Light& l = light();
    const Vec3 start = l.transform.position;
    overlayPass();
    // 0.6 of 255 is 153.
    EXPECT_NEAR(redAcross(370, 600), 153, 3) << "idle handle colour 0.6";

    pickAt(370, 600);
    ASSERT_EQ(activeWidget, kHandleX);
    previousMousePosition = mousePosition;  // the press came without movement in this tick
    overlayPass();
    EXPECT_EQ(l.activeAxis, 1);
    EXPECT_EQ(l.transform.position, start);

    // The press was taken by the overlay: the button counts as up while the mouse moves.
    previousMousePosition = {370, 600};
    // The mouse moves by (70, 30) and the X line is (140, 0), so the share along it is 70 * 140 /
    // 140² = 0.5. The 30 pixels across add nothing, and a full line length is one unit.
    mousePosition = {440, 630};  // half the X line's length along it, plus some across
    overlayPass();
    EXPECT_FLOAT_EQ(l.transform.position.x, start.x + 0.5f);
    EXPECT_FLOAT_EQ(l.transform.position.y, start.y);
    // The box moved too: its lower x now equals the old position, half a unit below the new one.
    EXPECT_FLOAT_EQ(l.box.min.x, start.x);
    EXPECT_GT(redAcross(350, 600), 245) << "grabbed handle colour 1";

    previousMousePosition = mousePosition;
    // A movement of (0, -70) has no part along (140, 0), so the light must stay.
    mousePosition = {440, 560};  // straight across the X line
    overlayPass();
    EXPECT_FLOAT_EQ(l.transform.position.x, start.x + 0.5f);

    mouseButtons[0] = Released;
    previousMousePosition = {440, 560};
    // 140 pixels along the line would move the light by a whole unit if the release did not end
    // the drag first.
    mousePosition = {580, 560};
    overlayPass();
    EXPECT_EQ(l.activeAxis, 0);
    EXPECT_FLOAT_EQ(l.transform.position.x, start.x + 0.5f);
    mouseButtons[0] = Up;
    overlayPass();
    EXPECT_NEAR(redAcross(350, 600), 153, 3);
}

// A line without length has a squared length of 0, and dividing by it gives 0 / 0, a NaN that
// would stay in the position for good.
TEST_F(Overlay, AxisSeenEndOnDragsNothingAndNeverWritesNaN) {
    selectLightWithGizmo();
    Light& l = light();
    l.gizmoAxes[5] = l.gizmoAxes[4];  // Z points straight at the eye
    const Vec3 start = l.transform.position;
    l.activeAxis = 3;
    // The grab is set by hand together with the current press count, and the check after the loop
    // expects it to last through all the ticks.
    l.activeAxisPress = leftPresses;
    for (int tick = 0; tick < 4; ++tick) {
        previousMousePosition = {300, 600};
        // The first tick has no movement at all; the others move by (13, -7), (26, -14) and (39,
        // -21).
        mousePosition = {300.0f + 13 * tick, 600.0f - 7 * tick};
        overlayPass();
    }
    EXPECT_EQ(l.activeAxis, 3);
    EXPECT_EQ(l.transform.position, start);
    // Box and matrix are checked apart from the position, since they are values derived from it
    // that could hold a NaN of their own.
    EXPECT_FALSE(std::isnan(l.box.min.z) || std::isnan(l.box.max.z));
    EXPECT_FALSE(std::isnan(l.transform.matrix[14]));
}

TEST_F(Overlay, AddButtonsSelectTheNewMeshAndLeaveTheTree) {
    struct Case { const char* name; float y; const char* file; int normalSign; } cases[] = {
        {"Bunny", 15, "bunny.txt", 1}, {"Dragon", 40, "dragon.txt", -1}, {"Plane", 65, "plane.txt", 1},
    };
    SPTree* tree = scene->tree;
    int count = scene->objects->length;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetOverlayState();
        pickAt(45, c.y);
        overlayPass();
        // The rows build on each other without a fresh scene, so the count goes from 1 to 2, 3 and
        // 4.
        ASSERT_EQ(scene->objects->length, ++count);
        Mesh* added = (*scene->objects)[count - 1];
        EXPECT_EQ(scene->selected, added);
        EXPECT_EQ(added->normalSign, c.normalSign);
        // Loads the same file directly, to tell which mesh the button added.
        const Mesh reference(c.file, c.normalSign, TOLVANNE_DATA_DIR);
        EXPECT_EQ(added->triangleCount, reference.triangleCount);
        // Two meshes that both failed to load would have equal counts of 0.
        EXPECT_GT(added->triangleCount, 0);
        EXPECT_EQ(scene->tree, tree) << "adding a mesh does not rebuild the tree";
        EXPECT_LE(scene->bounds.min.x, added->box.min.x);
        EXPECT_GE(scene->bounds.max.y, added->box.max.y);
    }

    // "Light" adds a white light at (0, 5, 0) and keeps the selection.
    Mesh* selected = (*scene->objects)[count - 1];
    pickAt(45, 90);
    overlayPass();
    ASSERT_EQ(scene->lights->length, 2);
    const Light& added = *(*scene->lights)[1];
    EXPECT_EQ(added.transform.position, Vec3(0, 5, 0));
    EXPECT_EQ(added.color, Vec3(1, 1, 1));
    // Unlike the mesh buttons, "Light" leaves the selection on the plane added last.
    EXPECT_EQ(scene->selected, selected);
}

TEST_F(Overlay, RenderWithoutATreeDoesNothing) {
    delete scene->tree;
    // The null pointer is what marks a scene without a tree; the deleted address must not be left
    // for the pass or for TearDown.
    scene->tree = nullptr;
    pickAt(895 + 50, 775 + 10);
    ASSERT_EQ(activeWidget, kRender - 4) << "no tree panel before the add buttons";
    overlayPass();
    EXPECT_FALSE(scene->showingRender);
    EXPECT_EQ(consoleText.str().find("Scene is rendered"), std::string::npos);
}

// A tree shares ownership of the materials it was built with, so deleting a mesh does not free its
// material while the old tree stands. Each tree kind must let go of it on the next build. A row
// ends with the plane alone, as the next one expects.
TEST_F(Overlay, RebuildAfterADeleteReleasesTheDeletedMaterial) {
    struct Case { const char* name; float x, y; } cases[] = {
        {"Oc", 895 + 16, 730}, {"BSP", 929 + 16, 730}, {"kD", 963 + 16, 730}, {"BVH", 895 + 16, 615},
        {"BVH4", 929 + 16, 615}, {"BVH8", 963 + 16, 615},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pickAt(45, 65);  // "Plane": a second floor, selected
        overlayPass();
        ASSERT_EQ(scene->objects->length, 2);
        Mesh* added = (*scene->objects)[1];
        // A weak pointer watches the material without keeping it alive; a shared one would make
        // the expiry check below fail.
        std::weak_ptr<Material> addedMaterial = added->material;
        pickAt(c.x, c.y);  // a tree over both floors
        overlayPass();

        // deleteSelected removes whatever is selected, so this must be the added floor and not the
        // fixture's plane.
        ASSERT_EQ(scene->selected, added);
        deleteSelected(*scene);
        ASSERT_EQ(scene->objects->length, 1);
        EXPECT_FALSE(addedMaterial.expired()) << "the tree built before the delete still uses it";

        pickAt(c.x, c.y);
        overlayPass();
        EXPECT_TRUE(addedMaterial.expired()) << "nothing holds the deleted mesh's material";
        ASSERT_EQ(scene->tree->materials.size(), 1u);
        EXPECT_EQ(scene->tree->materials[0], plane().material);
        // Straight down onto the remaining floor: the rebuilt tree must answer with that floor's
        // material, not just list it.
        Ray down{Vec3(0.1f, 5, 0.1f), Vec3(0, -1, 0)};
        Vec3 point, normal;
        Material* material = nullptr;
        QueryContext context;
        ASSERT_TRUE(scene->tree->intersect(down, point, normal, material, context));
        EXPECT_EQ(material, plane().material.get());
    }
}
