// A query's traversal as a list of steps, recorded by the traversal code itself while it answers
// the ray: the ray inspector replays it, tolvanne-bench --trace-pixel prints it. Recording is off
// unless a caller sets QueryContext::recording; a query then appends one step per node it enters.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "scene/math.h"

// One node a query entered, as the traversal saw it.
struct TraversalStep {
    uint32_t node = 0;             // the tree's own number of the node (its place in the tree's node order)
    bool leaf = false;
    int depth = 0;                 // the root is 0
    Box box;                       // the node's box (a split-plane tree's: the cell the traversal keeps for it)
    float tEnter = 0, tExit = 0;   // the ray's span in the box, as the traversal clipped it

    // An inner node split by a plane (kD-tree, median-split tree): the plane and the order.
    int splitAxis = -1;            // 0, 1, 2; -1 for a node without a plane (octree, BVH kinds)
    float splitPosition = 0;
    bool nearChildFirst = true;    // the child on the ray origin's side is visited first

    // The children the step tested or chose between: their boxes, whether the ray meets them
    // (a met child is entered later unless the query ends first; one not met is skipped), in
    // the order the traversal takes the met ones.
    struct Child {
        uint32_t node = 0;
        Box box;
        bool met = false;
        float tEnter = 0;          // where the ray enters it, when met
    };
    std::vector<Child> children;

    // A leaf: the triangles it tested (the tree's numbers), in order, and the one it made the
    // nearest hit (-1: none of them).
    std::vector<uint32_t> triangles;
    int32_t acceptedTriangle = -1;
    float nearestHit = INFINITY;   // the query's nearest hit after this step (INFINITY: none yet)

    // The query's counters after this step (intersectionTestCount, nodeVisitCount,
    // boxTestCount as they count from the query's start).
    int32_t tests = 0;
    int32_t nodeVisits = 0;
    int32_t boxTests = 0;
};

// The steps of one query, in the order taken.
struct TraversalRecording {
    std::vector<TraversalStep> steps;
    void clear() { steps.clear(); }
};
