// The lane state of a batch query that follows its rays side by side (split_plane_batch.cpp): what each
// lane holds between the vector steps and the one-lane work on leaves and new rays. Included only
// by the tree sources and the query context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "accel/leaf_intersect.h"

constexpr int kBatchGroupLanes = 16;    // lanes of one 512-bit register
constexpr int kBatchGroups = 2;         // groups stepped side by side, so that their latencies overlap
constexpr int kBatchLaneCount = kBatchGroups * kBatchGroupLanes;

struct alignas(64) BatchLanes {
    uint32_t node[kBatchLaneCount];
    float tEnter[kBatchLaneCount], tExit[kBatchLaneCount];
    int32_t top[kBatchLaneCount];           // entries on the lane's stack in memory
    // The lane's latest pending entry, kept out of the memory stack while it is the only one
    // there or the newest: most entries are taken again soon after they are made.
    uint32_t heldNode[kBatchLaneCount];
    float heldEnter[kBatchLaneCount], heldExit[kBatchLaneCount];
    float origin[3][kBatchLaneCount], direction[3][kBatchLaneCount];
    int32_t tests[kBatchLaneCount];         // the lane's ray's test count so far
    int32_t visits[kBatchLaneCount];        // the nodes the lane's ray has entered so far
    size_t ray[kBatchLaneCount];            // the lane's ray in the batch
    uint32_t leafBlock[kBatchLaneCount];    // first stream line of the leaf the lane waits at
    LeafHit found[kBatchLaneCount];         // the hit of the lane's last leaf test
    // The lane's ray as the chunk test sees it, made at its first large leaf, as in a one-ray
    // query.
    ChunkRay chunk[kBatchLaneCount];
    bool chunkReady[kBatchLaneCount];
    uint32_t held = 0;                      // bit per lane: an entry is held

    // At the start of a batch: what the vector steps load is set to zero, so that the lanes a
    // short batch never fills hold defined values too; the rest is written before it is read.
    void clear() {
        std::memset(node, 0, sizeof node);
        std::memset(tEnter, 0, sizeof tEnter);
        std::memset(tExit, 0, sizeof tExit);
        std::memset(top, 0, sizeof top);
        std::memset(heldNode, 0, sizeof heldNode);
        std::memset(heldEnter, 0, sizeof heldEnter);
        std::memset(heldExit, 0, sizeof heldExit);
        std::memset(origin, 0, sizeof origin);
        std::memset(direction, 0, sizeof direction);
        std::memset(visits, 0, sizeof visits);
        held = 0;
    }
};
