// Where a tree's nodes, their child slot arrays and their list records live: small blocks handed
// out in sequence from 2 MB slabs that belong to the tree. Included only by the tree sources.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "accel/sp_tree.h"

// Each slab counts its blocks still in use and is returned as soon as that count drops to zero.
// Blocks are never reused one by one: a tree's nodes are made together and torn down together,
// so a tree's memory comes in the order it is built (a walk over it reads in sequence), and
// allocating never reads cold memory. The few blocks a build frees early (the lists of nodes it
// splits) stay in their slab until the tree goes. Under AddressSanitizer every block is an
// ordinary allocation, so that leaks and stale pointers stay visible to it.
class NodeMemory {
public:
    NodeMemory() = default;
    ~NodeMemory();                          // every node must have been freed
    NodeMemory(const NodeMemory&) = delete;
    NodeMemory& operator=(const NodeMemory&) = delete;

    // A leaf with childCount empty child slots and a list with room for `capacity` triangles.
    TreeNode* makeNode(int childCount, int capacity);
    // A leaf without a list yet, for a builder that keeps the triangles of the nodes it is still
    // splitting elsewhere; it gives the node a list (lendTriangles) if the node stays a leaf.
    TreeNode* makeNodeWithoutList(int childCount);
    // Gives a node a list in slots lent by the tree, holding `length` entries.
    void lendTriangles(TreeNode& node, Triangle** slots, int capacity, int length);
    void releaseTriangles(TreeNode& node);  // frees the list (not the Triangle records it names)
    void releaseList(PtrList<Triangle>* list);  // the same for a list already taken off its node
    // Frees the node's subtree and its own list; the node stays, a leaf without a list. Subtrees
    // are released with an explicit work list rather than by recursion, so that a degenerate
    // chain of many thousand levels cannot exhaust the call stack.
    void destroySubtree(TreeNode& node);
    void freeNode(TreeNode* node);          // destroySubtree, then the node itself

    // Slots for a leaf's list (lendTriangles), handed out of large blocks that live as long as
    // this memory or the memory that adopts them.
    Triangle** lendSlots(int count);

    // Takes over what `other` has handed out (the nodes of a subtree built by another thread
    // in a memory of its own): its slot blocks become this memory's, and its slabs are freed
    // with their last block, whichever memory releases it. `other` is left empty.
    void adopt(NodeMemory& other);

private:
    struct Slab {
        size_t live;   // blocks handed out and not yet released
    };
    static constexpr size_t kLargestPooled = 64;
    // Also the alignment (a block finds its slab), and one huge page: filling a slab takes one
    // page fault where the system grants huge pages.
    static constexpr size_t kSlabBytes = size_t(2) << 20;
    static constexpr size_t kHeaderBytes = 16;

    void* allocate(size_t size);
    void release(void* memory, size_t size);
    void newSlab();
    void makeChildSlots(TreeNode& node);
    void releaseOwnArrays(TreeNode& node);  // child slots and list of a node without children

    Slab* current_ = nullptr;
    char* cursor_ = nullptr;
    char* end_ = nullptr;

    struct SlotBlockDeleter {
        void operator()(Triangle** block) const;
    };
    std::vector<std::unique_ptr<Triangle*[], SlotBlockDeleter>> slotBlocks_;
    Triangle** slotCursor_ = nullptr;
    size_t slotsLeft_ = 0;
};
