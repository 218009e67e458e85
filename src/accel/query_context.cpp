// The query context's lane state and batch stacks, made when first asked for.
#include "accel/query_context.h"

#include "accel/batch_lanes.h"

QueryContext::QueryContext() = default;

QueryContext::~QueryContext() = default;

LaneStacks QueryContext::laneStacks(size_t entries) {
    if (laneNode_.size() < entries) {
        laneNode_.resize(entries);
        laneEnter_.resize(entries);
        laneExit_.resize(entries);
    }
    return {laneNode_.data(), laneEnter_.data(), laneExit_.data()};
}

BatchLanes& QueryContext::batchLanes() {
    if (!lanes_) lanes_.reset(new BatchLanes);
    return *lanes_;
}
