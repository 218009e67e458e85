// A pixel's traced rays and their traversal steps, written as text or JSON.
#include "bench/trace_pixel.h"

#include <cmath>
#include <cstdio>

#include "app/scene.h"
#include "render/renderer.h"

namespace {

// Turns the recorded rays of one pixel into a readable report or a JSON object. tracePixelOfScene
// fetches the rays from the renderer, and pixelTraceText and pixelTraceJson each walk that vector
// in order, writing a ray's own data and then its steps through stepText or stepJson. A ray is
// known by its position in the vector, which is what a child ray's parent number is printed
// against, so the vector must not be sorted or filtered before it is written. The writers only
// build strings and keep no state between calls.
std::string number(double value) {
    char text[32];
    // Nine significant digits are enough to read a float back exactly: 0.1f is written as
    // 0.100000001. The longest results stay well within the 32 characters.
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// A JSON number, or null for what JSON cannot write (infinity: no hit yet).
std::string jsonNumber(double value) { return std::isfinite(value) ? number(value) : "null"; }

std::string vec3Text(Vec3 v) { return "(" + number(v.x) + ", " + number(v.y) + ", " + number(v.z) + ")"; }
std::string vec3Json(Vec3 v) { return "[" + jsonNumber(v.x) + ", " + jsonNumber(v.y) + ", " + jsonNumber(v.z) + "]"; }
std::string boxJson(const Box& box) { return "[" + vec3Json(box.min) + ", " + vec3Json(box.max) + "]"; }

const char* kindName(TracedRay::Kind kind) {
    switch (kind) {
        case TracedRay::Kind::Primary: return "primary";
        case TracedRay::Kind::Shadow: return "shadow";
        case TracedRay::Kind::Mirror: return "mirror";
    }
    // Reached only by a value outside the three kinds; it gives every path a string to return.
    return "primary";
}

// Indexed by splitAxis, so 0, 1 and 2 give x, y and z. A negative axis means there is no split to
// print and must be tested for before indexing.
const char kAxisNames[] = "xyz";

// What the step did, in words.
std::string stepText(const TraversalStep& step) {
    std::string text = std::string(step.leaf ? "leaf " : "node ") + std::to_string(step.node) + " (depth " +
                       std::to_string(step.depth) + ", t " + number(step.tEnter) + " to " + number(step.tExit) + "): ";
    if (step.leaf) {
        text += std::to_string(step.triangles.size()) + (step.triangles.size() == 1 ? " triangle" : " triangles") +
                " tested";
        if (!step.triangles.empty()) {
            text += " (";
            for (size_t i = 0; i < step.triangles.size(); ++i) text += (i ? ", " : "") + std::to_string(step.triangles[i]);
            text += ")";
        }
        // Triangle 0 is a valid index, so only a negative one means that the leaf accepted
        // nothing.
        if (step.acceptedTriangle >= 0) {
            text += ", nearest hit t = " + number(step.nearestHit) + ", triangle " + std::to_string(step.acceptedTriangle);
        } else {
            text += ", none accepted";
        }
    } else {
        // Without a split axis the split clause is left out, but the children are still listed
        // below.
        if (step.splitAxis >= 0) {
            int metCount = 0;
            for (const TraversalStep::Child& child : step.children) metCount += child.met ? 1 : 0;
            // With two children met, nearChildFirst tells the order they are entered in; with one
            // met, it tells which of them it is.
            const char* order = metCount > 1 ? (step.nearChildFirst ? ", near child first" : ", far child first")
                                             : (step.nearChildFirst ? ", near child only" : ", far child only");
            // The std::string has to come first: adding the axis character to a bare literal would
            // move the pointer instead of joining text.
            text += std::string("split at ") + kAxisNames[step.splitAxis] + " = " + number(step.splitPosition) + order +
                    "; ";
        }
        // One pass fills both lists, so each keeps the order of step.children, not the order of
        // entry. With child 5 met at 1.5 and child 6 missed, the line reads "enters 5 at t = 1.5;
        // skips 6".
        std::string met, skipped;
        for (const TraversalStep::Child& child : step.children) {
            if (child.met) {
                met += (met.empty() ? "" : ", ") + std::to_string(child.node) + " at t = " + number(child.tEnter);
            } else {
                skipped += (skipped.empty() ? "" : ", ") + std::to_string(child.node);
            }
        }
        text += "enters " + (met.empty() ? std::string("none") : met);
        if (!skipped.empty()) text += "; skips " + skipped;
    }
    text += " [tests " + std::to_string(step.tests) + ", node visits " + std::to_string(step.nodeVisits) +
            ", box tests " + std::to_string(step.boxTests) + "]";
    return text;
}

// Leaves and inner nodes share the leading keys and the closing counters; between them a leaf has
// its triangles and an inner node its split and children.
std::string stepJson(const TraversalStep& step) {
    std::string json = "{\"node\": " + std::to_string(step.node) + ", \"leaf\": " + (step.leaf ? "true" : "false") +
                       ", \"depth\": " + std::to_string(step.depth) + ", \"box\": " + boxJson(step.box) +
                       ", \"t_enter\": " + jsonNumber(step.tEnter) + ", \"t_exit\": " + jsonNumber(step.tExit);
    if (!step.leaf) {
        // The three split keys are absent, not null, when there is no axis, so a reader has to
        // test for their presence.
        if (step.splitAxis >= 0) {
            json += std::string(", \"split_axis\": \"") + kAxisNames[step.splitAxis] + "\", \"split_position\": " +
                    jsonNumber(step.splitPosition) + ", \"near_child_first\": " + (step.nearChildFirst ? "true" : "false");
        }
        json += ", \"children\": [";
        for (size_t i = 0; i < step.children.size(); ++i) {
            const TraversalStep::Child& child = step.children[i];
            // A child that was not met keeps its box, but its entry distance is written as null
            // whatever tEnter holds.
            json += std::string(i ? ", " : "") + "{\"node\": " + std::to_string(child.node) + ", \"box\": " +
                    boxJson(child.box) + ", \"met\": " + (child.met ? "true" : "false") +
                    ", \"t_enter\": " + (child.met ? jsonNumber(child.tEnter) : "null") + "}";
        }
        json += "]";
    } else {
        json += ", \"triangles\": [";
        for (size_t i = 0; i < step.triangles.size(); ++i) json += (i ? ", " : "") + std::to_string(step.triangles[i]);
        json += "], \"accepted_triangle\": " +
                (step.acceptedTriangle >= 0 ? std::to_string(step.acceptedTriangle) : std::string("null"));
    }
    // Written for inner nodes too, unlike in the text; it is null while the nearest hit is still
    // infinite. The counters are running totals, so a step's own cost is the difference from the
    // step before.
    json += ", \"nearest_hit\": " + jsonNumber(step.nearestHit) + ", \"tests_so_far\": " + std::to_string(step.tests) +
            ", \"node_visits_so_far\": " + std::to_string(step.nodeVisits) +
            ", \"box_tests_so_far\": " + std::to_string(step.boxTests) + "}";
    return json;
}

}  // namespace

std::vector<TracedRay> tracePixelOfScene(Scene& scene, PixelPosition pixel) {
    // A new context for each call keeps anything left by an earlier trace out of this one.
    TraceContext context;
    // The row goes before the column, hence y before x.
    return tracePixelRays(*scene.renderer, context, pixel.y, pixel.x, true);
}

std::string pixelTraceText(const char* tree, PixelPosition pixel, const std::vector<TracedRay>& rays) {
    // The totals are summed ahead of the main loop because the heading line that shows them comes
    // first.
    int64_t tests = 0, visits = 0, boxes = 0;
    for (const TracedRay& ray : rays) {
        tests += ray.tests;
        visits += ray.nodeVisits;
        boxes += ray.boxTests;
    }
    std::string text = std::string(tree) + ", pixel " + std::to_string(pixel.x) + "," + std::to_string(pixel.y) + ": " +
                       std::to_string(rays.size()) + (rays.size() == 1 ? " ray, " : " rays, ") + std::to_string(tests) +
                       " triangle tests, " + std::to_string(visits) + " node visits, " + std::to_string(boxes) +
                       " box tests\n";
    for (size_t i = 0; i < rays.size(); ++i) {
        const TracedRay& ray = rays[i];
        text += "  ray " + std::to_string(i) + ": " + kindName(ray.kind);
        if (ray.parent >= 0) text += " from ray " + std::to_string(ray.parent);
        if (ray.kind == TracedRay::Kind::Shadow) text += " to light sample " + std::to_string(ray.light);
        text += ", origin " + vec3Text(ray.ray.origin) + ", direction " + vec3Text(ray.ray.direction) + ": ";
        // A hit may come without a triangle; it is then reported as "blocked", with no distance.
        if (ray.hit && ray.triangle >= 0) {
            text += "hit t = " + number(ray.distance) + ", triangle " + std::to_string(ray.triangle);
        } else {
            text += ray.hit ? "blocked" : "no hit";
        }
        if (ray.kind == TracedRay::Kind::Shadow) text += ray.lightReached ? ", light reached" : ", light blocked";
        text += "; " + std::to_string(ray.tests) + " triangle tests, " + std::to_string(ray.nodeVisits) +
                " node visits, " + std::to_string(ray.boxTests) + " box tests\n";
        for (size_t s = 0; s < ray.recording.steps.size(); ++s) {
            // Steps are numbered from 1, while rays count from 0 to agree with the parent numbers.
            text += "    step " + std::to_string(s + 1) + ": " + stepText(ray.recording.steps[s]) + "\n";
        }
    }
    return text;
}

// The tree name is inserted as it stands, without escaping, so it must hold no quotes or
// backslashes.
std::string pixelTraceJson(const char* tree, PixelPosition pixel, const std::vector<TracedRay>& rays) {
    std::string json = std::string("{\"tree\": \"") + tree + "\", \"pixel\": [" + std::to_string(pixel.x) + ", " +
                       std::to_string(pixel.y) + "], \"rays\": [";
    for (size_t i = 0; i < rays.size(); ++i) {
        const TracedRay& ray = rays[i];
        // The separator goes before each ray but the first, so no comma trails and an empty list
        // still gives a valid array.
        json += std::string(i ? ",\n" : "\n") + "  {\"kind\": \"" + kindName(ray.kind) + "\", \"level\": " +
                std::to_string(ray.level) + ", \"parent\": " +
                (ray.parent >= 0 ? std::to_string(ray.parent) : std::string("null")) +
                ", \"origin\": " + vec3Json(ray.ray.origin) + ", \"direction\": " + vec3Json(ray.ray.direction) +
                ", \"hit\": ";
        // "hit" takes three forms: an object with distance and triangle, the same object with both
        // null for a hit that names no triangle, and plain null for a miss.
        if (ray.hit && ray.triangle >= 0) {
            json += "{\"distance\": " + jsonNumber(ray.distance) + ", \"triangle\": " + std::to_string(ray.triangle) + "}";
        } else if (ray.hit) {
            json += "{\"distance\": null, \"triangle\": null}";
        } else {
            json += "null";
        }
        // The light keys exist only on shadow rays.
        if (ray.kind == TracedRay::Kind::Shadow) {
            json += ", \"light\": " + std::to_string(ray.light) + ", \"light_position\": " + vec3Json(ray.lightPosition) +
                    ", \"light_reached\": " + (ray.lightReached ? "true" : "false");
        }
        json += ", \"triangle_tests\": " + std::to_string(ray.tests) + ", \"node_visits\": " +
                std::to_string(ray.nodeVisits) + ", \"box_tests\": " + std::to_string(ray.boxTests) + ", \"steps\": [";
        for (size_t s = 0; s < ray.recording.steps.size(); ++s) {
            json += std::string(s ? ",\n" : "\n") + "    " + stepJson(ray.recording.steps[s]);
        }
        json += "]}";
    }
    return json + "]}";
}
