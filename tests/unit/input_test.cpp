/*
 * Drives the mouse state the way a window would: button events write shared globals, a tick reads
 * them, and ageInput then turns Pressed into Held and Released into Up, copies the current
 * position into the previous one and zeroes the wheel count. Reading therefore has to come before
 * ageing. The key tests pass characters to applyKey on a small scene and check the selection, the
 * hiding flag and the camera target. The delete tests call deleteSelected directly and through its
 * key, checking the lists, the bounds and the result, which is true when a light was removed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/input.h"
#include "core/input_state.h"
#include "scene/camera.h"
#include "small_scene.h"

namespace {

// The state argument of updateButtonState. Other values, such as the 5 in the first table, must
// leave the button states alone.
constexpr int kDown = 0;
constexpr int kUp = 1;

// Puts the mouse globals at rest around each test, since they outlive it. Tests that loop over a
// table also call SetUp themselves, because the whole table runs inside one test body. leftPresses
// is not reset here, so tests compare it with a value taken beforehand.
class InputState : public ::testing::Test {
protected:
    void SetUp() override {
        for (ButtonState& b : mouseButtons) b = Up;
        mousePosition = {};
        previousMousePosition = {};
        wheelSteps = 0;
    }
    // Resets again on the way out, so that later tests using the same globals do not inherit a
    // held button or an old position.
    void TearDown() override { SetUp(); }
};

// The button and state of one updateButtonState call; the loops supply a fixed position because
// these tables do not check it.
struct Event {
    int button;
    int state;
};

// One tick: what the frame tick reads for the button, then the ageing at its end.
ButtonState tick(int button) {
    // Copied before ageInput runs, which would already have turned a Pressed into Held. The button
    // is used as an index unchecked; the table watches only 0 to 2.
    ButtonState seen = mouseButtons[button];
    ageInput();
    return seen;
}

}  // namespace

TEST_F(InputState, EachTickSeesTheLastStateWritten) {
    struct Case {
        const char* name;
        // The button whose state is read each tick; the events may concern other buttons.
        int button;
        // events[i] arrive before tick i
        std::vector<std::vector<Event>> events;
        // The state read at tick i, before ageing, so it has one entry per entry of events.
        std::vector<ButtonState> seen;
    };
    // Only the last write before a tick counts. In "release then press", tick 0 reads Pressed and
    // ages it to Held; the release then writes Released, the press overwrites it with Pressed, so
    // tick 1 reads Pressed again and tick 2 reads Held.
    const Case cases[] = {
        {"click between two ticks: Released, never Pressed", 0, {{{0, kDown}, {0, kUp}}, {}}, {Released, Up}},
        {"hold: Pressed once, then Held until the release",
         0,
         {{{0, kDown}}, {}, {}, {{0, kUp}}, {}},
         {Pressed, Held, Held, Released, Up}},
        {"release arriving in Up still reads Released", 2, {{{2, kUp}}, {}}, {Released, Up}},
        {"press while Held starts over at Pressed", 1, {{{1, kDown}}, {}, {{1, kDown}}, {}}, {Pressed, Held, Pressed, Held}},
        {"release then press between ticks: Pressed", 0, {{{0, kDown}}, {{0, kUp}, {0, kDown}}, {}}, {Pressed, Pressed, Held}},
        {"other buttons leave the right one alone", 2, {{{0, kDown}, {1, kDown}}, {{0, kUp}}}, {Up, Up}},
        {"wheel and unknown buttons change no state", 0, {{{3, kDown}, {4, kUp}, {-1, kDown}, {7, kDown}}}, {Up}},
        {"an unknown state value changes nothing", 0, {{{0, 5}}}, {Up}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Stops here on a table entry with unequal lists, since the loop indexes events by the
        // length of seen.
        ASSERT_EQ(c.events.size(), c.seen.size());
        for (size_t i = 0; i < c.seen.size(); ++i) {
            for (const Event& e : c.events[i]) updateButtonState(e.button, e.state, 10, 20);
            EXPECT_EQ(tick(c.button), c.seen[i]) << "tick " << i;
        }
    }
}

// A single ageInput must advance all the buttons, each from its own state: Pressed to Held,
// Released to Up, and Up staying Up.
TEST_F(InputState, ButtonsAgeIndependently) {
    updateButtonState(0, kDown, 0, 0);
    updateButtonState(2, kUp, 0, 0);
    ageInput();
    EXPECT_EQ(mouseButtons[0], Held);
    EXPECT_EQ(mouseButtons[1], Up);
    EXPECT_EQ(mouseButtons[2], Up);
}

TEST_F(InputState, PositionFollowsEveryButtonEventAndMovementIsPerTick) {
    updateButtonState(9, kDown, 30, 40);  // an unknown button still moves the position
    EXPECT_EQ(mousePosition.x, 30);
    EXPECT_EQ(mousePosition.y, 40);
    // The event moves only the current position; the previous one stays at the origin set by SetUp
    // until ageInput copies it.
    EXPECT_EQ(previousMousePosition.x, 0);
    ageInput();
    EXPECT_EQ(previousMousePosition.x, 30);
    EXPECT_EQ(previousMousePosition.y, 40);
    updateButtonState(0, kDown, 35, 38);
    updateButtonState(0, kUp, 50, 45);
    // The stop at (35, 38) drops out: 50 - 30 = 20 and 45 - 40 = 5. updateButtonState leaves the
    // previous position alone even on a press; moving that anchor is the work of beginPress.
    EXPECT_EQ(mousePosition.x - previousMousePosition.x, 20);  // movement since the last tick
    EXPECT_EQ(mousePosition.y - previousMousePosition.y, 5);
}

TEST_F(InputState, APressAnchorsTheMovementOfItsTickAtThePress) {
    // The pointer ends one tick at (10, 10), then jumps to (200, 150) and is pressed there
    // before the next tick: that tick sees no movement, whatever button and whether or not the
    // overlay took the press (it then never reached updateButtonState, and the position is the
    // last motion's).
    struct Case { const char* name; int button; bool updated; unsigned leftCounted; } cases[] = {
        {"left, not taken", 0, true, 1},
        {"left, taken by the overlay", 0, false, 1},
        {"middle", 1, true, 0},
        {"right", 2, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        mousePosition = {10, 10};
        ageInput();
        // The counter runs on across cases, so only its growth is compared.
        const unsigned leftBefore = leftPresses;
        mousePosition = {200, 150};  // the motion callback
        if (c.updated) updateButtonState(c.button, kDown, 200, 150);
        // Sets the previous position to the current one. Without it the tick would see the jump as
        // a drag of (190, 140). It has to work from mousePosition alone, as in the overlay case no
        // updateButtonState call precedes it.
        beginPress(c.button);
        EXPECT_EQ(mousePosition.x - previousMousePosition.x, 0);
        EXPECT_EQ(mousePosition.y - previousMousePosition.y, 0);
        EXPECT_EQ(leftPresses - leftBefore, c.leftCounted);

        // Movement after the press, within the same tick, still counts; later ticks count theirs.
        mousePosition = {204, 147};
        EXPECT_EQ(mousePosition.x - previousMousePosition.x, 4);
        EXPECT_EQ(mousePosition.y - previousMousePosition.y, -3);
        // Moves the anchor to (204, 147), so the next motion to x = 214 counts as 10 and not as 14
        // from the press.
        ageInput();
        mousePosition = {214, 147};
        EXPECT_EQ(mousePosition.x - previousMousePosition.x, 10);
    }

    // Wheel notches come as presses too, but begin no drag.
    SetUp();
    mousePosition = {10, 10};
    ageInput();
    mousePosition = {200, 150};
    const unsigned leftBefore = leftPresses;
    beginPress(3);
    beginPress(4);
    // Still the position of the last tick: a notch during a drag must not swallow the movement
    // made so far.
    EXPECT_EQ(previousMousePosition.x, 10);
    EXPECT_EQ(leftPresses, leftBefore);
}

// A press of button 3 adds one step and a press of button 4 takes one away, while releases add
// nothing, so a notch that arrives as press and release counts once. Three notches away give -3.
TEST_F(InputState, WheelNotchesCountUntilTheEndOfTheTick) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        int steps;
    } cases[] = {
        {"one notch towards the scene: button 3 pressed and released", {{3, kDown}, {3, kUp}}, 1},
        {"three notches away", {{4, kDown}, {4, kUp}, {4, kDown}, {4, kUp}, {4, kDown}, {4, kUp}}, -3},
        {"in and out cancel", {{3, kDown}, {3, kUp}, {4, kDown}, {4, kUp}}, 0},
        {"releases alone count nothing", {{3, kUp}, {4, kUp}}, 0},
        {"other buttons count nothing", {{0, kDown}, {1, kDown}, {2, kDown}, {5, kDown}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const Event& e : c.events) updateButtonState(e.button, e.state, 10, 20);
        EXPECT_EQ(wheelSteps, c.steps);
        ageInput();
        EXPECT_EQ(wheelSteps, 0);
    }
}

// ---------------------------------------------------------------- keys

class Keys : public ::testing::Test {
protected:
    // Must stay the first member: the ones below are initialised from it in order of declaration.
    SmallScene small;
    Scene& scene = *small.scene;
    Mesh* mesh = small.addTriangle(Vec3(2, 3, 4));
    Light* light = small.addLight(Vec3(-1, 6, 2));
};

TEST_F(Keys, ClearFocusAndHideActInEitherCase) {
    for (unsigned char key : {'c', 'C'}) {
        SCOPED_TRACE(std::string("key ") + char(key));
        scene.selected = mesh;
        mesh->activeAxis = 2;  // a handle held while the key comes
        EXPECT_FALSE(applyKey(scene, key));
        EXPECT_EQ(scene.selected, nullptr);
        EXPECT_EQ(mesh->activeAxis, 0) << "the drag ends with the selection";
        EXPECT_EQ(scene.objects->length, 1);  // deselecting deletes nothing
    }
    for (unsigned char key : {'h', 'H'}) {
        SCOPED_TRACE(std::string("key ") + char(key));
        scene.selected = mesh;
        applyKey(scene, key);
        EXPECT_TRUE(scene.hideMeshes);
        EXPECT_EQ(scene.selected, mesh);  // hiding keeps the selection
        // The second press toggles back, which also leaves the flag false for the other letter's
        // turn.
        applyKey(scene, key);
        EXPECT_FALSE(scene.hideMeshes);
    }
    struct Case {
        unsigned char key;
        SceneObject* selected;
        Vec3 target;
    };
    // Focus aims the camera at the selected object's position, or at the origin when nothing is
    // selected.
    const Case cases[] = {
        {'f', mesh, Vec3(2, 3, 4)},
        {'F', light, Vec3(-1, 6, 2)},
        {'f', nullptr, Vec3(0, 0, 0)},
        {'F', nullptr, Vec3(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("focus key ") + char(c.key) + (c.selected ? " with a selection" : " without"));
        // Differs from all the expected targets, so a key that did nothing would fail the check.
        scene.camera->desiredTarget = Vec3(7, 7, 7);
        scene.selected = c.selected;
        EXPECT_FALSE(applyKey(scene, c.key));
        EXPECT_EQ(scene.camera->desiredTarget, c.target);
        EXPECT_EQ(scene.selected, c.selected);
    }
}

TEST_F(Keys, OtherKeysChangeNothing) {
    scene.selected = mesh;
    scene.bounds = Box{Vec3(-9, -9, -9), Vec3(9, 9, 9)};  // stale on purpose: no key may recompute it
    scene.camera->desiredTarget = Vec3(1, 2, 3);
    // The last two are 227 and 228, the codes of 'c' and 'd' with the high bit set; they catch a
    // handler that masks the key to seven bits.
    for (int key : {int('x'), int('E'), int('q'), int('1'), int(' '), 0, 27, 127, 200, 255, 'c' + 128, 'd' + 128}) {
        SCOPED_TRACE("key code " + std::to_string(key));
        EXPECT_FALSE(applyKey(scene, static_cast<unsigned char>(key)));
        EXPECT_EQ(scene.selected, mesh);
        EXPECT_FALSE(scene.hideMeshes);
        EXPECT_EQ(scene.camera->desiredTarget, Vec3(1, 2, 3));
        EXPECT_EQ(scene.objects->length, 1);
        EXPECT_EQ(scene.lights->length, 1);
        EXPECT_EQ(scene.bounds.min, Vec3(-9, -9, -9));
    }
}

// ---------------------------------------------------------------- delete

TEST(DeleteSelected, RemovesTheSelectionAndRecomputesBounds) {
    // Unlike any bounds expected after a recomputation, so finding it unchanged shows that none
    // took place.
    const Box stale{Vec3(-50, -50, -50), Vec3(50, 50, 50)};
    struct Case {
        const char* name;
        int meshes;                 // triangles at (0,0,0), (10,0,0), (20,0,0), ...
        int lights;                 // at (0,5,0), (1,5,0), ...
        int selectMesh;             // index, or -1
        int selectLight;            // index, or -1
        // The expected return value: false for a removed mesh as well as for no selection.
        bool lightRemoved;
        std::vector<int> meshesLeft;   // original indices in order
        std::vector<int> lightsLeft;
        // True for lights as well as meshes: any deletion replaces the stale box with one around
        // the remaining meshes.
        bool boundsRecomputed;
    };
    const Case cases[] = {
        {"nothing selected: no change, not even the bounds", 2, 2, -1, -1, false, {0, 1}, {0, 1}, false},
        {"a light: meshes and bounds stay", 2, 3, -1, 1, true, {0, 1}, {0, 2}, true},
        {"the first light", 1, 2, -1, 0, true, {0}, {1}, true},
        {"the only mesh: empty list, origin bounds", 1, 1, 0, -1, false, {}, {0}, true},
        {"the first of three meshes: the rest keep their order", 3, 1, 0, -1, false, {1, 2}, {0}, true},
        {"the middle mesh", 3, 0, 1, -1, false, {0, 2}, {}, true},
        {"the last mesh shrinks the bounds", 3, 0, 2, -1, false, {0, 1}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallScene small;
        Scene& scene = *small.scene;
        std::vector<Mesh*> meshes;
        std::vector<Light*> lights;
        for (int i = 0; i < c.meshes; ++i) meshes.push_back(small.addTriangle(Vec3(10.0f * i, 0, 0)));
        for (int i = 0; i < c.lights; ++i) lights.push_back(small.addLight(Vec3(float(i), 5, 0)));
        scene.bounds = stale;
        // A mesh index wins over a light index; two -1 values leave nothing selected. The cast
        // gives the branches a common pointer type.
        scene.selected = c.selectMesh >= 0 ? static_cast<SceneObject*>(meshes[c.selectMesh])
                         : c.selectLight >= 0 ? lights[c.selectLight] : nullptr;
        SceneObject* before = scene.selected;

        EXPECT_EQ(deleteSelected(scene), c.lightRemoved);

        EXPECT_EQ(scene.selected, c.selectMesh < 0 && c.selectLight < 0 ? before : nullptr);
        ASSERT_EQ(scene.objects->length, static_cast<int>(c.meshesLeft.size()));
        // Compares identity and order by address. The entry of a deleted mesh stays in the vector
        // but is not touched, since meshesLeft names survivors only.
        for (size_t i = 0; i < c.meshesLeft.size(); ++i) EXPECT_EQ((*scene.objects)[int(i)], meshes[c.meshesLeft[i]]);
        ASSERT_EQ(scene.lights->length, static_cast<int>(c.lightsLeft.size()));
        for (size_t i = 0; i < c.lightsLeft.size(); ++i) EXPECT_EQ((*scene.lights)[int(i)], lights[c.lightsLeft[i]]);

        Box expected = stale;
        if (c.boundsRecomputed) {
            // With no meshes left the bounds fall back to a default box. Otherwise the first
            // survivor gives the minimum and the last the maximum: after deleting the middle of
            // three, the box runs from the triangle at x = 0 to the one at x = 20.
            expected = Box{};
            if (!c.meshesLeft.empty()) {
                expected = meshes[c.meshesLeft.front()]->box;
                expected.max = meshes[c.meshesLeft.back()]->box.max;  // the triangles lie along +x
            }
        }
        EXPECT_TRUE(sameBox(scene.bounds, expected))
            << "bounds " << scene.bounds.min.x << ".." << scene.bounds.max.x;
    }
}

TEST(DeleteSelected, LeavesAnObjectItDoesNotHoldAlone) {
    // A selection that is not in the lists (it never should be) is neither freed nor cleared.
    SmallScene small;
    Scene& scene = *small.scene;
    small.addTriangle(Vec3(0, 0, 0));
    // Both strays are local variables, so deleteSelected must look them up in the lists before
    // freeing: deleting them would be an invalid free.
    Mesh stray("tri.txt", 1, small.directory());
    Light strayLight(Vec3(0, 0, 0), Vec3(1, 1, 1));
    for (SceneObject* object : {static_cast<SceneObject*>(&stray), static_cast<SceneObject*>(&strayLight)}) {
        scene.selected = object;
        EXPECT_FALSE(deleteSelected(scene));
        EXPECT_EQ(scene.selected, object);
        EXPECT_EQ(scene.objects->length, 1);
    }
}

TEST(DeleteSelected, DeleteKeyReportsRemovedLightsInEitherCase) {
    for (unsigned char key : {'d', 'D'}) {
        SCOPED_TRACE(std::string("key ") + char(key));
        // A new scene for each letter, because the steps below empty both lists.
        SmallScene small;
        Scene& scene = *small.scene;
        Mesh* mesh = small.addTriangle(Vec3(0, 0, 0));
        Light* light = small.addLight(Vec3(0, 5, 0));
        scene.selected = light;
        EXPECT_TRUE(applyKey(scene, key));
        EXPECT_EQ(scene.lights->length, 0);
        scene.selected = mesh;
        EXPECT_FALSE(applyKey(scene, key));
        EXPECT_EQ(scene.objects->length, 0);
        EXPECT_FALSE(applyKey(scene, key));  // nothing selected any more
    }
}
