// The state of one caller's tree queries: the query counters and the scratch a traversal works
// in. A tree only reads its own data while it answers, so any number of queries may run on one
// tree at once, each with a context of its own; one context serves one query at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct BatchLanes;
struct TraversalRecording;

// A far child waiting in a two-child tree's traversal.
struct PendingChild {
    uint32_t node;
    float tEnter, tExit;
};

// A box waiting in a bounding volume hierarchy's traversal, entered at tEnter.
struct PendingBox {
    uint32_t node;
    float tEnter;
};

// The batch query's stacks, one column per lane: entry k of lane j at k * lanes + j.
struct LaneStacks {
    uint32_t* node;
    float* tEnter;
    float* tExit;
};

class QueryContext {
public:
    // The nearest hit of the last query through this context that hit: its distance along the
    // ray (in multiples of the direction) and the tree's number of its triangle (the gathering
    // order: the meshes' triangles in list order). Set by one-ray queries on a hit only: a miss
    // leaves them as they were, so a caller that must tell sets hitTriangle to -1 first.
    float hitDistance = 0;
    int32_t hitTriangle = -1;
    // One increment per intersect query made through this context (a batch adds one per ray).
    // 64 bits, so that it never wraps in practice (a soft-shadow render makes tens of millions
    // of queries).
    int64_t currentRayId = 0;
    // Every leaf a traversal reaches adds its triangle count; the caller reads and resets it.
    int32_t intersectionTestCount = 0;
    // Nodes a traversal enters, inner nodes and leaves alike; the caller reads and resets it.
    int32_t nodeVisitCount = 0;
    // Ray/box tests, one for each box a ray is tested against; the caller reads and resets it.
    int32_t boxTestCount = 0;
    // When set, a one-ray query appends a step for each node it enters (traversal_record.h);
    // null (the default) records nothing.
    TraversalRecording* recording = nullptr;

    QueryContext();
    ~QueryContext();
    QueryContext(const QueryContext&) = delete;
    QueryContext& operator=(const QueryContext&) = delete;

    // Traversal stacks of at least `entries` entries. They grow to the deepest tree queried and
    // stay: a query allocates only when it meets a tree deeper than every one before.
    PendingChild* pendingChildren(size_t entries) {
        if (pending_.size() < entries) pending_.resize(entries);
        return pending_.data();
    }
    PendingBox* pendingBoxes(size_t entries) {
        if (boxes_.size() < entries) boxes_.resize(entries);
        return boxes_.data();
    }
    uint32_t* childStack(size_t entries) {
        if (children_.size() < entries) children_.resize(entries);
        return children_.data();
    }
    LaneStacks laneStacks(size_t entries);
    // The batch query's lane state, made at the first batch that follows rays in lanes.
    BatchLanes& batchLanes();

private:
    std::vector<PendingChild> pending_;
    std::vector<PendingBox> boxes_;
    std::vector<uint32_t> children_;
    std::vector<uint32_t> laneNode_;
    std::vector<float> laneEnter_, laneExit_;
    std::unique_ptr<BatchLanes> lanes_;
};
