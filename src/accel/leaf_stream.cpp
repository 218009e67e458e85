// The leaf stream: every triangle's lane data, and each leaf's cell, chunk groups and records.
#include "accel/leaf_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "accel/huge_pages.h"

namespace {

void setBits(float& slot, uint32_t bits) { std::memcpy(&slot, &bits, sizeof bits); }

LaneSource laneSource(const Triangle& triangle, uint32_t id) {
    LaneSource lane;
    float* f = lane.value;
    const Vec3& a = triangle.vertex[0];
    const Vec3& b = triangle.vertex[1];
    const Vec3& c = triangle.vertex[2];
    f[kLeafNx] = triangle.normal.x;
    f[kLeafNy] = triangle.normal.y;
    f[kLeafNz] = triangle.normal.z;
    f[kLeafV0x] = a.x;
    f[kLeafV0y] = a.y;
    f[kLeafV0z] = a.z;
    // Project along the dominant normal axis: the projected area is largest there, and the
    // barycentric ratios of a parallel projection are those of the triangle itself.
    const float ax = std::fabs(triangle.normal.x), ay = std::fabs(triangle.normal.y),
                az = std::fabs(triangle.normal.z);
    int dominant = 2;
    if (ax >= ay && ax >= az) dominant = 0;
    else if (ay >= az) dominant = 1;
    const int u = (dominant + 1) % 3, v = (dominant + 2) % 3;
    f[kLeafCu] = c[u];
    f[kLeafCv] = c[v];
    f[kLeafE0u] = a[u] - c[u];
    f[kLeafE0v] = a[v] - c[v];
    f[kLeafE1u] = b[u] - c[u];
    f[kLeafE1v] = b[v] - c[v];
    f[kLeafDet] = f[kLeafE0u] * f[kLeafE1v] - f[kLeafE0v] * f[kLeafE1u];
    uint32_t axes = u == 0 ? kLeafUIsX : u == 1 ? kLeafUIsY : 0u;
    f[kLeafFlatCoordinate] = 0;
    for (int axis = 0; axis < 3; ++axis) {
        if (a[axis] == b[axis] && a[axis] == c[axis]) {
            axes |= kLeafFlatX << axis;
            f[kLeafFlatCoordinate] = a[axis];
            break;
        }
    }
    setBits(f[kLeafAxes], axes);
    setBits(f[kLeafId], id);
    return lane;
}

// An unused lane of a width-4 record: its distance is NaN, which fails every test.
LaneSource unusedLane(uint32_t id) {
    LaneSource lane{};
    float* f = lane.value;
    f[kLeafNx] = f[kLeafNy] = f[kLeafNz] = std::nanf("");
    f[kLeafDet] = 1;
    setBits(f[kLeafAxes], kLeafUIsY);
    setBits(f[kLeafId], id);
    return lane;
}

// Lane i of a record of the given width starting at record, for a leaf with the given box. A
// flat triangle whose coordinate lies outside the box can have no hit accepted in this leaf:
// its lane gets a NaN normal here (its distance is NaN, which fails every test), so that the
// query need not compare that coordinate with the box each time.
void copyLane(float* record, uint32_t width, uint32_t i, const LaneSource& lane, const Box& box) {
    for (uint32_t field = 0; field < kLeafFieldCount; ++field) record[field * width + i] = lane.value[field];
    uint32_t axes;
    std::memcpy(&axes, &lane.value[kLeafAxes], sizeof axes);
    for (int a = 0; a < 3; ++a) {
        if ((axes & (kLeafFlatX << a)) == 0) continue;
        const float flat = lane.value[kLeafFlatCoordinate];
        if (!(box.min[a] <= flat && flat <= box.max[a])) {
            record[kLeafNx * width + i] = record[kLeafNy * width + i] = record[kLeafNz * width + i] = std::nanf("");
        }
    }
}

}  // namespace

void LeafStream::begin(const Triangle* triangles, int triangleCount, size_t leaves, size_t records,
                       const TreeOptions& options, bool indexedForm, bool listedOnce) {
    tailWidth[1] = options.narrowLeafRecords ? 1 : 4;
    tailWidth[2] = options.narrowLeafRecords ? 2 : 4;
    skipMissedChunks = options.skipMissedChunks;
    indexed = indexedForm;
    lanesOnDemand_ = listedOnce && !indexedForm;
    cells.clear();
    blocks.clear();
    lanes.clear();
    refs.clear();
    cells.reserve(leaves);
    if (indexed) {
        // Every triangle's line, made once; the zero line fills the lanes of a record that no
        // triangle takes (a zero normal gives the distance NaN, which fails every test).
        lanes.reserve(size_t(triangleCount) + 1);
        adviseHugePages(lanes);
        for (int i = 0; i < triangleCount; ++i) {
            const LaneSource lane = laneSource(triangles[i], uint32_t(i));
            LeafBlock& line = lanes.emplace_back();
            std::memcpy(line.word, lane.value, sizeof line.word);
        }
        std::memset(lanes.emplace_back().word, 0, sizeof(LeafBlock));
        refs.reserve(records * 4);
        adviseHugePages(refs);
        return;
    }
    blocks.reserve(records * 4);   // four lines to a four-triangle record
    adviseHugePages(blocks);
    unusedLane_ = unusedLane(uint32_t(triangleCount));
    laneSources_.clear();
    if (lanesOnDemand_) return;
    // Appended rather than resized and overwritten: the vector's memory is written once.
    laneSources_.reserve(size_t(triangleCount));
    for (int i = 0; i < triangleCount; ++i) laneSources_.push_back(laneSource(triangles[i], uint32_t(i)));
}

void LeafStream::finish() {
    std::vector<LaneSource>().swap(laneSources_);
    if (!indexed) return;
    // The lines in the order the leaves first list their triangles, and the leaves' entries
    // renumbered to match: neighbouring leaves then read neighbouring lines, rather than lines
    // spread over the whole array in the order the meshes gave the triangles. A line keeps its
    // triangle's own number (kLeafId) for the answer. Triangles no leaf lists need no line.
    constexpr uint32_t kUnplaced = ~0u;
    std::vector<uint32_t> place(lanes.size() - 1, kUnplaced);
    std::vector<LeafBlock> ordered;
    ordered.reserve(lanes.size());
    adviseHugePages(ordered);
    for (LeafCell& cell : cells) {
        uint32_t* ids = cell.count == 1 ? &cell.firstBlock : refs.data() + cell.firstBlock + leafChunkGroupWords(cell.count);
        for (uint32_t i = 0; i < cell.count; ++i) {
            uint32_t& at = place[ids[i]];
            if (at == kUnplaced) {
                at = uint32_t(ordered.size());
                ordered.push_back(lanes[ids[i]]);
            }
            ids[i] = at;
        }
    }
    ordered.push_back(lanes.back());   // the zero line, last
    ordered.shrink_to_fit();
    lanes.swap(ordered);
    std::vector<uint32_t>().swap(idScratch_);
}

int64_t LeafStream::bytes() const {
    return int64_t(cells.size() * sizeof(AlignedLeafCell) + blocks.size() * sizeof(LeafBlock) +
                   lanes.size() * sizeof(LeafBlock) + refs.size() * sizeof(uint32_t));
}

template <typename TriangleAt>
void LeafStream::chunkGroups(uint32_t count, const Box& box, TriangleAt triangleAt,
                             std::vector<LeafChunkGroup>& out) const {
    // Every point involved lies in the cell's box (hit points must, to be accepted), so the
    // box's largest coordinate bounds the size of the rounding errors.
    float extent = 0;
    for (int a = 0; a < 3; ++a) extent = std::max(extent, std::max(std::fabs(box.min[a]), std::fabs(box.max[a])));
    const float epsilon = 1.0f / 8388608.0f;  // 2^-23
    const uint32_t chunkCount = (count + kLeafTrianglesPerChunk - 1) / kLeafTrianglesPerChunk;
    for (uint32_t first = 0; first < chunkCount; first += 4) {
        LeafChunkGroup group{};
        for (uint32_t c = first; c < std::min(chunkCount, first + 4); ++c) {
            Vec3 low(INFINITY, INFINITY, INFINITY), high(-INFINITY, -INFINITY, -INFINITY);
            float margin = 0;
            const uint32_t end = std::min(count, (c + 1) * kLeafTrianglesPerChunk);
            for (uint32_t i = c * kLeafTrianglesPerChunk; i < end; ++i) {
                const Triangle& triangle = triangleAt(i);
                float longest = 0, shortest = INFINITY;
                for (int k = 0; k < 3; ++k) {
                    const Vec3& v = triangle.vertex[k];
                    for (int a = 0; a < 3; ++a) {
                        low[a] = std::min(low[a], v[a]);
                        high[a] = std::max(high[a], v[a]);
                    }
                    const float edge = length(triangle.vertex[(k + 1) % 3] - v);
                    longest = std::max(longest, edge);
                    shortest = std::min(shortest, edge);
                }
                // An accepted point lies within a few units of rounding, relative to the
                // coordinates involved, of its triangle; beyond the short edge of a sliver by up
                // to the edge ratio times that. Generously: 64 of them.
                const float bound = 64 * epsilon * (3 * extent + longest) * (1 + longest / shortest);
                margin = std::max(margin, std::isfinite(bound) ? bound : INFINITY);
            }
            const uint32_t lane = c % 4;
            group.minX[lane] = low.x - margin;
            group.minY[lane] = low.y - margin;
            group.minZ[lane] = low.z - margin;
            group.maxX[lane] = high.x + margin;
            group.maxY[lane] = high.y + margin;
            group.maxZ[lane] = high.z + margin;
        }
        out.push_back(group);
    }
}

void LeafStream::addChunks(const TreeNode& leaf, const LeafCell& cell) {
    std::vector<LeafChunkGroup> groups;
    chunkGroups(cell.count, cell.box, [&](uint32_t i) -> const Triangle& { return *leaf.triangles->items[i]; },
                groups);
    for (const LeafChunkGroup& group : groups) {
        const size_t at = blocks.size();
        blocks.resize(at + kLinesPerChunkGroup);
        std::memset(blocks[at].word, 0, kLinesPerChunkGroup * sizeof(LeafBlock));
        std::memcpy(blocks[at].word, &group, sizeof group);
    }
}

uint32_t LeafStream::addIndexedCell(const uint32_t* ids, uint32_t count, const Triangle* triangles,
                                    const Box& cellBox) {
    static_assert(sizeof(LeafChunkGroup) <= kChunkGroupWords * sizeof(uint32_t), "a chunk group fits its words");
    LeafCell cell;
    cell.box = cellBox;
    cell.count = count;
    if (count > kLeafTrianglesPerChunk) {
        // On a 16-byte boundary of the array (whose memory starts on one), as the group test
        // loads its lanes.
        refs.resize((refs.size() + 3) & ~size_t(3));
        std::vector<LeafChunkGroup> groups;
        chunkGroups(count, cellBox, [&](uint32_t i) -> const Triangle& { return triangles[ids[i]]; }, groups);
        cell.firstBlock = uint32_t(refs.size());
        for (const LeafChunkGroup& group : groups) {
            const size_t at = refs.size();
            refs.resize(at + kChunkGroupWords, 0);
            std::memcpy(refs.data() + at, &group, sizeof group);
        }
    } else if (count == 1) {
        // A leaf of one triangle names its line in the cell itself.
        cell.firstBlock = ids[0];
        cells.push_back(AlignedLeafCell{cell});
        return uint32_t(cells.size() - 1);
    } else {
        cell.firstBlock = uint32_t(refs.size());
    }
    refs.insert(refs.end(), ids, ids + count);
    cells.push_back(AlignedLeafCell{cell});
    return uint32_t(cells.size() - 1);
}

uint32_t LeafStream::addCell(const TreeNode& leaf, const Triangle* triangles) {
    return addCell(leaf, triangles, leaf.box);
}

uint32_t LeafStream::addCell(const TreeNode& leaf, const Triangle* triangles, const Box& cellBox) {
    if (indexed) {
        // (Callers mark a leaf without triangles themselves; it gets no cell here.)
        const uint32_t count = leaf.triangles != nullptr ? uint32_t(leaf.triangles->length) : 0;
        idScratch_.resize(count);
        for (uint32_t i = 0; i < count; ++i) idScratch_[i] = uint32_t(leaf.triangles->items[i] - triangles);
        return addIndexedCell(idScratch_.data(), count, triangles, cellBox);
    }
    static_assert(sizeof(LeafChunkGroup) <= kLinesPerChunkGroup * sizeof(LeafBlock), "a chunk group fits its lines");
    LeafCell cell;
    cell.box = cellBox;
    cell.firstBlock = uint32_t(blocks.size());
    cell.count = leaf.triangles != nullptr ? uint32_t(leaf.triangles->length) : 0;
    if (cell.count > kLeafTrianglesPerChunk) addChunks(leaf, cell);
    Triangle* const* items = cell.count > 0 ? leaf.triangles->items : nullptr;
    // Whole records of four, then the rest in one record of width 1, 2 or 4.
    const uint32_t rest = cell.count % 4;
    const uint32_t width = tailWidth[rest];
    const size_t at = blocks.size();
    blocks.resize(at + (cell.count - rest) + width);  // width W: W lines
    float* out = blocks[at].word;
    LaneSource made;
    auto sourceOf = [&](const Triangle* triangle) -> const LaneSource& {
        const uint32_t id = uint32_t(triangle - triangles);
        if (!lanesOnDemand_) return laneSources_[id];
        made = laneSource(*triangle, id);
        return made;
    };
    uint32_t i = 0;
    for (; i + 4 <= cell.count; i += 4, out += 4 * kLeafFieldCount) {
        for (uint32_t k = 0; k < 4; ++k) copyLane(out, 4, k, sourceOf(items[i + k]), cellBox);
    }
    for (uint32_t k = 0; k < width; ++k) {
        copyLane(out, width, k, i + k < cell.count ? sourceOf(items[i + k]) : unusedLane_, cellBox);
    }
    cells.push_back(AlignedLeafCell{cell});
    return uint32_t(cells.size() - 1);
}

