// The row hand-out of a parallel render: an atomic row counter, a ring of row slots and a
// per-worker trace context.
//
// Sharing: a worker takes the next row with one atomic increment, traces it with its own
// context (its own counters and scratch, each on cache lines of its own) into the ring slot of
// that row, and marks the slot with the row's number. The caller waits for the slots in row
// order and hands each row on. The only lock is taken once per row, to wake a waiting caller or
// worker; nothing is locked while a row is traced. The ring holds a few rows per worker: a
// worker that runs that far ahead of the caller waits for the caller to free its slot.
#include "render/image_rows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/worker_threads.h"

namespace {

constexpr int kSlotsPerWorker = 4;
constexpr int kLeastSlots = 8;

// One worker's state, on cache lines of its own: the counters its queries bump all the time
// never share a line with another worker's.
struct alignas(64) WorkerState {
    TraceContext context;
};

// A traced row waiting for the caller.
struct alignas(64) RowSlot {
    std::atomic<int> row{-1};               // the row the samples hold, once complete
    std::vector<PixelSample> samples;
};

class RowHandout {
public:
    RowHandout(const Renderer& renderer, int workers)
        : renderer_(renderer), height_(renderer.height), slots_(size_t(std::max(kLeastSlots, kSlotsPerWorker * workers))) {
        for (RowSlot& slot : slots_) slot.samples.resize(size_t(renderer.width));
        for (int i = 0; i < workers; ++i) states_.emplace_back(new WorkerState);
    }

    // A worker's part: rows from the counter until none is left, or until the render is given
    // up because a row failed (on this worker, another or the caller).
    void work(int worker) {
        try {
            traceRows(worker);
        } catch (...) {
            abandon();
            throw;   // the pool hands it to the caller once every worker has returned
        }
    }

    // The caller's part: the rows in order as they come, until the last or until a worker gives
    // the render up (the pool then throws that worker's error).
    void collect(const RowDone& rowDone) {
        try {
            collectRows(rowDone);
        } catch (...) {
            abandon();
            throw;
        }
    }

    // The workers' counts, added to `into`.
    void addCounts(TraceContext& into) const {
        for (const std::unique_ptr<WorkerState>& state : states_) {
            const TraceContext& context = state->context;
            into.rayCounts.add(context.rayCounts);
            into.currentRayId += context.currentRayId;
        }
    }

private:
    void traceRows(int worker) {
        TraceContext& context = states_[size_t(worker)]->context;
        const int ring = int(slots_.size());
        for (;;) {
            if (abandoned_.load(std::memory_order_acquire)) return;
            const int row = next_.fetch_add(1, std::memory_order_relaxed);
            if (row >= height_) return;
            if (row >= consumed_.load(std::memory_order_acquire) + ring) {
                std::unique_lock<std::mutex> lock(mutex_);
                roomFreed_.wait(lock, [&] {
                    return abandoned_.load(std::memory_order_acquire) ||
                           row < consumed_.load(std::memory_order_acquire) + ring;
                });
                if (abandoned_.load(std::memory_order_acquire)) return;
            }
            RowSlot& slot = slots_[size_t(row % ring)];
            traceRow(renderer_, context, row, slot.samples.data());
            slot.row.store(row, std::memory_order_release);
            { std::lock_guard<std::mutex> lock(mutex_); }   // a caller checking the slot now waits
            rowTraced_.notify_one();
        }
    }

    void collectRows(const RowDone& rowDone) {
        const int ring = int(slots_.size());
        for (int row = 0; row < height_; ++row) {
            RowSlot& slot = slots_[size_t(row % ring)];
            if (slot.row.load(std::memory_order_acquire) != row) {
                std::unique_lock<std::mutex> lock(mutex_);
                rowTraced_.wait(lock, [&] {
                    return abandoned_.load(std::memory_order_acquire) ||
                           slot.row.load(std::memory_order_acquire) == row;
                });
                if (slot.row.load(std::memory_order_acquire) != row) return;   // given up
            }
            rowDone(row, slot.samples.data());
            consumed_.store(row + 1, std::memory_order_release);
            { std::lock_guard<std::mutex> lock(mutex_); }
            roomFreed_.notify_all();
        }
    }

    // A row that throws (running out of memory, say) never reaches its slot: without this the
    // caller would wait for it, and the workers ahead of it for room, for ever.
    void abandon() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            abandoned_.store(true, std::memory_order_release);
        }
        rowTraced_.notify_all();
        roomFreed_.notify_all();
    }

    const Renderer& renderer_;
    const int height_;
    std::vector<RowSlot> slots_;
    std::vector<std::unique_ptr<WorkerState>> states_;
    alignas(64) std::atomic<int> next_{0};          // the next row to hand out
    alignas(64) std::atomic<int> consumed_{0};      // rows the caller is done with
    std::atomic<bool> abandoned_{false};            // a row failed: everyone stops
    std::mutex mutex_;
    std::condition_variable rowTraced_;
    std::condition_variable roomFreed_;
};

}  // namespace

void traceImageRows(const Renderer& renderer, WorkerThreads& workers, TraceContext& into, const RowDone& rowDone) {
    if (renderer.width <= 0 || renderer.height <= 0) return;
    if (workers.running() == 0) {
        // One thread: trace a row, hand it on, the next. A context of its own, as a worker's.
        std::unique_ptr<WorkerState> state(new WorkerState);
        std::vector<PixelSample> samples(size_t(renderer.width));
        for (int row = 0; row < renderer.height; ++row) {
            traceRow(renderer, state->context, row, samples.data());
            rowDone(row, samples.data());
        }
        into.rayCounts.add(state->context.rayCounts);
        into.currentRayId += state->context.currentRayId;
        return;
    }
    RowHandout handout(renderer, workers.running());
    workers.run([&](int worker) { handout.work(worker); }, [&] { handout.collect(rowDone); });
    handout.addCounts(into);
}
