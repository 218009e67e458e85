// The leaf test shared by both tree kinds, inline so that each traversal loop gets its own copy.
// Included only by the tree sources.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "accel/sp_tree.h"

#if defined(__SSE2__) && !defined(TOLVANNE_SCALAR_LEAF_TEST)
#include <emmintrin.h>
#define TOLVANNE_SSE_LEAF_TEST 1
#endif

// What the chunk test needs of a ray: its origin and direction, the reciprocal direction, and a
// margin for the rounding of the ray's points far from the origin and of the test itself; made
// once per query, when its first large leaf is reached.
struct ChunkRay {
    Vec3 origin, direction, inverse;
    float margin = 0;
#if TOLVANNE_SSE_LEAF_TEST
    // Lane copies of margin, origin and inverse, as the group test loads them.
    alignas(16) float marginLanes[4], originLanes[3][4], inverseLanes[3][4];
#endif
    ChunkRay() = default;
    explicit ChunkRay(const Ray& ray) { set(ray); }
    void set(const Ray& ray) {
        origin = ray.origin;
        direction = ray.direction;
        inverse = Vec3(1 / ray.direction.x, 1 / ray.direction.y, 1 / ray.direction.z);
        margin = 1e-5f * (1 + std::max(std::fabs(ray.origin.x), std::max(std::fabs(ray.origin.y), std::fabs(ray.origin.z))));
#if TOLVANNE_SSE_LEAF_TEST
        for (int k = 0; k < 4; ++k) {
            marginLanes[k] = margin;
            for (int a = 0; a < 3; ++a) {
                originLanes[a][k] = origin[a];
                inverseLanes[a][k] = inverse[a];
            }
        }
#endif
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
#if TOLVANNE_SSE_LEAF_TEST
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
#else
    uint32_t bits = 0;
    for (int lane = 0; lane < 4; ++lane) {
        float tNear = -INFINITY, tFar = INFINITY;
        bool missed = false;
        for (int a = 0; a < 3; ++a) {
            const float low = lows[a][lane] - ray.margin, high = highs[a][lane] + ray.margin;
            if (ray.direction[a] == 0) {
                missed |= !(low <= ray.origin[a] && ray.origin[a] <= high);
                continue;
            }
            const float t0 = (low - ray.origin[a]) * ray.inverse[a], t1 = (high - ray.origin[a]) * ray.inverse[a];
            tNear = std::max(tNear, std::min(t0, t1));
            tFar = std::min(tFar, std::max(t0, t1));
        }
        if (!missed && tNear <= tFar && 0 <= tFar) bits |= 1u << lane;
    }
    return bits;
#endif
}

// The ray as every leaf test of one query reads it, set up once per query.
struct LeafRay {
    const Ray& ray;
    Vec3 o, d;
#if TOLVANNE_SSE_LEAF_TEST
    __m128 ox, oy, oz, dx, dy, dz;
#endif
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
#if TOLVANNE_SSE_LEAF_TEST
          ,
          ox(_mm_set1_ps(o.x)), oy(_mm_set1_ps(o.y)), oz(_mm_set1_ps(o.z)),
          dx(_mm_set1_ps(d.x)), dy(_mm_set1_ps(d.y)), dz(_mm_set1_ps(d.z))
#endif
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

// The nearest accepted triangle of one leaf and its distance and barycentric coordinates.
struct LeafHit {
    float best = 1e10f;
    int64_t id = -1;
    float w0 = 0, w1 = 0, w2 = 0;
};

// The nearest accepted hit among a leaf's triangles, in list order, into found. For each
// triangle: the plane distance t, 0 < t < best, the point o + t * d inside the leaf's box
// (closed), then the barycentric coordinates w0, w1, w2 = 1 - w0 - w1, each within [0, 1]. Up to
// four triangles (a record's lanes) are tested at once; the SSE operations are the scalar ones
// lane by lane in the same order, so every value is the scalar one, and the lanes that pass
// everything are then taken in list order against the running best.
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
// tailWidths: the tree's leafTailWidth. limit: only distances below it count (a tree that keeps
// the best hit of earlier leaves passes it on; 1e10 otherwise).
__attribute__((always_inline)) inline bool leafHit(const LeafCell& leaf, const LeafBlock* leafBlocks,
                                                   const uint8_t* tailWidths, const LeafRay& r, LeafHit& found,
                                                   float limit = 1e10f) {
    const Box& box = leaf.box;
    float best = limit;
    int64_t hit = -1;
    float w0Hit = 0, w1Hit = 0, w2Hit = 0;
    const uint32_t count = leaf.count;
    const float* stream = reinterpret_cast<const float*>(leafBlocks + leaf.firstBlock);
    const uint32_t groupCount =
        count > kLeafTrianglesPerChunk ? (count + 4 * kLeafTrianglesPerChunk - 1) / (4 * kLeafTrianglesPerChunk) : 0;
    const float* groups = stream;
    const float* records = stream + groupCount * kLinesPerChunkGroup * 16;
    const uint32_t fullRecords = count / 4;
    const uint32_t tailWidth = tailWidths[count % 4];

#if TOLVANNE_SSE_LEAF_TEST
    const __m128 ox = r.ox, oy = r.oy, oz = r.oz;
    const __m128 dx = r.dx, dy = r.dy, dz = r.dz;
    const __m128 minX = _mm_set1_ps(box.min.x), minY = _mm_set1_ps(box.min.y), minZ = _mm_set1_ps(box.min.z);
    const __m128 maxX = _mm_set1_ps(box.max.x), maxY = _mm_set1_ps(box.max.y), maxZ = _mm_set1_ps(box.max.z);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    // Per lane: a where mask is set, b elsewhere.
    auto select = [](__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); };
    auto within = [zero, one](__m128 w) { return _mm_and_ps(_mm_cmple_ps(zero, w), _mm_cmple_ps(w, one)); };
#else
    const Vec3 o = r.o, d = r.d;
#endif

    // A record of width W at p: field f's lanes start at p + f * W.
    auto testRecord = [&](const float* p, auto widthConstant) __attribute__((always_inline)) {
        constexpr uint32_t W = decltype(widthConstant)::value;
        alignas(16) float t[4];
        alignas(16) float w[3][4];
        int accepted;
#if TOLVANNE_SSE_LEAF_TEST
        auto field = [p](uint32_t f) __attribute__((always_inline)) {
            if constexpr (W == 4) return _mm_load_ps(p + f * 4);
            else if constexpr (W == 2) return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p + f * 2)));
            else return _mm_load_ss(p + f);
        };
        // Plane distances: t = -(N.(o - V0)) / (N.d)
        const __m128 nx = field(kLeafNx), ny = field(kLeafNy), nz = field(kLeafNz);
        const __m128 toOrigin = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(nx, _mm_sub_ps(ox, field(kLeafV0x))),
                       _mm_mul_ps(ny, _mm_sub_ps(oy, field(kLeafV0y)))),
            _mm_mul_ps(nz, _mm_sub_ps(oz, field(kLeafV0z))));
        const __m128 along = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, dx), _mm_mul_ps(ny, dy)), _mm_mul_ps(nz, dz));
        const __m128 tv = _mm_div_ps(_mm_xor_ps(toOrigin, signBit), along);
        // Distance and cell tests; NaN fails every comparison.
        const __m128i axes = _mm_castps_si128(field(kLeafAxes));
        auto hasBit = [axes](uint32_t bit) __attribute__((always_inline)) {
            const __m128i b = _mm_set1_epi32(int(bit));
            return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(axes, b), b));
        };
        const __m128 px = _mm_add_ps(ox, _mm_mul_ps(tv, dx));
        const __m128 py = _mm_add_ps(oy, _mm_mul_ps(tv, dy));
        const __m128 pz = _mm_add_ps(oz, _mm_mul_ps(tv, dz));
        // A flat triangle's own coordinate is tested against the cell once, when the record is
        // made (a lane flat outside its cell has a NaN normal there and never passes), so here
        // its flat axis passes as it is.
        __m128 pass = _mm_and_ps(_mm_cmplt_ps(zero, tv), _mm_cmplt_ps(tv, _mm_set1_ps(best)));
        pass = _mm_and_ps(pass, _mm_or_ps(_mm_and_ps(_mm_cmple_ps(minX, px), _mm_cmple_ps(px, maxX)), hasBit(kLeafFlatX)));
        pass = _mm_and_ps(pass, _mm_or_ps(_mm_and_ps(_mm_cmple_ps(minY, py), _mm_cmple_ps(py, maxY)), hasBit(kLeafFlatY)));
        pass = _mm_and_ps(pass, _mm_or_ps(_mm_and_ps(_mm_cmple_ps(minZ, pz), _mm_cmple_ps(pz, maxZ)), hasBit(kLeafFlatZ)));
        if (_mm_movemask_ps(pass) == 0) return;  // nothing in this record passes
        _mm_store_ps(t, tv);

        // Barycentric coordinates on the projection plane: (u, v) is (x, y), (y, z) or (z, x).
        const __m128 uIsX = hasBit(kLeafUIsX), uIsY = hasBit(kLeafUIsY);
        const __m128 pu = select(uIsX, px, select(uIsY, py, pz));
        const __m128 pv = select(uIsX, py, select(uIsY, pz, px));
        const __m128 qu = _mm_sub_ps(pu, field(kLeafCu));
        const __m128 qv = _mm_sub_ps(pv, field(kLeafCv));
        const __m128 det = field(kLeafDet);
        const __m128 w0 = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(qu, field(kLeafE1v)), _mm_mul_ps(qv, field(kLeafE1u))), det);
        const __m128 w1 = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(field(kLeafE0u), qv), _mm_mul_ps(field(kLeafE0v), qu)), det);
        const __m128 w2 = _mm_sub_ps(_mm_sub_ps(one, w0), w1);
        pass = _mm_and_ps(pass, _mm_and_ps(within(w0), _mm_and_ps(within(w1), within(w2))));
        accepted = _mm_movemask_ps(pass);
        _mm_store_ps(w[0], w0);
        _mm_store_ps(w[1], w1);
        _mm_store_ps(w[2], w2);
#else
        auto at = [p](uint32_t f, uint32_t lane) { return p[f * W + lane]; };
        accepted = 0;
        for (uint32_t lane = 0; lane < W; ++lane) {
            t[lane] = -(at(kLeafNx, lane) * (o.x - at(kLeafV0x, lane)) + at(kLeafNy, lane) * (o.y - at(kLeafV0y, lane)) +
                        at(kLeafNz, lane) * (o.z - at(kLeafV0z, lane))) /
                      (at(kLeafNx, lane) * d.x + at(kLeafNy, lane) * d.y + at(kLeafNz, lane) * d.z);
            uint32_t axes;
            std::memcpy(&axes, p + kLeafAxes * W + lane, sizeof axes);
            const int u = (axes & kLeafUIsX) ? 0 : (axes & kLeafUIsY) ? 1 : 2;
            const int v = (u + 1) % 3;
            const float pt[3] = {o.x + t[lane] * d.x, o.y + t[lane] * d.y, o.z + t[lane] * d.z};
            float cell[3] = {pt[0], pt[1], pt[2]};
            for (int a = 0; a < 3; ++a) {
                if (axes & (kLeafFlatX << a)) cell[a] = at(kLeafFlatCoordinate, lane);
            }
            if (!(0 < t[lane] && t[lane] < best && box.min.x <= cell[0] && cell[0] <= box.max.x &&
                  box.min.y <= cell[1] && cell[1] <= box.max.y && box.min.z <= cell[2] && cell[2] <= box.max.z)) {
                continue;
            }
            const float qu = pt[u] - at(kLeafCu, lane), qv = pt[v] - at(kLeafCv, lane);
            w[0][lane] = (qu * at(kLeafE1v, lane) - qv * at(kLeafE1u, lane)) / at(kLeafDet, lane);
            if (!(0 <= w[0][lane] && w[0][lane] <= 1)) continue;
            w[1][lane] = (at(kLeafE0u, lane) * qv - at(kLeafE0v, lane) * qu) / at(kLeafDet, lane);
            if (!(0 <= w[1][lane] && w[1][lane] <= 1)) continue;
            w[2][lane] = 1 - w[0][lane] - w[1][lane];
            if (!(0 <= w[2][lane] && w[2][lane] <= 1)) continue;
            accepted |= 1 << lane;
        }
#endif
        // Accepted lanes in list order: best may have dropped since the record's distance test.
        while (accepted != 0) {
            const uint32_t lane = uint32_t(__builtin_ctz(unsigned(accepted)));
            accepted &= accepted - 1;
            if (!(t[lane] < best)) continue;
            best = t[lane];
            uint32_t id;
            std::memcpy(&id, p + kLeafId * W + lane, sizeof id);
            hit = id;
            w0Hit = w[0][lane];
            w1Hit = w[1][lane];
            w2Hit = w[2][lane];
        }
    };
    using Four = std::integral_constant<uint32_t, 4>;
    // Record b of the leaf: width 4, or the narrower last one.
    auto testRecordAt = [&](uint32_t b) __attribute__((always_inline)) {
        const float* p = records + b * 4 * kLeafFieldCount;
        if (b < fullRecords || tailWidth == 4) testRecord(p, Four());
        else if (tailWidth == 2) testRecord(p, std::integral_constant<uint32_t, 2>());
        else testRecord(p, std::integral_constant<uint32_t, 1>());
    };
    const uint32_t recordCount = fullRecords + (tailWidth != 0 ? 1 : 0);

    if (groupCount == 0) {
        // A small leaf: most often a single record
        if (recordCount == 1) testRecordAt(0);
        else for (uint32_t b = 0; b < recordCount; ++b) testRecordAt(b);
    } else if (!SPTree::skipMissedChunks) {
        for (uint32_t b = 0; b < recordCount; ++b) testRecordAt(b);
    } else {
        // A large leaf: only the chunks whose widened box the ray's line meets.
        constexpr uint32_t kRecordsPerChunk = kLeafTrianglesPerChunk / 4;
        const uint32_t chunkCount = (count + kLeafTrianglesPerChunk - 1) / kLeafTrianglesPerChunk;
        const ChunkRay& chunkRay = r.chunkRay();
        for (uint32_t first = 0; first < chunkCount; first += 4) {
            uint32_t met = chunkGroupMet(groups + (first / 4) * kLinesPerChunkGroup * 16, chunkRay);
            met &= chunkCount - first >= 4 ? 15u : (1u << (chunkCount - first)) - 1;
            while (met != 0) {
                const uint32_t chunk = first + uint32_t(__builtin_ctz(met));
                met &= met - 1;
                const uint32_t begin = chunk * kRecordsPerChunk;
                const uint32_t end = std::min(recordCount, begin + kRecordsPerChunk);
                for (uint32_t b = begin; b < end; ++b) testRecordAt(b);
            }
        }
    }
    if (hit < 0) return false;
    found.best = best;
    found.id = hit;
    found.w0 = w0Hit;
    found.w1 = w1Hit;
    found.w2 = w2Hit;
    return true;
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

inline bool SPTree::leafIntersect(const LeafCell& leaf, const Ray& ray, Vec3& point, Vec3& normal,
                                  Material*& material) {
    const LeafRay r(ray);
    LeafHit found;
    if (!leafHit(leaf, leafBlocks.data(), leafTailWidth, r, found)) return false;
    leafHitAnswer(triangleBlock, found, r, point, normal, material);
    return true;
}
