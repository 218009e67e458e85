// Drawing the ray inspector in the preview: the pixel's rays and the replayed steps.
#include <GL/gl.h>

#include "accel/sp_tree.h"
#include "scene/gizmo.h"
#include "ui/ray_inspector.h"

namespace {

// Draws over the finished preview frame in scene coordinates. drawRayInspector sets the GL state,
// has the helpers draw the replayed steps from the recording, then draws one line per ray with
// rayEnd and rayColor. The helpers keep nothing between calls, but the colour they set stays
// current.
constexpr float kReplayedRayWidth = 3;
constexpr float kOtherRayWidth = 1.5f;
constexpr float kCurrentBoxWidth = 2;
constexpr float kPlaneFillAlpha = 0.25f;

void color(Vec3 c, float alpha = 1) { glColor4f(c.x, c.y, c.z, alpha); }

Vec3 rayEnd(const TracedRay& traced) {
    const Ray& ray = traced.ray;
    // A shadow ray ends at its light, or at the blocker where its query named one.
    if (traced.kind == TracedRay::Kind::Shadow && (traced.lightReached || traced.triangle < 0)) {
        return traced.lightPosition;
    }
    // The length counts in multiples of the direction vector: a hit at 4.52 ends at origin + 4.52
    // * direction, a miss at 20 times it.
    const float length = traced.hit ? traced.distance : kMissedRayLength;
    return ray.origin + ray.direction * length;
}

Vec3 rayColor(const TracedRay& traced) {
    switch (traced.kind) {
    case TracedRay::Kind::Shadow:
        return traced.lightReached ? kLitShadowRayColor : kBlockedShadowRayColor;
    case TracedRay::Kind::Mirror:
        return kMirrorRayColor;
    case TracedRay::Kind::Primary:
        break;
    }
    return kPrimaryRayColor;
}

void boxOutline(Vec3 c, const Box& box, float width) {
    drawBox(c, box, 1);  // sets a width of 1 and switches lighting off
    if (width != 1) {
        glLineWidth(width);
        drawBox(c, box, 1);
        glLineWidth(1);
    }
}

// The split plane of an inner node across its box: filled faintly, outlined.
void splitPlane(const TraversalStep& step) {
    // b and c are the two axes lying in the plane: axis 1 gives b = 2, c = 0. The axis must be 0
    // to 2, which the caller checks.
    const int a = step.splitAxis, b = (a + 1) % 3, c = (a + 2) % 3;
    Vec3 corner[4];
    // The corners go round the rectangle: (min, min), (max, min), (max, max), (min, max) in b and
    // c. Any order that jumps across would make the quad and the outline cross themselves.
    for (int i = 0; i < 4; ++i) {
        corner[i][a] = step.splitPosition;
        corner[i][b] = (i == 1 || i == 2) ? step.box.max[b] : step.box.min[b];
        corner[i][c] = (i >= 2) ? step.box.max[c] : step.box.min[c];
    }
    color(kCurrentStepColor, kPlaneFillAlpha);
    glBegin(GL_QUADS);
    for (const Vec3& v : corner) glVertex3f(v.x, v.y, v.z);
    glEnd();
    color(kCurrentStepColor);
    glLineWidth(kCurrentBoxWidth);
    glBegin(GL_LINE_LOOP);
    for (const Vec3& v : corner) glVertex3f(v.x, v.y, v.z);
    glEnd();
    glLineWidth(1);
}

void leafTriangles(const TraversalStep& step, const SPTree& tree) {
    for (uint32_t id : step.triangles) {
        // Tested before the id is used as an index into allTriangles.
        if (id >= uint32_t(tree.triangleCount)) continue;
        const Triangle& t = *tree.allTriangles[id];
        // Compared in 64 bits so that a negative acceptedTriangle matches no id; as 32 unsigned
        // bits, -1 would equal 4294967295.
        const bool accepted = int64_t(id) == int64_t(step.acceptedTriangle);
        color(accepted ? kCurrentStepColor : kTestedTriangleColor);
        glBegin(accepted ? GL_TRIANGLES : GL_LINE_LOOP);
        for (const Vec3& v : t.vertex) glVertex3f(v.x, v.y, v.z);
        glEnd();
    }
}

}  // namespace

void drawRayInspector(const RayInspector& inspector, const SPTree& tree) {
    if (!inspector.open) return;
    // Over everything the preview drew, seen through the meshes.
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // The steps first, so that the rays stay on top.
    if (!inspector.rays.empty()) {
        const std::vector<TraversalStep>& steps = inspector.current().recording.steps;
        // The step at shown - 1 is the current one and is left out here: with shown = 5 this dims
        // steps 0 to 3. With 0 or 1 it draws nothing.
        for (int i = 0; i + 1 < inspector.shown && i < int(steps.size()); ++i) {
            boxOutline(kEarlierStepColor, steps[size_t(i)].box, 1);
        }
        if (const TraversalStep* step = inspector.currentStep()) {
            if (step->leaf) {
                glLineWidth(1);
                leafTriangles(*step, tree);
            } else {
                for (const TraversalStep::Child& child : step->children) {
                    boxOutline(child.met ? kMetChildColor : kSkippedChildColor, child.box, 1);
                }
                if (step->splitAxis >= 0 && step->splitAxis <= 2) splitPlane(*step);
            }
            // Drawn after the children, because with the depth test off the later outline covers
            // edges they share.
            boxOutline(kCurrentStepColor, step->box, kCurrentBoxWidth);
        }
    }

    for (size_t i = 0; i < inspector.rays.size(); ++i) {
        const TracedRay& traced = inspector.rays[i];
        const Vec3 from = traced.ray.origin, to = rayEnd(traced);
        // Set before glBegin, since GL does not accept a width change between glBegin and glEnd.
        glLineWidth(int(i) == inspector.ray ? kReplayedRayWidth : kOtherRayWidth);
        color(rayColor(traced));
        glBegin(GL_LINES);
        glVertex3f(from.x, from.y, from.z);
        glVertex3f(to.x, to.y, to.z);
        glEnd();
    }
    glLineWidth(1);
    // These are fixed values, not the ones found on entry: the caller gets blending off, depth
    // test and lighting on. The fill mode and blend function stay as set above.
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
}
