// The ray inspector without a window: a step told in words, the stepping commands and their
// keys, the camera put back where a render saw the scene, and a pixel of the start-up scene
// opened in every kind of tree, whose rays replayed to their ends give the counts the render
// counted for that pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "accel/scene_tree.h"
#include "accel/tree_kinds.h"
#include "app/scene.h"
#include "core/console.h"
#include "core/memory_available.h"
#include "core/window_size.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "ui/ray_inspector.h"
#include "ui/status_panel.h"
#include "start_scene.h"
#include "trace_scene.h"

namespace {

// Builds a step as a tree that divides space by planes records it: an axis, a position and which
// side is taken first. The list of children stays empty, and the fields not set here, the counts
// among them, keep their defaults.
TraversalStep planeNode(uint32_t node, int axis, float position, bool nearFirst) {
    TraversalStep step;
    step.node = node;
    step.splitAxis = axis;
    step.splitPosition = position;
    step.nearChildFirst = nearFirst;
    return step;
}

// Makes one child per entry of `met`, numbered from 1 and each with an empty box, since the step's
// wording depends on how many there are and how many were met: {true, false} reads as 2 tested, 1
// met, 1 skipped.
TraversalStep boxNode(uint32_t node, std::vector<bool> met) {
    TraversalStep step;
    step.node = node;
    for (size_t i = 0; i < met.size(); ++i) step.children.push_back({uint32_t(i + 1), Box{}, met[i], 0});
    return step;
}

// The triangle list is filled with the same index `tested` times, because only its length is told.
// An `accepted` of -1 means this leaf gave no nearer hit; `nearest` can still be finite then, as
// the distance to beat.
TraversalStep leaf(uint32_t node, size_t tested, int32_t accepted, float nearest) {
    TraversalStep step;
    step.node = node;
    step.leaf = true;
    step.triangles.assign(tested, 7);
    step.acceptedTriangle = accepted;
    step.nearestHit = nearest;
    return step;
}

// An open inspector over rays with so many steps each; step k of a ray counts k tests, k node
// visits and 2k box tests, and a ray's own counts are those of its last step.
RayInspector inspectorWith(const std::vector<int>& stepsPerRay) {
    RayInspector inspector;
    inspector.open = true;
    // These coordinates come back in the expected texts as "pixel 12, 34".
    inspector.x = 12;
    inspector.y = 34;
    for (int steps : stepsPerRay) {
        TracedRay ray;
        // The list is still empty only while the first ray is built, so that one is primary and
        // the later ones are shadow rays.
        ray.kind = inspector.rays.empty() ? TracedRay::Kind::Primary : TracedRay::Kind::Shadow;
        for (int k = 1; k <= steps; ++k) {
            TraversalStep step = boxNode(uint32_t(k), {true});
            // Counts are running totals up to and including this step, not what the step added, so
            // the figures after k steps are those of step k alone.
            step.tests = k;
            step.nodeVisits = k;
            step.boxTests = 2 * k;
            ray.recording.steps.push_back(step);
        }
        ray.tests = steps;
        ray.nodeVisits = steps;
        ray.boxTests = 2 * steps;
        // The pixel's totals play the part of what the render counted. Rays of 3 and 2 steps give
        // 3 + 2 = 5 tests and 5 node visits, told later as "(render: 5, 5)".
        inspector.pixelTests += ray.tests;
        inspector.pixelNodeVisits += ray.nodeVisits;
        inspector.rays.push_back(ray);
    }
    return inspector;
}

}  // namespace

TEST(RayInspectorText, TellsEachKindOfStepInWords) {
    struct Case {
        TraversalStep step;
        const char* text;
    };
    // Distances are told to two decimals and large indices with commas. Triangle 0 is a real hit,
    // so a missing one has to be recognised by the negative index and not by zero. Without an
    // accepted triangle, the nearest distance decides the words: a finite 2.25 gives "none nearer
    // than", infinity gives "no hit".
    const Case cases[] = {
        {planeNode(17, 0, 0.314f, true), "node 17: split at x = 0.31, near child first"},
        {planeNode(2, 2, -1.005f, false), "node 2: split at z = -1.00, far child first"},
        {planeNode(12345, 1, 3, true), "node 12,345: split at y = 3.00, near child first"},
        {boxNode(3, {true, false}), "node 3: 2 children tested, 1 met, 1 skipped"},
        {boxNode(0, {true}), "node 0: 1 child tested, 1 met, 0 skipped"},
        {boxNode(9, {false, true, true, false, false, false, false, false}),
         "node 9: 8 children tested, 2 met, 6 skipped"},
        {leaf(204, 3, 5112, 1.874f), "leaf 204: 3 triangles tested, nearest hit t = 1.87, triangle 5,112"},
        {leaf(1, 1, 0, 0.5f), "leaf 1: 1 triangle tested, nearest hit t = 0.50, triangle 0"},
        {leaf(8, 4, -1, 2.25f), "leaf 8: 4 triangles tested, none nearer than t = 2.25"},
        {leaf(1000000, 0, -1, INFINITY), "leaf 1,000,000: 0 triangles tested, no hit"},
    };
    for (const Case& c : cases) EXPECT_EQ(stepText(c.step), c.text);
}

TEST(RayInspectorText, TellsTheRayTheStepAndThePixelsCounts) {
    RayInspector inspector = inspectorWith({3, 2});
    inspector.rays[0].hit = true;
    inspector.rays[0].distance = 4.517f;
    inspector.rays[0].triangle = 1234;
    inspector.rays[1].lightReached = true;
    // A ray's outcome is told in full before any of its steps is shown, and rays count from 1 in
    // the text though `inspector.ray` starts at 0.
    EXPECT_EQ(rayText(inspector), "ray 1 of 2: primary, hit t = 4.52, triangle 1,234");
    EXPECT_EQ(stepCountsText(inspector), "step 0 of 3: 0 tests, 0 node visits, 0 box tests");
    EXPECT_EQ(pixelCountsText(inspector), "pixel 12, 34 so far: 0 tests, 0 node visits (render: 5, 5)");

    applyInspectorCommand(inspector, InspectorCommand::StepForward);
    EXPECT_EQ(stepCountsText(inspector), "step 1 of 3: 1 test, 1 node visit, 2 box tests");
    // Leaves the first ray after one of its three steps, which matters for the pixel's sum below.
    applyInspectorCommand(inspector, InspectorCommand::NextRay);
    applyInspectorCommand(inspector, InspectorCommand::RunToEnd);
    EXPECT_EQ(rayText(inspector), "ray 2 of 2: shadow, light reached");
    EXPECT_EQ(stepCountsText(inspector), "step 2 of 2: 2 tests, 2 node visits, 4 box tests");
    // Rays before the current one count whole, however few of their steps were shown: 3 from the
    // first, left at step 1, plus 2 from the second make 5.
    EXPECT_EQ(pixelCountsText(inspector), "pixel 12, 34 so far: 5 tests, 5 node visits (render: 5, 5)");

    // Turns the same shadow ray from one that reached its light into a blocked one. A level above
    // zero adds the reflection in brackets.
    inspector.rays[1].lightReached = false;
    inspector.rays[1].hit = true;
    inspector.rays[1].distance = 0.25f;
    inspector.rays[1].triangle = 9;
    inspector.rays[1].level = 1;
    EXPECT_EQ(rayText(inspector), "ray 2 of 2: shadow (reflection 1), blocked at t = 0.25, triangle 9");

    const std::vector<StatusLine> lines = inspectorStatusLines(inspector);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, rayText(inspector));
    EXPECT_EQ(lines[1].text, "node 2: 1 child tested, 1 met, 0 skipped");
    EXPECT_EQ(lines[2].text, stepCountsText(inspector));
    EXPECT_EQ(lines[3].text, pixelCountsText(inspector));
    EXPECT_EQ(lines[4].tone, StatusTone::Hint);
    // The console line puts the step's counts before the step's words, the reverse of the panel,
    // and leaves out the hint.
    EXPECT_EQ(inspectorConsoleLine(inspector),
              "Inspector: " + lines[0].text + "; " + lines[2].text + "; " + lines[1].text + "; " + lines[3].text);
    EXPECT_TRUE(inspectorStatusLines(RayInspector()).empty());
}

TEST(RayInspectorSteps, StepBackAndForthWithinTheRayAndGoFromRayToRay) {
    struct Case {
        InspectorCommand command;
        // The ray and the number of steps shown once the command has been applied; each row starts
        // from the state the row before it left.
        int ray, shown;
        // The command's return value: false when nothing moved, as for a step past the end or a
        // run to the end of a ray without steps.
        bool changed;
    };
    // Rays of 2, 0 and 3 steps, starting on the first before its first step.
    const Case cases[] = {
        {InspectorCommand::StepBack, 0, 0, false},    {InspectorCommand::StepForward, 0, 1, true},
        {InspectorCommand::StepForward, 0, 2, true},  {InspectorCommand::StepForward, 0, 2, false},
        {InspectorCommand::StepBack, 0, 1, true},     {InspectorCommand::BackToStart, 0, 0, true},
        {InspectorCommand::RunToEnd, 0, 2, true},     {InspectorCommand::NextRay, 1, 0, true},
        {InspectorCommand::StepForward, 1, 0, false}, {InspectorCommand::RunToEnd, 1, 0, false},
        {InspectorCommand::NextRay, 2, 0, true},      {InspectorCommand::RunToEnd, 2, 3, true},
        {InspectorCommand::NextRay, 0, 0, true},      {InspectorCommand::PreviousRay, 2, 0, true},
        {InspectorCommand::PreviousRay, 1, 0, true},
    };
    // The middle ray has no steps, so it can be entered and left but not stepped through. Going
    // from ray to ray wraps at both ends, from 2 to 0 and from 0 back to 2, and starts the new ray
    // at step 0, even when going backwards.
    RayInspector inspector = inspectorWith({2, 0, 3});
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("command " + std::to_string(index++));
        EXPECT_EQ(applyInspectorCommand(inspector, c.command), c.changed);
        EXPECT_EQ(inspector.ray, c.ray);
        EXPECT_EQ(inspector.shown, c.shown);
    }
    // A default inspector is closed and holds no rays, so a command has to be refused before a
    // current ray is looked up.
    RayInspector closed;
    EXPECT_FALSE(applyInspectorCommand(closed, InspectorCommand::StepForward));
}

TEST(RayInspectorSteps, KeysInEitherCaseLeavingTheSceneKeysAlone) {
    struct Case {
        char key;
        InspectorCommand command;
    };
    const Case cases[] = {
        {'n', InspectorCommand::StepForward}, {'b', InspectorCommand::StepBack},
        {'e', InspectorCommand::RunToEnd},    {'s', InspectorCommand::BackToStart},
        {'r', InspectorCommand::NextRay},     {'p', InspectorCommand::PreviousRay},
    };
    for (const Case& c : cases) {
        // Tries the lower-case letter and its capital, found by shifting within the alphabet: 'n'
        // - 'a' + 'A' is 'N'.
        for (char key : {c.key, char(c.key - 'a' + 'A')}) {
            // Starts from a definite value, so a call that returned true without setting the
            // command would fail for each key but 's'.
            InspectorCommand command = InspectorCommand::BackToStart;
            EXPECT_TRUE(inspectorCommandForKey(static_cast<unsigned char>(key), command)) << key;
            EXPECT_EQ(command, c.command) << key;
        }
    }
    InspectorCommand unused;
    // Both cases of each letter, the space bar and Escape must be turned down; the command is not
    // read after a refusal.
    for (char key : {'c', 'C', 'd', 'D', 'f', 'F', 'h', 'H', ' ', '\x1b'}) {
        EXPECT_FALSE(inspectorCommandForKey(static_cast<unsigned char>(key), unused)) << int(key);
    }
}

TEST(RayInspectorCamera, PutsTheCameraBackWhereItStood) {
    Camera camera(45, 0.01f, 100, Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 1, 0));
    // A desired target away from the current one makes the updates glide, so the pose is taken
    // while the camera is still moving.
    camera.desiredTarget = Vec3(1, 0.5f, -2);
    for (int i = 0; i < 3; ++i) camera.update();  // half-way through a glide
    camera.yaw = 75;
    camera.pitch = -10;
    camera.distance = 7;
    camera.update();
    const CameraPose pose = cameraPose(camera);
    // A copy, so the updates that follow cannot change what the restored camera is compared with.
    const Transform seen = camera.transform;

    // Turns, moves and retargets the camera, then lets it travel for five updates, so that a
    // restore that missed one of these would show in the transform.
    camera.yaw = 10;
    camera.distance = 2;
    camera.desiredTarget = Vec3(-3, 0, 0);
    for (int i = 0; i < 5; ++i) camera.update();
    restoreCameraPose(camera, pose);
    // The transform is compared only after an update, which works it out again from the restored
    // pose.
    camera.update();
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_FLOAT_EQ(camera.transform.position[axis], seen.position[axis]);
        EXPECT_FLOAT_EQ(camera.transform.axisZ[axis], seen.axisZ[axis]);
        EXPECT_FLOAT_EQ(camera.transform.axisY[axis], seen.axisY[axis]);
    }
    // A glide still pending after the restore would carry the camera on in this second update and
    // change its position.
    camera.update();  // no glide follows
    EXPECT_FLOAT_EQ(camera.transform.position.x, seen.position.x);
}

namespace {

// The start-up scene, rendered (as far as the inspector needs) at a small size.
class InspectedScene : public StartUpScene<48> {
protected:
    RayInspector inspector;

    void SetUp() override {
        StartUpScene<48>::SetUp();
        // No image is rendered here; the flag is set by hand because the inspector refuses to open
        // on a renderer without a finished render. The base set-up has to come first, since it
        // provides the scene.
        renderer().rendered = true;
    }
};

}  // namespace

TEST_F(InspectedScene, EveryKindReplaysToThePixelsCounts) {
    // x from the left, y from the top: the sky, the bunny, the mirror floor.
    const int pixels[][2] = {{0, 0}, {24, 20}, {24, 30}, {10, 40}};
    for (const TreeKindRow& row : treeKinds()) {
        SCOPED_TRACE(row.name);
        useTree(row.kind);
        for (const auto& p : pixels) {
            SCOPED_TRACE("pixel " + std::to_string(p[0]) + ", " + std::to_string(p[1]));
            // A new context for each pixel, so no counts left over from an earlier one enter the
            // sample.
            TraceContext context;
            // Mind the order: tracePixel takes row then column, so y comes first, while
            // openRayInspector takes x then y.
            const PixelSample sample = tracePixel(*scene->renderer, context, p[1], p[0]);
            ASSERT_TRUE(openRayInspector(inspector, *scene, p[0], p[1]));
            EXPECT_TRUE(inspector.open);
            // The same inspector is opened again for each pixel and tree, so these checks also
            // show that opening goes back to the first ray and its start.
            EXPECT_EQ(inspector.ray, 0);
            EXPECT_EQ(inspector.shown, 0);
            EXPECT_EQ(inspector.pixelTests, sample.tests);
            EXPECT_EQ(inspector.pixelNodeVisits, sample.nodeVisits);
            EXPECT_TRUE(inspectorMatchesTree(inspector, *scene));

            // Every ray to its end in turn: the last says the render's counts as its own.
            for (size_t ray = 0; ray < inspector.rays.size(); ++ray) {
                // Opening already stands on ray 0, so moving on is needed only from the second
                // ray.
                if (ray > 0) applyInspectorCommand(inspector, InspectorCommand::NextRay);
                // A recording holds one step per node visited, which ties the replay's length to
                // the ray's own count.
                EXPECT_EQ(inspector.stepCount(), inspector.current().nodeVisits);
                // StepForward returns false at the last step and so ends the loop; after a true
                // result there is a current step to put into words.
                while (applyInspectorCommand(inspector, InspectorCommand::StepForward)) {
                    EXPECT_FALSE(stepText(*inspector.currentStep()).empty());
                }
                EXPECT_EQ(inspector.shown, inspector.stepCount());
            }
            // With the last ray run to its end, the sum so far must equal the render's counts for
            // this pixel. The nouns follow the number: 1 takes the singular, 0 the plural.
            const std::string expected = "so far: " + groupedCount(sample.tests) + (sample.tests == 1 ? " test, " : " tests, ") +
                                         groupedCount(sample.nodeVisits) +
                                         (sample.nodeVisits == 1 ? " node visit " : " node visits ");
            EXPECT_NE(pixelCountsText(inspector).find(expected), std::string::npos) << pixelCountsText(inspector);
        }
    }
    // Another tree: the replay is over.
    useTree(TreeKind::BVH);
    // The inspector still holds the replay recorded with the last kind of the loop, whose nodes
    // belong to a tree no longer in use.
    EXPECT_FALSE(inspectorMatchesTree(inspector, *scene));
}

TEST_F(InspectedScene, OpensOnlyOnAPixelOfARender) {
    // Valid coordinates run from 0 to kSize - 1 on both axes: one step outside is refused, and the
    // far corner below is accepted.
    EXPECT_FALSE(openRayInspector(inspector, *scene, -1, 5));
    EXPECT_FALSE(openRayInspector(inspector, *scene, 5, kSize));
    EXPECT_FALSE(openRayInspector(inspector, *scene, kSize, 0));
    EXPECT_FALSE(inspector.open);
    EXPECT_TRUE(openRayInspector(inspector, *scene, kSize - 1, kSize - 1));
    scene->renderer->rendered = false;
    // The inspector is open from the call before, so this refusal must also close it and drop its
    // rays, leaving no replay of an older pixel behind.
    EXPECT_FALSE(openRayInspector(inspector, *scene, 3, 3));
    EXPECT_FALSE(inspector.open);
    EXPECT_TRUE(inspector.rays.empty());
}
