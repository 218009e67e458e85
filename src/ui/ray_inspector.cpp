// The ray inspector's state, its stepping and its texts (no OpenGL).
#include "ui/ray_inspector.h"

#include <cmath>
#include <cstdio>

#include "accel/sp_tree.h"
#include "core/memory_available.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/scene.h"

// The functions below take an inspector as a parameter and do not touch this shared one
// themselves.
RayInspector rayInspector;

const char* const kInspectorHint = "N, B: step  E, S: end, start  R, P: next, previous ray  right click: close";

CameraPose cameraPose(const Camera& camera) {
    CameraPose pose;
    pose.target = camera.target;
    pose.pitch = camera.pitch;
    pose.yaw = camera.yaw;
    pose.distance = camera.distance;
    return pose;
}

void restoreCameraPose(Camera& camera, const CameraPose& pose) {
    camera.target = pose.target;
    // Both targets get the saved value, so no difference between them is left over from before the
    // restore. The pose itself stores only the one target.
    camera.desiredTarget = pose.target;
    camera.pitch = pose.pitch;
    camera.yaw = pose.yaw;
    camera.distance = pose.distance;
}

// Traces the rays of one pixel again and records them for stepping. It closes the inspector first
// and sets open only after the trace has given rays, so every false return leaves it closed and
// empty, even if it was showing another pixel before.
bool openRayInspector(RayInspector& inspector, Scene& scene, int x, int y) {
    closeRayInspector(inspector);
    Renderer* renderer = scene.renderer;
    if (!renderer || !renderer->rendered || !scene.tree) return false;
    // The bounds are those of the rendered image, not of the window: at a width of 640, x may run
    // from 0 to 639.
    if (x < 0 || y < 0 || x >= renderer->width || y >= renderer->height) return false;

    // The row goes in before the column, the reverse of this function's own parameters.
    inspector.rays = tracePixelRays(*renderer, renderer->context, y, x, true);
    if (inspector.rays.empty()) return false;
    inspector.open = true;
    inspector.x = x;
    inspector.y = y;
    inspector.tree = scene.tree;
    inspector.treeRebuilds = scene.treeRebuilds;
    for (const TracedRay& ray : inspector.rays) {
        // The sums cover all rays of the pixel and start afresh because of the reset above.
        // pixelCountsText reaches the same figures at the end of the last ray.
        inspector.pixelTests += ray.tests;
        inspector.pixelNodeVisits += ray.nodeVisits;
    }
    return true;
}

void closeRayInspector(RayInspector& inspector) { inspector = RayInspector(); }

// The pointer alone would not do, since a rebuilt tree can land at the address of the one it
// replaced. The rebuild count tells them apart.
bool inspectorMatchesTree(const RayInspector& inspector, const Scene& scene) {
    return scene.tree == inspector.tree && scene.treeRebuilds == inspector.treeRebuilds;
}

// Returns whether the position really moved, so a command at its limit gives false. So does
// NextRay when there is a single ray and no step is shown yet.
bool applyInspectorCommand(RayInspector& inspector, InspectorCommand command) {
    if (!inspector.open || inspector.rays.empty()) return false;
    const int before = inspector.shown, rayBefore = inspector.ray;
    const int rays = int(inspector.rays.size());
    switch (command) {
    case InspectorCommand::StepForward:
        // shown is the number of steps taken, from 0 (before the first) up to and including
        // stepCount().
        if (inspector.shown < inspector.stepCount()) ++inspector.shown;
        break;
    case InspectorCommand::StepBack:
        if (inspector.shown > 0) --inspector.shown;
        break;
    case InspectorCommand::RunToEnd:
        inspector.shown = inspector.stepCount();
        break;
    case InspectorCommand::BackToStart:
        inspector.shown = 0;
        break;
    case InspectorCommand::NextRay:
        inspector.ray = (inspector.ray + 1) % rays;
        inspector.shown = 0;
        break;
    case InspectorCommand::PreviousRay:
        // Adding rays first keeps the remainder from going negative: from ray 0 of 3, (0 + 3 - 1)
        // % 3 gives 2, the last ray.
        inspector.ray = (inspector.ray + rays - 1) % rays;
        inspector.shown = 0;
        break;
    }
    return inspector.shown != before || inspector.ray != rayBefore;
}

// Upper and lower case count alike. For any other key it returns false and leaves command
// untouched.
bool inspectorCommandForKey(unsigned char key, InspectorCommand& command) {
    switch (key) {
    case 'N':
    case 'n':
        command = InspectorCommand::StepForward;
        return true;
    case 'B':
    case 'b':
        command = InspectorCommand::StepBack;
        return true;
    case 'E':
    case 'e':
        command = InspectorCommand::RunToEnd;
        return true;
    case 'S':
    case 's':
        command = InspectorCommand::BackToStart;
        return true;
    case 'R':
    case 'r':
        command = InspectorCommand::NextRay;
        return true;
    case 'P':
    case 'p':
        command = InspectorCommand::PreviousRay;
        return true;
    default:
        return false;
    }
}

namespace {

std::string fixed2(float value) {
    // The longest finite float has 39 digits before the point, so 64 bytes hold it with sign and
    // decimals.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", double(value));
    return text;
}

// Only a count of exactly 1 takes the singular; 0 reads as plural.
std::string plural(int64_t count, const char* one, const char* many) {
    return groupedCount(count) + " " + (count == 1 ? one : many);
}

const char* kindName(TracedRay::Kind kind) {
    switch (kind) {
    case TracedRay::Kind::Shadow:
        return "shadow";
    case TracedRay::Kind::Mirror:
        return "mirror";
    case TracedRay::Kind::Primary:
        break;
    }
    return "primary";
}

}  // namespace

std::string stepText(const TraversalStep& step) {
    if (step.leaf) {
        std::string text = "leaf " + groupedCount(step.node) + ": " +
                           plural(static_cast<int64_t>(step.triangles.size()), "triangle", "triangles") + " tested, ";
        // A negative acceptedTriangle means this leaf gave no new nearest hit. A finite nearestHit
        // then is one the ray already had, and an infinite one means nothing has been hit so far.
        if (step.acceptedTriangle >= 0) {
            return text + "nearest hit t = " + fixed2(step.nearestHit) + ", triangle " +
                   groupedCount(step.acceptedTriangle);
        }
        if (std::isfinite(step.nearestHit)) return text + "none nearer than t = " + fixed2(step.nearestHit);
        return text + "no hit";
    }
    std::string text = "node " + groupedCount(step.node) + ": ";
    // An axis from 0 to 2 marks a node with a splitting plane; any other value means the node is
    // described by its list of children instead.
    if (step.splitAxis >= 0 && step.splitAxis <= 2) {
        const char axis[] = {"xyz"[step.splitAxis], '\0'};
        return text + "split at " + axis + " = " + fixed2(step.splitPosition) + ", " +
               (step.nearChildFirst ? "near child first" : "far child first");
    }
    int met = 0;
    for (const TraversalStep::Child& child : step.children) met += child.met ? 1 : 0;
    const int64_t tested = static_cast<int64_t>(step.children.size());
    // Skipped is what remains: with 8 children of which 3 were met, the text ends "8 children
    // tested, 3 met, 5 skipped".
    return text + plural(tested, "child", "children") + " tested, " + groupedCount(met) + " met, " +
           groupedCount(tested - met) + " skipped";
}

std::string rayText(const RayInspector& inspector) {
    if (inspector.rays.empty()) return "";
    const TracedRay& ray = inspector.current();
    std::string text = "ray " + groupedCount(inspector.ray + 1) + " of " + groupedCount(static_cast<int64_t>(inspector.rays.size())) +
                       ": " + kindName(ray.kind);
    if (ray.level > 0) text += " (reflection " + groupedCount(ray.level) + ")";
    if (ray.kind == TracedRay::Kind::Shadow) {
        // Reaching the light is checked first. A blocked ray names its distance and triangle only
        // if a hit was recorded for it.
        if (ray.lightReached) return text + ", light reached";
        if (ray.hit) return text + ", blocked at t = " + fixed2(ray.distance) + ", triangle " + groupedCount(ray.triangle);
        return text + ", blocked";
    }
    if (ray.hit) return text + ", hit t = " + fixed2(ray.distance) + ", triangle " + groupedCount(ray.triangle);
    return text + ", no hit";
}

std::string stepCountsText(const RayInspector& inspector) {
    const TraversalStep* step = inspector.currentStep();
    int32_t tests = step ? step->tests : 0, visits = step ? step->nodeVisits : 0, boxes = step ? step->boxTests : 0;
    // Once all steps are shown, the ray's own totals replace the last step's. A ray without steps
    // is at its end at once, since 0 equals 0, and so still shows its counts.
    if (!inspector.rays.empty() && inspector.shown == inspector.stepCount()) {
        const TracedRay& ray = inspector.current();
        tests = ray.tests;
        visits = ray.nodeVisits;
        boxes = ray.boxTests;
    }
    return "step " + groupedCount(inspector.shown) + " of " + groupedCount(inspector.stepCount()) + ": " +
           plural(tests, "test", "tests") + ", " + plural(visits, "node visit", "node visits") + ", " +
           plural(boxes, "box test", "box tests");
}

// Adds the full counts of the rays before the current one to the current ray's running count. If
// earlier rays made 10 and 4 tests and the shown step stands at 1, the text says 15 tests.
std::string pixelCountsText(const RayInspector& inspector) {
    int64_t tests = 0, visits = 0;
    for (int i = 0; i < inspector.ray && i < int(inspector.rays.size()); ++i) {
        tests += inspector.rays[size_t(i)].tests;
        visits += inspector.rays[size_t(i)].nodeVisits;
    }
    if (!inspector.rays.empty() && inspector.shown == inspector.stepCount()) {
        // At the end, the query's own counts (a ray that misses the root's box has no step).
        tests += inspector.current().tests;
        visits += inspector.current().nodeVisits;
    } else if (const TraversalStep* step = inspector.currentStep()) {
        tests += step->tests;
        visits += step->nodeVisits;
    }
    return "pixel " + std::to_string(inspector.x) + ", " + std::to_string(inspector.y) + " so far: " +
           plural(tests, "test", "tests") + ", " + plural(visits, "node visit", "node visits") + " (render: " +
           groupedCount(inspector.pixelTests) + ", " + groupedCount(inspector.pixelNodeVisits) + ")";
}

std::vector<StatusLine> inspectorStatusLines(const RayInspector& inspector) {
    std::vector<StatusLine> lines;
    if (!inspector.open) return lines;
    lines.push_back({rayText(inspector), StatusTone::Figures});
    const TraversalStep* step = inspector.currentStep();
    // Without a current step there is nothing to describe, so a fixed text keeps the number of
    // lines the same while stepping.
    lines.push_back({step ? stepText(*step) : "before the first step", StatusTone::Figures});
    lines.push_back({stepCountsText(inspector), StatusTone::Figures});
    lines.push_back({pixelCountsText(inspector), StatusTone::Figures});
    lines.push_back({kInspectorHint, StatusTone::Hint});
    return lines;
}

// Joins the status panel's texts into one line, with the counts ahead of the step and without the
// key hint.
std::string inspectorConsoleLine(const RayInspector& inspector) {
    const TraversalStep* step = inspector.currentStep();
    return "Inspector: " + rayText(inspector) + "; " + stepCountsText(inspector) + "; " +
           (step ? stepText(*step) : "before the first step") + "; " + pixelCountsText(inspector);
}
