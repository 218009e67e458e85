// Tree builds with their subtrees shared out among workers: the count of a parallel builder's
// splits against the size limits, and the hand-out of the subtrees. Every kind that builds in
// parallel (the octree, the median-split tree, the kD-tree) shares its subtrees out here.
// Included only by the tree sources.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "accel/node_memory.h"
#include "accel/sp_tree.h"
#include "core/worker_threads.h"

// The splits of one parallel builder, counted against the room the size limits leave. A
// one-thread build checks every split against the tree's running totals; in parallel those
// totals depend on timing, so the splits are only counted: if all of them fit together, none of
// those checks would have failed, and the trees agree. When they do not fit, the builder gives
// up (and tells the others through `stop`), and the tree is built again on one thread, which
// stops where it always did.
class SplitBudget {
public:
    SplitBudget(int64_t nodeRoom, int64_t growthRoom, std::atomic<bool>* stop)
        : nodeRoom_(nodeRoom), growthRoom_(growthRoom), stop_(stop) {}

    // Counts a split of `removed` references into `added` with `nodes` new nodes; false (the
    // builder gives up) once the splits so far exceed the room.
    bool take(int64_t nodes, int64_t removed, int64_t added) {
        nodes_ += nodes;
        referenceChange_ += added - removed;
        referenceGrowth_ += std::max<int64_t>(0, added - removed);
        if (nodes_ > nodeRoom_ || referenceGrowth_ > growthRoom_ || stop_->load(std::memory_order_relaxed)) {
            gaveUp_ = true;
            stop_->store(true, std::memory_order_relaxed);
        }
        return !gaveUp_;
    }
    bool gaveUp() const { return gaveUp_; }
    int64_t nodes() const { return nodes_; }
    int64_t referenceChange() const { return referenceChange_; }
    // The increases alone: however the splits interleave, the references never exceed the
    // starting count plus this sum.
    int64_t referenceGrowth() const { return referenceGrowth_; }
    // The room left after this budget's splits, for the builders below it.
    SplitBudget rest() const { return SplitBudget(nodeRoom_ - nodes_, growthRoom_ - referenceGrowth_, stop_); }
    // Adds another budget's splits (a subtree's) to this one's; false when they no longer fit.
    bool add(const SplitBudget& other) {
        nodes_ += other.nodes_;
        referenceChange_ += other.referenceChange_;
        referenceGrowth_ += other.referenceGrowth_;
        gaveUp_ = gaveUp_ || other.gaveUp_ || nodes_ > nodeRoom_ || referenceGrowth_ > growthRoom_;
        return !gaveUp_;
    }

private:
    int64_t nodeRoom_, growthRoom_;
    std::atomic<bool>* stop_;
    int64_t nodes_ = 0, referenceChange_ = 0, referenceGrowth_ = 0;
    bool gaveUp_ = false;
};

// Builds each subtree on the workers, largest first (`size` gives a subtree's triangle count),
// each worker in a node memory of its own that `memory` then adopts: build(subtree, memory,
// budget) with a budget of the room `top` leaves. The subtrees' splits are added to `top`;
// false when a builder gave up or they do not fit.
template <typename Subtree, typename Size, typename Build>
bool buildSubtrees(WorkerThreads& workers, std::vector<Subtree>& subtrees, NodeMemory& memory, SplitBudget& top,
                   Size size, Build build) {
    struct alignas(64) Part {
        NodeMemory memory;
        std::vector<SplitBudget> budgets;
    };
    std::stable_sort(subtrees.begin(), subtrees.end(),
                     [&](const Subtree& a, const Subtree& b) { return size(a) > size(b); });
    std::vector<std::unique_ptr<Part>> parts;
    for (int w = 0; w < workers.width(); ++w) parts.emplace_back(new Part);
    const SplitBudget room = top.rest();
    std::atomic<size_t> next{0};
    workers.run([&](int w) {
        Part& part = *parts[size_t(w)];
        for (;;) {
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= subtrees.size()) return;
            part.budgets.push_back(room);
            build(subtrees[i], part.memory, part.budgets.back());
            if (part.budgets.back().gaveUp()) return;
        }
    });
    bool fits = true;
    for (const std::unique_ptr<Part>& part : parts) {
        memory.adopt(part->memory);
        for (const SplitBudget& budget : part->budgets) fits = top.add(budget) && fits;
    }
    return fits;
}

template <typename Work, typename Split>
bool SPTree::splitListsInParallel(int childSlots, Split split) {
    WorkerThreads* workers = options.workers;
    if (workers == nullptr || workers->width() < 2 || triangleCount < options.parallelBuildFrom) return false;
    NodeMemory& memory = nodeMemory();
    std::atomic<bool> stop{false};
    SplitBudget top(nodeBudget() - nodesBuilt(), referenceBudget() - referencesListed(), &stop);

    // The top under a root of its own, with the root's list: the tree stays as it is until the
    // attempt succeeds.
    TreeNode* start = memory.makeNode(childSlots, root->triangles->capacity);
    start->box = root->box;
    for (int i = 0; i < root->triangles->length; ++i) start->triangles->push(root->triangles->items[i]);
    // A subtree's first list lies in this memory, whose counts only this thread may change: its
    // worker takes the list off the node, and it is released here afterwards.
    std::vector<Work> subtrees;
    const int cutSize = std::max(256, triangleCount / (8 * workers->width()));
    split(Work{start}, memory, &top, cutSize, &subtrees, nullptr);
    const bool fits = !top.gaveUp() && buildSubtrees(
                                           *workers, subtrees, memory, top,
                                           [](const Work& w) { return w.node->triangles->length; },
                                           [&split](Work& w, NodeMemory& own, SplitBudget& budget) {
                                               split(w, own, &budget, 0, nullptr, &w.detachedList);
                                           });
    for (const Work& w : subtrees) memory.releaseList(w.detachedList);
    if (!fits) {
        memory.freeNode(start);
        return false;
    }
    memory.freeNode(root);
    root = start;
    setBuildTotals(nodesBuilt() + top.nodes(), referencesListed() + top.referenceChange());
    buildThreads = workers->width();
    return true;
}
