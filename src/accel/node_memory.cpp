// A tree's node memory: slabs of small blocks, and the nodes made and freed in them.
#include "accel/node_memory.h"

#include <cassert>
#include <cstdint>
#include <new>
#include <vector>

#include "accel/huge_pages.h"

NodeMemory::~NodeMemory() {
    // Every other slab went with its last block.
    if (current_ != nullptr) {
        assert(current_->live == 0 && "a node or list outlived its tree");
        ::operator delete(current_, std::align_val_t(kSlabBytes));
    }
}

// Rounding to 16 keeps each pooled block on a 16-byte boundary, as the slab's header is 16 bytes
// too: a request for 40 bytes takes 48, one for 64 takes 64. Larger requests go to the ordinary
// heap.
void* NodeMemory::allocate(size_t size) {
#if !defined(__SANITIZE_ADDRESS__)
    if (size <= kLargestPooled) {
        const size_t bytes = (size + 15) & ~size_t(15);
        // A block never spans two slabs: if the rest is too short it stays unused and a new slab
        // begins.
        if (current_ == nullptr || size_t(end_ - cursor_) < bytes) newSlab();
        void* memory = cursor_;
        cursor_ += bytes;
        ++current_->live;
        return memory;
    }
#endif
    return ::operator new(size);
}

// The size must be the one given to allocate, since it alone decides whether the block is looked
// up in a slab or returned to the heap.
void NodeMemory::release(void* memory, size_t size) {
    if (memory == nullptr) return;
#if !defined(__SANITIZE_ADDRESS__)
    if (size <= kLargestPooled) {
        // Slabs are aligned to their own size, so clearing the low 21 address bits finds the
        // header: 0x40212340 gives 0x40200000. This works for a slab of any NodeMemory, which
        // adopt relies on.
        Slab* slab = reinterpret_cast<Slab*>(uintptr_t(memory) & ~(uintptr_t(kSlabBytes) - 1));
        if (--slab->live != 0) return;
        if (slab == current_) {
            cursor_ = reinterpret_cast<char*>(slab) + kHeaderBytes;   // start it over
        } else {
            ::operator delete(slab, std::align_val_t(kSlabBytes));
        }
        return;
    }
#endif
    ::operator delete(memory);
}

void NodeMemory::newSlab() {
    // The slab being left is returned by its last block's release (it has one: a slab whose
    // blocks are all released starts over instead, with room for any block).
    char* memory = static_cast<char*>(::operator new(kSlabBytes, std::align_val_t(kSlabBytes)));
    // Advised before the header below makes the first write to the slab.
    adviseHugePages(memory, kSlabBytes);
    current_ = new (memory) Slab{0};
    cursor_ = memory + kHeaderBytes;
    end_ = memory + kSlabBytes;
}

TreeNode* NodeMemory::makeNode(int childCount, int capacity) {
    TreeNode* node = makeNodeWithoutList(childCount);
    node->triangles = new (allocate(sizeof(PtrList<Triangle>))) PtrList<Triangle>(capacity);
    return node;
}

TreeNode* NodeMemory::makeNodeWithoutList(int childCount) {
    TreeNode* node = new (allocate(sizeof(TreeNode))) TreeNode(childCount);
    makeChildSlots(*node);
    return node;
}

// Even a childCount of 0 gets one null slot, so children[0] can be read on any new node. One or
// two slots lie inside the node itself; eight 8-byte pointers take 64 bytes, just within the
// pooled size.
void NodeMemory::makeChildSlots(TreeNode& node) {
    const int slots = node.childCount > 0 ? node.childCount : 1;
    node.children = slots <= 2 ? node.ownSlots
                               : static_cast<TreeNode**>(allocate(sizeof(TreeNode*) * size_t(slots)));
    for (int i = 0; i < slots; ++i) node.children[i] = nullptr;
}

// Only the list record is allocated here. The slots stay owned by their block, which must outlive
// the node's use of them.
void NodeMemory::lendTriangles(TreeNode& node, Triangle** slots, int capacity, int length) {
    releaseTriangles(node);
    node.triangles = new (allocate(sizeof(PtrList<Triangle>))) PtrList<Triangle>(slots, capacity);
    node.triangles->length = length;
}

void NodeMemory::releaseTriangles(TreeNode& node) {
    releaseList(node.triangles);
    node.triangles = nullptr;
}

void NodeMemory::releaseList(PtrList<Triangle>* list) {
    if (list == nullptr) return;
    list->length = 0;
    list->~PtrList();
    release(list, sizeof(PtrList<Triangle>));
}

void NodeMemory::releaseOwnArrays(TreeNode& node) {
    if (node.children != nullptr) {
        // The node's built-in slots go with the node; only a separate array is released, with the
        // size makeChildSlots computed, so childCount must not change in between.
        if (node.children != node.ownSlots) {
            release(node.children, sizeof(TreeNode*) * size_t(node.childCount > 0 ? node.childCount : 1));
        }
        node.children = nullptr;
    }
    releaseTriangles(node);
}

void NodeMemory::destroySubtree(TreeNode& node) {
    // Slot 0 alone tells whether a node was split, so children must be filled from there.
    if (node.children != nullptr && node.children[0] != nullptr) {
        std::vector<TreeNode*> pending;
        for (int i = 0; i < node.childCount; ++i) {
            if (node.children[i] != nullptr) pending.push_back(node.children[i]);
            // From here the work list is the only holder of the child.
            node.children[i] = nullptr;
        }
        while (!pending.empty()) {
            TreeNode* below = pending.back();
            pending.pop_back();
            if (below->children != nullptr && below->children[0] != nullptr) {
                for (int i = 0; i < below->childCount; ++i) {
                    if (below->children[i] != nullptr) pending.push_back(below->children[i]);
                    below->children[i] = nullptr;
                }
            }
            // The node's arrays go only after its children have been queued, since the slots are
            // where they are found.
            releaseOwnArrays(*below);
            below->~TreeNode();
            release(below, sizeof(TreeNode));
        }
    }
    releaseOwnArrays(node);
}

void NodeMemory::freeNode(TreeNode* node) {
    if (node == nullptr) return;
    destroySubtree(*node);
    node->~TreeNode();
    release(node, sizeof(TreeNode));
}

namespace {
constexpr size_t kHugePageBytes = size_t(2) << 20;
}  // namespace

void NodeMemory::SlotBlockDeleter::operator()(Triangle** block) const {
    ::operator delete(block, std::align_val_t(kHugePageBytes));
}

Triangle** NodeMemory::lendSlots(int count) {
    const size_t wanted = size_t(count > 0 ? count : 1);
    if (wanted > slotsLeft_) {
        // Blocks of whole huge pages, aligned to them.
        constexpr size_t kBlockSlots = kHugePageBytes / sizeof(Triangle*);
        // Rounds up to whole blocks: with 8-byte pointers a block has 262144 slots, so a request
        // for 300000 gets 524288.
        const size_t size = (wanted + kBlockSlots - 1) / kBlockSlots * kBlockSlots;
        std::unique_ptr<Triangle*[], SlotBlockDeleter> block(
            static_cast<Triangle**>(::operator new(size * sizeof(Triangle*), std::align_val_t(kHugePageBytes))));
        adviseHugePages(block.get(), size * sizeof(Triangle*));
        slotBlocks_.push_back(std::move(block));
        // Slots left over in the previous block are given up, but that block stays alive for the
        // lists already in it.
        slotCursor_ = slotBlocks_.back().get();
        slotsLeft_ = size;
    }
    Triangle** slots = slotCursor_;
    slotCursor_ += wanted;
    slotsLeft_ -= wanted;
    return slots;
}

// The live counts are plain integers, so the thread that filled the other memory must be done with
// it before this call.
void NodeMemory::adopt(NodeMemory& other) {
    // The other memory's current slab becomes nobody's current one: a release that empties it
    // then frees it, as it frees every slab left behind. An empty one goes now.
    if (other.current_ != nullptr) {
        if (other.current_->live == 0) ::operator delete(other.current_, std::align_val_t(kSlabBytes));
        other.current_ = nullptr;
        other.cursor_ = other.end_ = nullptr;
    }
    // Moving the owners leaves the slot arrays where they are, so lists pointing into them stay
    // valid, and this memory goes on filling its own block.
    for (auto& block : other.slotBlocks_) slotBlocks_.push_back(std::move(block));
    other.slotBlocks_.clear();
    other.slotCursor_ = nullptr;
    other.slotsLeft_ = 0;
}
