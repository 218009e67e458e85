// The leaf stream: the form in which the queries of every tree kind read a leaf's triangles,
// made from the Triangle records after the build. Included only by the tree sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "accel/sp_tree.h"

// A leaf's triangles are tested up to four at a time from records laid out in list order
// (structure of arrays) in one stream of 64-byte lines, so a leaf reads one contiguous run and
// no record of its own elsewhere.
//
// A record of width W (1, 2 or 4 triangles) holds the sixteen LeafField values, each as W
// consecutive lanes: W 64-byte lines, one line per field group of four lanes. A leaf of n
// triangles has n / 4 records of width 4, then for the n % 4 left over one record of width 1, 2
// or 4 (three triangles and an unused lane). Small leaves, the common case, thus read one or two
// lines instead of four; every triangle's lane holds the same values in any width, and a lane
// is tested by the same operations, so the width changes no result.
//
// The plane: unit normal and first corner, so that the distance is computed exactly as
// -(N.(o - V0)) / (N.d). The barycentric data: corners projected onto the plane of the normal's
// dominant axis, where barycentric ratios equal those in the triangle's own plane.
// The fields come in groups of four (a quarter of a line of a record of width 4, or of a
// triangle's own line): first the ones the distance and cell tests read, then the ones only a
// triangle that passes them needs, so that most tests read two groups.
enum LeafField : uint32_t {
    kLeafNx, kLeafNy, kLeafNz,
    kLeafV0x, kLeafV0y, kLeafV0z,
    // A triangle lying in a coordinate plane (all corners share that coordinate) is hit exactly
    // on it: the cell test uses this coordinate instead of the rounded o + t * d. Otherwise a
    // floor on the scene box's bottom face, or a flat mesh on a split plane, would lose about
    // half of its hits to rounding, no cell accepting them.
    kLeafFlatCoordinate,
    kLeafAxes,                              // bits (uint32): LeafAxisBits
    kLeafCu, kLeafCv,                       // vertex[2] on the projection axes u, v
    kLeafE0u, kLeafE0v,                     // vertex[0] - vertex[2], projected
    kLeafE1u, kLeafE1v,                     // vertex[1] - vertex[2], projected
    kLeafDet,                               // e0 x e1 (twice the projected signed area)
    kLeafId,                                // triangle index (uint32); unused lanes never hit
    kLeafFieldCount
};
static_assert(kLeafAxes < 8 && kLeafFlatCoordinate < 8 && kLeafCu == 8, "the tests' fields are the first two groups");
// The projection axes are u and v = (u + 1) % 3 (u follows the dominant axis), so u alone
// names both; a lane with no bit among the first two has u = z. The flat bits name the
// coordinate plane a flat triangle lies in (none: not flat).
enum LeafAxisBits : uint32_t {
    kLeafUIsX = 1u, kLeafUIsY = 2u,
    kLeafFlatX = 4u, kLeafFlatY = 8u, kLeafFlatZ = 16u
};

// One 64-byte line of the leaf stream; records and chunk groups are whole lines, so each one
// starts on a line of its own.
struct alignas(64) LeafBlock {
    float word[16];                         // floats, or uint32 bit patterns (axes, id)
    LeafBlock() {}                          // left unset: every line is written once made
};
static_assert(sizeof(LeafBlock) == 64, "a leaf stream line is one cache line");

// One triangle's lane of a leaf record, computed once per triangle while the records are made
// and copied into every record that lists it.
struct LaneSource {
    float value[kLeafFieldCount];           // by LeafField; axes and id as bit patterns
};

// A leaf as the queries read it: its box and where its lines start in the stream.
struct LeafCell {
    Box box;
    uint32_t firstBlock = 0;                // index of the leaf's first line in the stream
    uint32_t count = 0;                     // the leaf's list length
};
// A leaf cell as the cell array holds it: on a 32-byte boundary, so that no cell straddles two
// cache lines (the array's memory would otherwise start 16 bytes into a line).
struct alignas(32) AlignedLeafCell : LeafCell {};
static_assert(sizeof(AlignedLeafCell) == 32, "two leaf cells to a cache line");

// A chunk is four consecutive width-4 records of a large leaf (a floor's leaf lists a few
// hundred triangles), with a box that no accepted hit point of its triangles can lie outside:
// their bounding box widened by a bound on the rounding of the hit point and of the barycentric
// test. A ray whose line misses that box cannot have any of them accepted, so the chunk is
// passed over; the answer and the test count are the same.
// A group holds four chunks' boxes side by side, so that one ray tests them together. A leaf of
// more than kLeafTrianglesPerChunk triangles starts with its groups (two lines each: minX, minY,
// minZ, maxX, maxY, maxZ, four lanes each, then padding), its records follow.
struct alignas(16) LeafChunkGroup {
    float minX[4], minY[4], minZ[4];
    float maxX[4], maxY[4], maxZ[4];
};
constexpr uint32_t kLinesPerChunkGroup = 2;
constexpr uint32_t kLeafTrianglesPerChunk = 16;             // four width-4 records

// The chunks of a leaf listing `count` triangles: none for a small leaf (no chunk groups).
inline uint32_t leafChunkCount(uint32_t count) {
    return count > kLeafTrianglesPerChunk ? (count + kLeafTrianglesPerChunk - 1) / kLeafTrianglesPerChunk : 0;
}
// The words of the chunk groups that start a leaf's entries (both forms: kLinesPerChunkGroup
// lines of 16 words a group).
inline uint32_t leafChunkGroupWords(uint32_t count) { return (leafChunkCount(count) + 3) / 4 * kLinesPerChunkGroup * 16; }

// Every leaf of a tree, in the order the tree's query form numbers them, and their lines.
//
// Two forms. Copied (the default): each leaf's records hold copies of its triangles' lanes, so
// a leaf reads one contiguous run. Indexed (a tree whose triangles are listed by several leaves
// each, as the cost-driven tree's are): every triangle's lane values are kept once, as one line
// of their own (field f in word f: a record of width 1; the lines in the order the leaves first
// list their triangles, once the stream is finished), and a leaf lists its triangles' lines by
// number; a record of two or four is put together from those lines when it is tested, lane
// for lane the values the copied record would hold, so answers and counts are the same. A
// leaf's cell then gives where its entries start in `refs`: its chunk groups (kChunkGroupWords
// each, on 16-byte boundaries), then its lines' numbers; a leaf of one triangle gives its line's
// number in the cell itself. Leaves without triangles get no cell in the indexed form.
class LeafStream {
public:
    std::vector<AlignedLeafCell> cells;
    std::vector<LeafBlock> blocks;          // copied form: chunk groups and records
    // The width of a leaf's last record by its list length modulo four (0: none).
    uint8_t tailWidth[4] = {0, 1, 2, 4};
    bool skipMissedChunks = true;           // TreeOptions::skipMissedChunks
    bool indexed = false;
    std::vector<LeafBlock> lanes;           // indexed form: a line per listed triangle, then a zero line
    std::vector<uint32_t> refs;             // indexed form: chunk groups and triangle numbers
    static constexpr uint32_t kChunkGroupWords = kLinesPerChunkGroup * 16;

    // Starts the stream with room for `leaves` cells and `records` four-triangle records, and
    // the lane data of every triangle of the tree. listedOnce (the copied form of a tree whose
    // leaves list each triangle once, as the BVHs' do): no lane data is made ahead, each lane is
    // computed where its record is written, which is the same work without the array of them.
    void begin(const Triangle* triangles, int triangleCount, size_t leaves, size_t records,
               const TreeOptions& options, bool indexedForm = false, bool listedOnce = false);
    // Appends the leaf's cell and lines; returns the cell's number. The cell's box is the leaf's
    // own, or cellBox: hits are accepted where their point lies in it.
    uint32_t addCell(const TreeNode& leaf, const Triangle* triangles);
    uint32_t addCell(const TreeNode& leaf, const Triangle* triangles, const Box& cellBox);
    // The indexed form's cell of a leaf listing the triangles ids[0, count) (count > 0).
    uint32_t addIndexedCell(const uint32_t* ids, uint32_t count, const Triangle* triangles, const Box& cellBox);
    // Drops the lane data, which only addCell reads; the indexed form's lines are put in order.
    void finish();
    int64_t bytes() const;

private:
    std::vector<LaneSource> laneSources_;   // by triangle index, between begin and finish
    bool lanesOnDemand_ = false;            // begin's listedOnce: laneSources_ stays empty
    LaneSource unusedLane_{};               // an unused lane of a width-4 record
    std::vector<uint32_t> idScratch_;       // a node's list as triangle numbers (addCell)
    // The chunk groups of a leaf listing `count` triangles (triangle(i) gives the i-th), as
    // LeafChunkGroup records, written to out (kLinesPerChunkGroup lines each).
    template <typename TriangleAt>
    void chunkGroups(uint32_t count, const Box& box, TriangleAt triangle, std::vector<LeafChunkGroup>& out) const;
    void addChunks(const TreeNode& leaf, const LeafCell& cell);
};
