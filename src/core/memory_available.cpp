// MemAvailable, RLIMIT_AS and the address space in use, and the out-of-memory lines.
#include "core/memory_available.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// About 2.3e18, far above real memory sizes, so an unknown amount passes the comparisons as
// plenty.
constexpr int64_t kUnknown = std::numeric_limits<int64_t>::max() / 4;

// MemAvailable in bytes, or kUnknown.
int64_t systemAvailableBytes() {
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    if (file == nullptr) return kUnknown;
    char line[256];
    int64_t bytes = kUnknown;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        long long kilobytes = 0;
        // The result is 1 only if the label matched and a number followed; other lines of the file
        // give 0 and are skipped.
        if (std::sscanf(line, "MemAvailable: %lld kB", &kilobytes) == 1) {
            bytes = int64_t(kilobytes) * 1024;
            break;
        }
    }
    std::fclose(file);
    return bytes;
}

// The address space the process uses now (the first figure of /proc/self/statm, in pages).
int64_t addressSpaceInUse() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return 0;
    long long pages = 0;
    const bool read = std::fscanf(file, "%lld", &pages) == 1;
    std::fclose(file);
    // A failed read counts as nothing used, so the whole limit then appears to be left.
    return read ? int64_t(pages) * 4096 : 0;
}

}  // namespace

int64_t availableMemoryBytes() {
    int64_t available = systemAvailableBytes();
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const int64_t cap = int64_t(limit.rlim_cur);
        const int64_t used = addressSpaceInUse();
        // Use can exceed a limit that was lowered later, hence the floor of 0. A limit of 4 GB
        // with 1 GB in use leaves 3 GB.
        const int64_t left = cap > used ? cap - used : 0;
        if (left < available) available = left;
    }
    return available;
}

std::string memorySizeText(int64_t bytes) {
    char text[32];
    const double b = double(bytes);
    // The largest unit that fits is chosen: 9,100,000,000 gives "9.1 GB" and 340,000,000 gives
    // "340 MB", while anything below 1000 is printed exactly.
    if (b >= 1e9) std::snprintf(text, sizeof text, "%.1f GB", b / 1e9);
    else if (b >= 1e6) std::snprintf(text, sizeof text, "%.0f MB", b / 1e6);
    else if (b >= 1e3) std::snprintf(text, sizeof text, "%.0f kB", b / 1e3);
    else std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
    return text;
}

std::string groupedCount(int64_t count) {
    std::string digits = std::to_string(count < 0 ? -count : count);
    // Working from the right keeps the remaining positions valid. For 10000800 the commas go in at
    // 5 and then at 2, giving 10,000,800; the next position, -1, ends the loop. Three digits or
    // fewer get no comma.
    for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(size_t(at), ",");
    return (count < 0 ? "-" : "") + digits;
}

std::string memoryShortfallText(const std::string& what, int64_t neededBytes, int64_t availableBytes) {
    // Without an estimate of its own, the line says only what is left.
    std::string text = "cannot " + what + ": " +
                       (neededBytes > 0 ? "about " + memorySizeText(neededBytes) + " needed, " : "out of memory, ");
    // The placeholder for an unknown amount must not be printed as if it were a measured size.
    if (availableBytes >= kUnknown) return text + "more than the system could give";
    return text + memorySizeText(availableBytes) + " available";
}

void requireMemory(const std::string& what, int64_t neededBytes) {
    const int64_t available = availableMemoryBytes();
    // An exact fit passes. Nothing is reserved, so the allocation that follows can still fail and
    // callers must still handle std::bad_alloc.
    if (neededBytes > available) throw MemoryShortfall(memoryShortfallText(what, neededBytes, available));
}

std::string outOfMemoryText(const std::bad_alloc& error, const std::string& what, int64_t neededBytes) {
    // A shortfall already carries the figures from the moment it was thrown; measuring again could
    // give others.
    if (const auto* shortfall = dynamic_cast<const MemoryShortfall*>(&error)) return shortfall->what();
    return memoryShortfallText(what, neededBytes, availableMemoryBytes());
}
