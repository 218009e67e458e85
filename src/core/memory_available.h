// How much memory the process may still take, and the one-line message of a build, load or
// render that does not fit in it. Large steps check their estimate against availableMemoryBytes()
// before they allocate; what runs out anyway (std::bad_alloc) is caught where a load, a build or a
// render starts and turned into the same kind of line.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <utility>

// The smaller of what the system can still hand out (MemAvailable in /proc/meminfo) and what the
// process's address-space limit (RLIMIT_AS) leaves above the address space it already uses.
// Where neither can be read, a very large number.
int64_t availableMemoryBytes();

// "1.2 GB", "340 MB", "12 kB": bytes for a message, in decimal units.
std::string memorySizeText(int64_t bytes);

// "cannot WHAT: about NEEDED needed, AVAILABLE available", e.g. "cannot build the kD-tree over
// 10,000,800 triangles: about 9.1 GB needed, 6.2 GB available"; without an estimate (neededBytes
// 0), "cannot WHAT: out of memory, AVAILABLE available".
std::string memoryShortfallText(const std::string& what, int64_t neededBytes, int64_t availableBytes);

// "10,000,800"
std::string groupedCount(int64_t count);

// Thrown where a step knows before allocating that it does not fit; what() is the one line.
// It is a std::bad_alloc, so every place that catches running out of memory catches it too.
class MemoryShortfall : public std::bad_alloc {
public:
    explicit MemoryShortfall(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Throws MemoryShortfall with memoryShortfallText(what, neededBytes, available) when neededBytes
// is more than availableMemoryBytes().
void requireMemory(const std::string& what, int64_t neededBytes);

// The line for a std::bad_alloc caught while doing `what` with an estimate of what it needs: a
// MemoryShortfall's own line, or memoryShortfallText with the memory available now.
std::string outOfMemoryText(const std::bad_alloc& error, const std::string& what, int64_t neededBytes);
