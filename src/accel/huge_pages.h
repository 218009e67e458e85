// Advice that large, freshly allocated arrays be backed by 2 MB pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Asks for the untouched room of a large block to be backed by huge pages, so that filling it
// takes one fault per 2 MB instead of one per 4 KB. Only the whole 2 MB pages inside the block
// are advised. Only advice: where the system declines, or elsewhere than Linux, nothing changes.
inline void adviseHugePages(const void* memory, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t begin = (uintptr_t(memory) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (uintptr_t(memory) + bytes) & ~(huge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), size_t(end - begin), MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

// The same for the reserved room of a vector.
template <typename T, typename Allocator>
void adviseHugePages(const std::vector<T, Allocator>& array) {
    adviseHugePages(array.data(), array.capacity() * sizeof(T));
}
