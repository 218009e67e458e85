// The ray inspector: one pixel of a render, its rays drawn in the live preview and one ray's
// traversal of the current tree replayed step by step. What it holds and how it steps, and the
// texts the status panel and the console give, are plain functions (no OpenGL); the drawing is
// in ray_inspector_gl.cpp.
#pragma once

#include <string>
#include <vector>

#include "render/pixel_rays.h"
#include "scene/math.h"
#include "ui/status_panel.h"

struct Scene;
class Camera;
class SPTree;

// Where the orbit camera stands: enough to put it back where a render saw the scene.
struct CameraPose {
    Vec3 target;
    float pitch = 0, yaw = 0, distance = 0;
};
CameraPose cameraPose(const Camera& camera);
// Places the camera at pose for its next update, with no glide pending.
void restoreCameraPose(Camera& camera, const CameraPose& pose);

struct RayInspector {
    bool open = false;
    int x = 0, y = 0;                    // the pixel: column from the left, row from the top
    std::vector<TracedRay> rays;         // the pixel's rays as the render traced them
    int ray = 0;                         // the ray whose traversal is replayed
    int shown = 0;                       // steps of it shown: 0 (none yet) .. its step count
    const SPTree* tree = nullptr;        // the tree the steps went through
    int treeRebuilds = 0;                // the scene's count at that tree
    int32_t pixelTests = 0;              // the pixel's rays summed: what the render counted
    int32_t pixelNodeVisits = 0;

    const TracedRay& current() const { return rays[size_t(ray)]; }
    int stepCount() const { return rays.empty() ? 0 : int(current().recording.steps.size()); }
    const TraversalStep* currentStep() const {
        return shown > 0 ? &current().recording.steps[size_t(shown - 1)] : nullptr;
    }
};
extern RayInspector rayInspector;        // the window's one inspector

// Traces the pixel (x from the left, y from the top) of the scene's last render again, through
// its renderer and the scene's tree, recording each ray's steps, and opens the inspector on its
// primary ray before its first step. False (and closed) when there is no render or tree, or the
// pixel lies outside the render.
bool openRayInspector(RayInspector& inspector, Scene& scene, int x, int y);
void closeRayInspector(RayInspector& inspector);
// The replay is of the tree it was recorded in: false once the scene has another tree.
bool inspectorMatchesTree(const RayInspector& inspector, const Scene& scene);

enum class InspectorCommand { StepForward, StepBack, RunToEnd, BackToStart, NextRay, PreviousRay };
// Applies the command; true when what the inspector shows changed. Another ray starts before
// its first step; the rays wrap around.
bool applyInspectorCommand(RayInspector& inspector, InspectorCommand command);
// The inspector's keys, either case: N next step, B back a step, E to the end, S back to the
// start, R the next ray, P the previous ray. False for any other key.
bool inspectorCommandForKey(unsigned char key, InspectorCommand& command);

// The step in words: "node 17: split at x = 0.31, near child first", "node 3: 2 children tested,
// 1 met, 1 skipped", "leaf 204: 3 triangles tested, nearest hit t = 1.87, triangle 5,112".
std::string stepText(const TraversalStep& step);
// "ray 2 of 7: shadow, light reached", "ray 1 of 7: primary, hit t = 4.52, triangle 1,234".
std::string rayText(const RayInspector& inspector);
// "step 5 of 9: 12 tests, 5 node visits, 4 box tests": the ray's counts after the shown step
// (after the last, the query's own counts).
std::string stepCountsText(const RayInspector& inspector);
// "pixel 320, 200 so far: 40 tests, 20 node visits (render: 120, 60)":
// the rays before this one and this one up to its shown step, and the whole pixel. At the last
// ray's last step the two agree.
std::string pixelCountsText(const RayInspector& inspector);
// What the status panel shows while the inspector is open, top to bottom.
std::vector<StatusLine> inspectorStatusLines(const RayInspector& inspector);
// The console line the window prints when the inspector opens or what it shows changes.
std::string inspectorConsoleLine(const RayInspector& inspector);
extern const char* const kInspectorHint;

// The colours the inspector draws in (r, g, b in 0 .. 1): the rays by kind and answer, then the
// replayed steps.
inline const Vec3 kPrimaryRayColor{1, 1, 0};       // yellow, eye to hit
inline const Vec3 kMirrorRayColor{0, 1, 1};        // cyan
inline const Vec3 kLitShadowRayColor{0, 1, 0};     // green: the light is reached
inline const Vec3 kBlockedShadowRayColor{1, 0, 0}; // red: ends at the blocker
inline const Vec3 kCurrentStepColor{1, 0, 1};      // magenta: the node entered, its plane, the accepted triangle
inline const Vec3 kEarlierStepColor{0.45f, 0.45f, 0.45f};
inline const Vec3 kMetChildColor{0.3f, 0.6f, 1};   // a child the current step will enter
inline const Vec3 kSkippedChildColor{1, 0.5f, 0};  // orange: a child the ray misses
inline const Vec3 kTestedTriangleColor{1, 1, 1};
constexpr float kMissedRayLength = 20;             // a ray that hits nothing is drawn this long

// Draws the open inspector into the preview, under the camera's view (needs OpenGL): every ray
// of the pixel (the replayed one wider), the earlier steps dimmed, the current step's node, its
// plane or children, or its triangles. The tree is the one the steps went through.
void drawRayInspector(const RayInspector& inspector, const SPTree& tree);
