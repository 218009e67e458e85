// The leaf test shared by every tree kind, inline so that each traversal loop gets its own copy:
// the tests of one record of a leaf's triangles, and the walk over a leaf's records and chunks.
// Included only by the tree sources.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "accel/leaf_stream.h"
#include "accel/sp_tree.h"

// The leaf tests are written in SSE2 lanes only: every x86-64 processor has them.
#if !defined(__SSE2__)
#error "the leaf tests need SSE2"
#endif
#include <emmintrin.h>

// What the chunk test needs of a ray: its origin and direction, the reciprocal direction, and a
// margin for the rounding of the ray's points far from the origin and of the test itself; made
// once per query, when its first large leaf is reached.
struct ChunkRay {
    Vec3 origin, direction, inverse;
    float margin = 0;
    // Lane copies of margin, origin and inverse, as the group test loads them.
    alignas(16) float marginLanes[4], originLanes[3][4], inverseLanes[3][4];
    ChunkRay() = default;
    explicit ChunkRay(const Ray& ray) { set(ray); }
    void set(const Ray& ray) {
        origin = ray.origin;
        direction = ray.direction;
        inverse = Vec3(1 / ray.direction.x, 1 / ray.direction.y, 1 / ray.direction.z);
        margin = 1e-5f * (1 + std::max(std::fabs(ray.origin.x), std::max(std::fabs(ray.origin.y), std::fabs(ray.origin.z))));
        for (int k = 0; k < 4; ++k) {
            marginLanes[k] = margin;
            for (int a = 0; a < 3; ++a) {
                originLanes[a][k] = origin[a];
                inverseLanes[a][k] = inverse[a];
            }
        }
    }
};

// Which of four chunk boxes the ray's line meets ahead of (or around) its origin, as bits.
// Conservative: only a box that the line certainly misses gives a 0 bit. An axis the ray runs
// parallel to is met only from inside the box's slab.
// group: a LeafChunkGroup's floats as laid out in the leaf stream.
inline uint32_t chunkGroupMet(const float* group, const ChunkRay& ray) {
    const float* lows[3] = {group + offsetof(LeafChunkGroup, minX) / 4, group + offsetof(LeafChunkGroup, minY) / 4,
                            group + offsetof(LeafChunkGroup, minZ) / 4};
    const float* highs[3] = {group + offsetof(LeafChunkGroup, maxX) / 4, group + offsetof(LeafChunkGroup, maxY) / 4,
                             group + offsetof(LeafChunkGroup, maxZ) / 4};
    const __m128 margin = _mm_load_ps(ray.marginLanes);
    __m128 tNear = _mm_set1_ps(-INFINITY), tFar = _mm_set1_ps(INFINITY);
    __m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int a = 0; a < 3; ++a) {
        const __m128 low = _mm_sub_ps(_mm_load_ps(lows[a]), margin);
        const __m128 high = _mm_add_ps(_mm_load_ps(highs[a]), margin);
        const __m128 origin = _mm_load_ps(ray.originLanes[a]);
        if (ray.direction[a] == 0) {
            inside = _mm_and_ps(inside, _mm_and_ps(_mm_cmple_ps(low, origin), _mm_cmple_ps(origin, high)));
            continue;
        }
        const __m128 inverse = _mm_load_ps(ray.inverseLanes[a]);
        const __m128 t0 = _mm_mul_ps(_mm_sub_ps(low, origin), inverse);
        const __m128 t1 = _mm_mul_ps(_mm_sub_ps(high, origin), inverse);
        tNear = _mm_max_ps(tNear, _mm_min_ps(t0, t1));
        tFar = _mm_min_ps(tFar, _mm_max_ps(t0, t1));
    }
    const __m128 met = _mm_and_ps(inside, _mm_and_ps(_mm_cmple_ps(tNear, tFar), _mm_cmple_ps(_mm_setzero_ps(), tFar)));
    return uint32_t(_mm_movemask_ps(met));
}

// The ray as every leaf test of one query reads it, set up once per query.
struct LeafRay {
    const Ray& ray;
    Vec3 o, d;
    __m128 ox, oy, oz, dx, dy, dz;
    // The chunk test's view, made by the first large leaf of the query that needs it: in the
    // LeafRay's own storage, or in storage that outlives it (a batch query's lane, whose ray
    // reaches its leaves through several LeafRays).
    const ChunkRay& chunkRay() const {
        if (!*chunkReady) {
            chunk->set(ray);
            *chunkReady = true;
        }
        return *chunk;
    }
    explicit LeafRay(const Ray& r) : LeafRay(r, ownChunk, ownChunkReady) {}
    LeafRay(const Ray& r, ChunkRay& chunkStore, bool& chunkStoreReady)
        : ray(r), o(r.origin), d(r.direction)
          ,
          ox(_mm_set1_ps(o.x)), oy(_mm_set1_ps(o.y)), oz(_mm_set1_ps(o.z)),
          dx(_mm_set1_ps(d.x)), dy(_mm_set1_ps(d.y)), dz(_mm_set1_ps(d.z))
          ,
          chunk(&chunkStore), chunkReady(&chunkStoreReady) {
    }
    LeafRay(const LeafRay&) = delete;
    LeafRay& operator=(const LeafRay&) = delete;

private:
    ChunkRay* chunk;
    bool* chunkReady;
    ChunkRay ownChunk;
    bool ownChunkReady = false;
};

// ---------------------------------------------------------------------------------------------
// One record
//
// The tests of a leaf's triangle, in order: the plane distance t, 0 < t < best, the point
// o + t * d inside the leaf's box (closed), then the barycentric coordinates w0, w1,
// w2 = 1 - w0 - w1, each within [0, 1]. Up to four triangles (a record's lanes) are tested at
// once; the SSE operations are the scalar ones lane by lane in the same order, so every value is
// the scalar one, and the lanes that pass everything are then taken in list order against the
// running best.
//
// A record narrower than four is loaded into the low lanes with the others zero: a zero normal
// gives the distance 0 / 0 = NaN there, which fails every test, as an unused lane's NaN normal
// does in a width-4 record.
//
// A triangle listed by several leaves has its distance computed again in each of them, rather
// than remembered per ray: every record that lists it carries the same copied lane data, every
// lane runs the same operations on the same ray, and no operation here is fused or reordered
// (this target has no fused multiply-add), so the distance comes out the same bits each time,
// exactly the value a remembered one would have. Reading and writing a per-triangle record cost
// more than the few operations it would save.

// A leaf's box as the record tests compare hit points with it, set up once per leaf.
struct LeafBounds {
    __m128 minX, minY, minZ, maxX, maxY, maxZ;
    explicit LeafBounds(const Box& box)
        : minX(_mm_set1_ps(box.min.x)), minY(_mm_set1_ps(box.min.y)), minZ(_mm_set1_ps(box.min.z)),
          maxX(_mm_set1_ps(box.max.x)), maxY(_mm_set1_ps(box.max.y)), maxZ(_mm_set1_ps(box.max.z)) {}
};

// Where a record test reads its fields: a record of width W laid out field by field (RecordFields),
// or up to four triangles' own lines, each a record of width 1 (GatheredFields). Either gives
// each lane the same values, so the test's results are the same bits.
template <uint32_t W>
struct RecordFields {
    static constexpr uint32_t kWidth = W;
    const float* p;                         // field f's lanes at p + f * W
    // Field f's lanes; the lanes past W are zero.
    __attribute__((always_inline)) __m128 get(uint32_t f) const {
        if constexpr (W == 4) return _mm_load_ps(p + f * 4);
        else if constexpr (W == 2) return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p + f * 2)));
        else return _mm_load_ss(p + f);
    }
    __attribute__((always_inline)) void prepareLate() {}
    __attribute__((always_inline)) float at(uint32_t f, uint32_t lane) const { return p[f * W + lane]; }
    __attribute__((always_inline)) uint32_t bits(uint32_t f, uint32_t lane) const {
        uint32_t value;
        std::memcpy(&value, p + f * W + lane, sizeof value);
        return value;
    }
};

// Lanes taken from the lines of N triangles (2 or 4; the lanes past N are zero, as a copied
// record's are: a zero normal gives the distance NaN, which fails every test; a record of three
// takes a line of zeros for its fourth). The two field groups the distance and cell tests read
// are put together first; the other two only for a record that passes them.
template <uint32_t N>
struct GatheredFields {
    static_assert(N == 2 || N == 4, "two or four lanes");
    static constexpr uint32_t kWidth = N;
    const float* line[4];
    __m128 field[kLeafFieldCount];
    __attribute__((always_inline)) void transposeGroup(uint32_t g) {
        if constexpr (N == 4) {
            __m128 a = _mm_load_ps(line[0] + 4 * g), b = _mm_load_ps(line[1] + 4 * g);
            __m128 c = _mm_load_ps(line[2] + 4 * g), d = _mm_load_ps(line[3] + 4 * g);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            field[4 * g] = a;
            field[4 * g + 1] = b;
            field[4 * g + 2] = c;
            field[4 * g + 3] = d;
        } else {
            const __m128 a = _mm_load_ps(line[0] + 4 * g), b = _mm_load_ps(line[1] + 4 * g);
            const __m128 low = _mm_unpacklo_ps(a, b), high = _mm_unpackhi_ps(a, b), zero = _mm_setzero_ps();
            field[4 * g] = _mm_movelh_ps(low, zero);
            field[4 * g + 1] = _mm_movehl_ps(zero, low);
            field[4 * g + 2] = _mm_movelh_ps(high, zero);
            field[4 * g + 3] = _mm_movehl_ps(zero, high);
        }
    }
    __attribute__((always_inline)) GatheredFields(const float* l0, const float* l1, const float* l2, const float* l3)
        : line{l0, l1, l2, l3} {
        transposeGroup(0);
        transposeGroup(1);
    }
    __attribute__((always_inline)) __m128 get(uint32_t f) const { return field[f]; }
    __attribute__((always_inline)) void prepareLate() {
        transposeGroup(2);
        transposeGroup(3);
    }
    __attribute__((always_inline)) float at(uint32_t f, uint32_t lane) const { return line[lane][f]; }
    __attribute__((always_inline)) uint32_t bits(uint32_t f, uint32_t lane) const {
        uint32_t value;
        std::memcpy(&value, line[lane] + f, sizeof value);
        return value;
    }
};

// Per lane: a where mask is set, b elsewhere.
__attribute__((always_inline)) inline __m128 selectLanes(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Per lane: 0 <= w <= 1.
__attribute__((always_inline)) inline __m128 withinUnit(__m128 w) {
    return _mm_and_ps(_mm_cmple_ps(_mm_setzero_ps(), w), _mm_cmple_ps(w, _mm_set1_ps(1.0f)));
}

// The lanes of a record that pass every test against `best`, as bits, with each lane's distance
// in t and barycentric coordinates in w (written only when some lane passes the distance and
// cell tests). FlatInCell: the record's flat lanes were not checked against this leaf's cell
// when it was made (the indexed form's lines, made once per triangle), and their own coordinate
// is tested here instead.
template <bool FlatInCell, typename Fields>
__attribute__((always_inline)) inline int acceptedLanes(Fields& fields, const LeafBounds& bounds, const LeafRay& r,
                                                        float best, float t[4], float w[3][4]) {
    // Plane distances: t = -(N.(o - V0)) / (N.d)
    const __m128 nx = fields.get(kLeafNx), ny = fields.get(kLeafNy), nz = fields.get(kLeafNz);
    const __m128 toOrigin = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(nx, _mm_sub_ps(r.ox, fields.get(kLeafV0x))),
                   _mm_mul_ps(ny, _mm_sub_ps(r.oy, fields.get(kLeafV0y)))),
        _mm_mul_ps(nz, _mm_sub_ps(r.oz, fields.get(kLeafV0z))));
    const __m128 along = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, r.dx), _mm_mul_ps(ny, r.dy)), _mm_mul_ps(nz, r.dz));
    const __m128 tv = _mm_div_ps(_mm_xor_ps(toOrigin, _mm_set1_ps(-0.0f)), along);
    // Distance and cell tests; NaN fails every comparison.
    const __m128i axes = _mm_castps_si128(fields.get(kLeafAxes));
    auto hasBit = [axes](uint32_t bit) __attribute__((always_inline)) {
        const __m128i b = _mm_set1_epi32(int(bit));
        return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(axes, b), b));
    };
    const __m128 px = _mm_add_ps(r.ox, _mm_mul_ps(tv, r.dx));
    const __m128 py = _mm_add_ps(r.oy, _mm_mul_ps(tv, r.dy));
    const __m128 pz = _mm_add_ps(r.oz, _mm_mul_ps(tv, r.dz));
    __m128 pass = _mm_and_ps(_mm_cmplt_ps(_mm_setzero_ps(), tv), _mm_cmplt_ps(tv, _mm_set1_ps(best)));
    const auto inCell = [&bounds](__m128 x, __m128 y, __m128 z) __attribute__((always_inline)) {
        return _mm_and_ps(_mm_and_ps(_mm_and_ps(_mm_cmple_ps(bounds.minX, x), _mm_cmple_ps(x, bounds.maxX)),
                                     _mm_and_ps(_mm_cmple_ps(bounds.minY, y), _mm_cmple_ps(y, bounds.maxY))),
                          _mm_and_ps(_mm_cmple_ps(bounds.minZ, z), _mm_cmple_ps(z, bounds.maxZ)));
    };
    const __m128i flatBits = _mm_and_si128(axes, _mm_set1_epi32(int(kLeafFlatX | kLeafFlatY | kLeafFlatZ)));
    if (FlatInCell && _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(flatBits, _mm_setzero_si128()))) == 15) {
        // No lane is flat (the common case): the hit point's own coordinates.
        pass = _mm_and_ps(pass, inCell(px, py, pz));
    } else if constexpr (FlatInCell) {
        // The cell test on a flat lane's flat axis takes its own coordinate, as the copied
        // form's record making does once.
        const __m128 flat = fields.get(kLeafFlatCoordinate);
        const __m128 cx = selectLanes(hasBit(kLeafFlatX), flat, px);
        const __m128 cy = selectLanes(hasBit(kLeafFlatY), flat, py);
        const __m128 cz = selectLanes(hasBit(kLeafFlatZ), flat, pz);
        pass = _mm_and_ps(pass, inCell(cx, cy, cz));
    } else {
        // A flat triangle's own coordinate was tested against the cell once, when the record
        // was made (a lane flat outside its cell has a NaN normal there and never passes), so
        // here its flat axis passes as it is.
        pass = _mm_and_ps(pass, _mm_or_ps(_mm_and_ps(_mm_cmple_ps(bounds.minX, px), _mm_cmple_ps(px, bounds.maxX)),
                                          hasBit(kLeafFlatX)));
        pass = _mm_and_ps(pass, _mm_or_ps(_mm_and_ps(_mm_cmple_ps(bounds.minY, py), _mm_cmple_ps(py, bounds.maxY)),
                                          hasBit(kLeafFlatY)));
        pass = _mm_and_ps(pass, _mm_or_ps(_mm_and_ps(_mm_cmple_ps(bounds.minZ, pz), _mm_cmple_ps(pz, bounds.maxZ)),
                                          hasBit(kLeafFlatZ)));
    }
    if (_mm_movemask_ps(pass) == 0) return 0;  // nothing in this record passes
    _mm_store_ps(t, tv);
    fields.prepareLate();

    // Barycentric coordinates on the projection plane: (u, v) is (x, y), (y, z) or (z, x).
    const __m128 uIsX = hasBit(kLeafUIsX), uIsY = hasBit(kLeafUIsY);
    const __m128 pu = selectLanes(uIsX, px, selectLanes(uIsY, py, pz));
    const __m128 pv = selectLanes(uIsX, py, selectLanes(uIsY, pz, px));
    const __m128 qu = _mm_sub_ps(pu, fields.get(kLeafCu));
    const __m128 qv = _mm_sub_ps(pv, fields.get(kLeafCv));
    const __m128 det = fields.get(kLeafDet);
    const __m128 w0 = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(qu, fields.get(kLeafE1v)), _mm_mul_ps(qv, fields.get(kLeafE1u))), det);
    const __m128 w1 = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(fields.get(kLeafE0u), qv), _mm_mul_ps(fields.get(kLeafE0v), qu)), det);
    const __m128 w2 = _mm_sub_ps(_mm_sub_ps(_mm_set1_ps(1.0f), w0), w1);
    pass = _mm_and_ps(pass, _mm_and_ps(withinUnit(w0), _mm_and_ps(withinUnit(w1), withinUnit(w2))));
    _mm_store_ps(w[0], w0);
    _mm_store_ps(w[1], w1);
    _mm_store_ps(w[2], w2);
    return _mm_movemask_ps(pass);
}

// The nearest accepted triangle of one leaf and its distance and barycentric coordinates.
struct LeafHit {
    float best = 1e10f;
    int64_t id = -1;
    float w0 = 0, w1 = 0, w2 = 0;
};

// One record tested against the ray: its accepted lanes are taken in list order into the leaf's
// nearest hit so far (best may have dropped since the record's distance test).
template <bool FlatInCell, typename Fields>
__attribute__((always_inline)) inline void testFields(Fields& fields, const LeafBounds& bounds, const LeafRay& r,
                                                      LeafHit& nearest) {
    alignas(16) float t[4];
    alignas(16) float w[3][4];
    int accepted = acceptedLanes<FlatInCell>(fields, bounds, r, nearest.best, t, w);
    while (accepted != 0) {
        const uint32_t lane = uint32_t(__builtin_ctz(unsigned(accepted)));
        accepted &= accepted - 1;
        if (!(t[lane] < nearest.best)) continue;
        nearest.best = t[lane];
        nearest.id = fields.bits(kLeafId, lane);
        nearest.w0 = w[0][lane];
        nearest.w1 = w[1][lane];
        nearest.w2 = w[2][lane];
    }
}

// A copied record of width W at p.
template <uint32_t W, bool FlatInCell = false>
__attribute__((always_inline)) inline void testRecord(const float* p, const LeafBounds& bounds, const LeafRay& r,
                                                      LeafHit& nearest) {
    RecordFields<W> fields{p};
    testFields<FlatInCell>(fields, bounds, r, nearest);
}

// ---------------------------------------------------------------------------------------------
// The walk over a leaf

// Where a leaf's lines lie in the stream: its chunk groups (a leaf of more than one chunk), then
// its records, all of width 4 except perhaps the last.
struct LeafLayout {
    const float* groups;
    const float* records;
    uint32_t chunkCount;                    // 0: a small leaf without chunk groups
    uint32_t fullRecords;
    uint32_t recordCount;
    uint32_t tailWidth;                     // width of the last record when narrower than 4

    __attribute__((always_inline)) LeafLayout(const LeafCell& leaf, const LeafStream& stream) {
        const uint32_t count = leaf.count;
        const float* lines = reinterpret_cast<const float*>(stream.blocks.data() + leaf.firstBlock);
        chunkCount = leafChunkCount(count);
        groups = lines;
        records = lines + leafChunkGroupWords(count);
        fullRecords = count / 4;
        tailWidth = stream.tailWidth[count % 4];
        recordCount = fullRecords + (tailWidth != 0 ? 1 : 0);
    }
};

// Record b of the leaf: width 4, or the narrower last one.
__attribute__((always_inline)) inline void testRecordAt(const LeafLayout& layout, uint32_t b, const LeafBounds& bounds,
                                                        const LeafRay& r, LeafHit& nearest) {
    const float* p = layout.records + b * 4 * kLeafFieldCount;
    if (b < layout.fullRecords || layout.tailWidth == 4) testRecord<4>(p, bounds, r, nearest);
    else if (layout.tailWidth == 2) testRecord<2>(p, bounds, r, nearest);
    else testRecord<1>(p, bounds, r, nearest);
}

// A large leaf's chunks whose widened box the ray's line meets, in order: testRecords(begin, end)
// for each one's records (of recordCount in all).
template <typename TestRecords>
__attribute__((always_inline)) inline void forMetChunks(const float* groups, uint32_t chunkCount, uint32_t recordCount,
                                                        const LeafRay& r, TestRecords testRecords) {
    constexpr uint32_t kRecordsPerChunk = kLeafTrianglesPerChunk / 4;
    const ChunkRay& chunkRay = r.chunkRay();
    for (uint32_t first = 0; first < chunkCount; first += 4) {
        uint32_t met = chunkGroupMet(groups + (first / 4) * kLinesPerChunkGroup * 16, chunkRay);
        met &= chunkCount - first >= 4 ? 15u : (1u << (chunkCount - first)) - 1;
        while (met != 0) {
            const uint32_t chunk = first + uint32_t(__builtin_ctz(met));
            met &= met - 1;
            const uint32_t begin = chunk * kRecordsPerChunk;
            testRecords(begin, std::min(recordCount, begin + kRecordsPerChunk));
        }
    }
}

// A large leaf: only the records of the chunks whose widened box the ray's line meets.
__attribute__((always_inline)) inline void testMetChunks(const LeafLayout& layout, const LeafBounds& bounds,
                                                         const LeafRay& r, LeafHit& nearest) {
    forMetChunks(layout.groups, layout.chunkCount, layout.recordCount, r, [&](uint32_t begin, uint32_t end) {
        for (uint32_t b = begin; b < end; ++b) testRecordAt(layout, b, bounds, r, nearest);
    });
}

// ---------------------------------------------------------------------------------------------
// The indexed form: records put together from the triangles' own lines

// The triangles ids[0, n) as one record (n <= 4): a lone triangle's line is a record of width 1
// by itself; more are put together lane by lane, the lanes past n from the zero line.
__attribute__((always_inline)) inline void testIndexedRecord(const LeafStream& stream, const uint32_t* ids, uint32_t n,
                                                             const LeafBounds& bounds, const LeafRay& r,
                                                             LeafHit& nearest) {
    const LeafBlock* lines = stream.lanes.data();
    if (n == 1) {
        testRecord<1, true>(lines[ids[0]].word, bounds, r, nearest);
        return;
    }
    if (n == 2) {
        GatheredFields<2> fields(lines[ids[0]].word, lines[ids[1]].word, nullptr, nullptr);
        testFields<true>(fields, bounds, r, nearest);
        return;
    }
    const float* zero = stream.lanes.back().word;
    GatheredFields<4> fields(lines[ids[0]].word, lines[ids[1]].word, lines[ids[2]].word,
                             n > 3 ? lines[ids[3]].word : zero);
    testFields<true>(fields, bounds, r, nearest);
}

// Records [begin, end) of a leaf listing `count` triangles: width 4, the last one perhaps
// narrower, as the copied form makes them.
__attribute__((always_inline)) inline void testIndexedRecords(const LeafStream& stream, const uint32_t* ids,
                                                              uint32_t count, uint32_t begin, uint32_t end,
                                                              const LeafBounds& bounds, const LeafRay& r,
                                                              LeafHit& nearest) {
    const uint32_t fullRecords = count / 4;
    for (uint32_t b = begin; b < end; ++b) {
        // (The width of the last record changes no answer: a lane past the list never passes.)
        testIndexedRecord(stream, ids + 4 * b, b < fullRecords ? 4 : count - 4 * b, bounds, r, nearest);
    }
}

// leafHit for the indexed form.
__attribute__((always_inline)) inline bool indexedLeafHit(const LeafCell& leaf, const LeafStream& stream,
                                                          const LeafRay& r, LeafHit& found, float limit) {
    const uint32_t count = leaf.count;
    const LeafBounds bounds(leaf.box);
    LeafHit nearest;
    nearest.best = limit;
    if (count == 1) {
        testRecord<1, true>(stream.lanes[leaf.firstBlock].word, bounds, r, nearest);   // the cell names its line
    } else {
        const uint32_t* entries = stream.refs.data() + leaf.firstBlock;
        const uint32_t* ids = entries + leafChunkGroupWords(count);
        const uint32_t chunkCount = leafChunkCount(count), recordCount = (count + 3) / 4;
        if (chunkCount == 0 || !stream.skipMissedChunks) {
            testIndexedRecords(stream, ids, count, 0, recordCount, bounds, r, nearest);
        } else {
            forMetChunks(reinterpret_cast<const float*>(entries), chunkCount, recordCount, r,
                         [&](uint32_t begin, uint32_t end) {
                             testIndexedRecords(stream, ids, count, begin, end, bounds, r, nearest);
                         });
        }
    }
    if (nearest.id < 0) return false;
    found = nearest;
    return true;
}

// The nearest accepted hit among a leaf's triangles, in list order, into found (untouched when
// there is none), from a copied leaf stream (indexedLeafHit reads the indexed one). Only
// distances below limit count: a tree that carries the best hit of earlier leaves along passes
// it on.
__attribute__((always_inline)) inline bool leafHit(const LeafCell& leaf, const LeafStream& stream, const LeafRay& r,
                                                   LeafHit& found, float limit = 1e10f) {
    const LeafLayout layout(leaf, stream);
    const LeafBounds bounds(leaf.box);
    LeafHit nearest;
    nearest.best = limit;
    if (layout.chunkCount == 0) {
        // A small leaf: most often a single record
        if (layout.recordCount == 1) testRecordAt(layout, 0, bounds, r, nearest);
        else for (uint32_t b = 0; b < layout.recordCount; ++b) testRecordAt(layout, b, bounds, r, nearest);
    } else if (!stream.skipMissedChunks) {
        for (uint32_t b = 0; b < layout.recordCount; ++b) testRecordAt(layout, b, bounds, r, nearest);
    } else {
        testMetChunks(layout, bounds, r, nearest);
    }
    if (nearest.id < 0) return false;
    found = nearest;
    return true;
}

// The same for a leaf of at most kLeafTrianglesPerChunk triangles (no chunk groups) whose records
// start at records and whose cell box is bounds: for a tree that keeps where its leaves' lines
// start in its own nodes, and whose cells all have one box.
__attribute__((always_inline)) inline bool leafRecordsHit(const float* records, uint32_t count, const uint8_t* tailWidths,
                                                          const LeafBounds& bounds, const LeafRay& r, LeafHit& found,
                                                          float limit) {
    LeafHit nearest;
    nearest.best = limit;
    const uint32_t fullRecords = count / 4;
    const uint32_t tailWidth = tailWidths[count % 4];
    for (uint32_t b = 0; b < fullRecords; ++b) testRecord<4>(records + b * 4 * kLeafFieldCount, bounds, r, nearest);
    const float* tail = records + fullRecords * 4 * kLeafFieldCount;
    if (tailWidth == 4) testRecord<4>(tail, bounds, r, nearest);
    else if (tailWidth == 2) testRecord<2>(tail, bounds, r, nearest);
    else if (tailWidth == 1) testRecord<1>(tail, bounds, r, nearest);
    if (nearest.id < 0) return false;
    found = nearest;
    return true;
}

// The triangle numbers a leaf lists, in list order, as its records hold them: what a recorded
// traversal step names as the leaf's tests (traversal_record.h). Records of width 4 from
// `records` on, the last one tailWidths[count % 4] wide.
inline void recordTriangleIds(const float* records, uint32_t count, const uint8_t* tailWidths,
                              std::vector<uint32_t>& out) {
    out.clear();
    const uint32_t fullRecords = count / 4;
    const uint32_t tailWidth = tailWidths[count % 4];
    auto lanes = [&](const float* p, uint32_t width, uint32_t used) {
        for (uint32_t l = 0; l < used; ++l) {
            uint32_t id;
            std::memcpy(&id, p + kLeafId * width + l, sizeof id);
            out.push_back(id);
        }
    };
    for (uint32_t b = 0; b < fullRecords; ++b) lanes(records + b * 4 * kLeafFieldCount, 4, 4);
    if (tailWidth != 0) lanes(records + fullRecords * 4 * kLeafFieldCount, tailWidth, count % 4);
}

// The same for a leaf cell of either form of the stream.
inline void leafTriangleIds(const LeafCell& leaf, const LeafStream& stream, std::vector<uint32_t>& out) {
    out.clear();
    const uint32_t count = leaf.count;
    if (count == 0) return;
    if (!stream.indexed) {
        const LeafLayout layout(leaf, stream);
        recordTriangleIds(layout.records, count, stream.tailWidth, out);
        return;
    }
    auto lineId = [&](uint32_t line) {
        uint32_t id;
        std::memcpy(&id, stream.lanes[line].word + kLeafId, sizeof id);
        out.push_back(id);
    };
    if (count == 1) {
        lineId(leaf.firstBlock);                // the cell names its line
        return;
    }
    const uint32_t* lines = stream.refs.data() + leaf.firstBlock + leafChunkGroupWords(count);
    for (uint32_t i = 0; i < count; ++i) lineId(lines[i]);
}

// The hit point, unit interpolated normal and material of a leaf's hit.
inline void leafHitAnswer(const Triangle* triangles, const LeafHit& found, const LeafRay& r, Vec3& point,
                          Vec3& normal, Material*& material) {
    const Triangle& triangle = triangles[found.id];
    material = triangle.material;
    const Vec3 n = triangle.vertexNormal[0] * found.w0 + triangle.vertexNormal[1] * found.w1 +
                   triangle.vertexNormal[2] * found.w2;
    normal = n / length(n);
    point = r.o + r.d * found.best;
}

// A hit's distance and triangle number, into the context of the query that found it.
inline void noteHit(QueryContext& context, const LeafHit& found) {
    context.hitDistance = found.best;
    context.hitTriangle = int32_t(found.id);
}

inline bool SPTree::leafIntersect(const LeafCell& leaf, const Ray& ray, Vec3& point, Vec3& normal,
                                  Material*& material, QueryContext& context) const {
    const LeafRay r(ray);
    LeafHit found;
    if (!leafHit(leaf, *leafStream, r, found)) return false;
    leafHitAnswer(triangleBlock, found, r, point, normal, material);
    noteHit(context, found);
    return true;
}
