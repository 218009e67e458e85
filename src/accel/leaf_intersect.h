// The leaf test shared by both tree kinds, inline so that each traversal loop gets its own copy.
// Included only by the tree sources.
#pragma once

#include <algorithm>
#include <cmath>

#include "accel/sp_tree.h"

#if defined(__SSE2__) && !defined(TOLVANNE_SCALAR_LEAF_TEST)
#include <emmintrin.h>
#define TOLVANNE_SSE_LEAF_TEST 1
#endif

// What the chunk test needs of a ray: its origin and direction, the reciprocal direction, and a
// margin for the rounding of the ray's points far from the origin and of the test itself.
struct ChunkRay {
    Vec3 origin, direction, inverse;
    float margin;
    explicit ChunkRay(const Ray& ray)
        : origin(ray.origin), direction(ray.direction),
          inverse(1 / ray.direction.x, 1 / ray.direction.y, 1 / ray.direction.z),
          margin(1e-5f * (1 + std::max(std::fabs(ray.origin.x),
                                       std::max(std::fabs(ray.origin.y), std::fabs(ray.origin.z))))) {}
};

// Which of four chunk boxes the ray's line meets ahead of (or around) its origin, as bits.
// Conservative: only a box that the line certainly misses gives a 0 bit. An axis the ray runs
// parallel to is met only from inside the box's slab.
inline uint32_t chunkGroupMet(const LeafChunkGroup& group, const ChunkRay& ray) {
    const float* lows[3] = {group.minX, group.minY, group.minZ};
    const float* highs[3] = {group.maxX, group.maxY, group.maxZ};
#if TOLVANNE_SSE_LEAF_TEST
    const __m128 margin = _mm_set1_ps(ray.margin);
    __m128 tNear = _mm_set1_ps(-INFINITY), tFar = _mm_set1_ps(INFINITY);
    __m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int a = 0; a < 3; ++a) {
        const __m128 low = _mm_sub_ps(_mm_load_ps(lows[a]), margin);
        const __m128 high = _mm_add_ps(_mm_load_ps(highs[a]), margin);
        const __m128 origin = _mm_set1_ps(ray.origin[a]);
        if (ray.direction[a] == 0) {
            inside = _mm_and_ps(inside, _mm_and_ps(_mm_cmple_ps(low, origin), _mm_cmple_ps(origin, high)));
            continue;
        }
        const __m128 inverse = _mm_set1_ps(ray.inverse[a]);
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
    explicit LeafRay(const Ray& r)
        : ray(r), o(r.origin), d(r.direction)
#if TOLVANNE_SSE_LEAF_TEST
          ,
          ox(_mm_set1_ps(o.x)), oy(_mm_set1_ps(o.y)), oz(_mm_set1_ps(o.z)),
          dx(_mm_set1_ps(d.x)), dy(_mm_set1_ps(d.y)), dz(_mm_set1_ps(d.z))
#endif
    {
    }
};

// The nearest accepted triangle of one leaf and its distance and barycentric coordinates.
struct LeafHit {
    float best = 1e10f;
    int64_t id = -1;
    float w0 = 0, w1 = 0, w2 = 0;
};

// The nearest accepted hit among a leaf's triangles, in list order, into found. For each
// triangle: the plane distance t, 0 < t < best, the point o + t * d inside the leaf's box
// (closed), then the barycentric coordinates w0, w1, w2 = 1 - w0 - w1, each within [0, 1]. Four triangles are tested at once; the SSE operations
// are the scalar ones lane by lane in the same order, so every value is the scalar one, and the
// lanes that pass everything are then taken in list order against the running best.
//
// A triangle listed by several leaves has its distance computed again in each of them, rather
// than remembered per ray: every block that lists it carries the same copied lane data, every
// lane runs the same operations on the same ray, and no operation here is fused or reordered
// (this target has no fused multiply-add), so the distance comes out the same bits each time,
// exactly the value a remembered one would have. Unused lanes are NaN every time. Reading and
// writing a per-triangle record cost more than the few operations it would save.
// blocksPerChunk: the tree's chunk size in blocks.
inline bool leafHit(const LeafCell& leaf, const LeafBlock* leafBlocks, const LeafChunkGroup* chunkGroups,
                    uint32_t blocksPerChunk, const LeafRay& r, LeafHit& found) {
    const Box& box = leaf.box;
    float best = 1e10f;
    int64_t hit = -1;
    float w0Hit = 0, w1Hit = 0, w2Hit = 0;
    const LeafBlock* blocks = leafBlocks + leaf.firstBlock;
    const uint32_t blockCount = (leaf.count + 3) / 4;

#if TOLVANNE_SSE_LEAF_TEST
    const __m128 ox = r.ox, oy = r.oy, oz = r.oz;
    const __m128 dx = r.dx, dy = r.dy, dz = r.dz;
    const __m128 minX = _mm_set1_ps(box.min.x), minY = _mm_set1_ps(box.min.y), minZ = _mm_set1_ps(box.min.z);
    const __m128 maxX = _mm_set1_ps(box.max.x), maxY = _mm_set1_ps(box.max.y), maxZ = _mm_set1_ps(box.max.z);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128i axisX = _mm_set1_epi32(0), axisY = _mm_set1_epi32(1), axisZ = _mm_set1_epi32(2);
    // Per lane: a where mask is set, b elsewhere.
    auto select = [](__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); };
    auto laneIs = [](const int32_t* axes, __m128i axis) {
        return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(axes)), axis));
    };
    auto within = [zero, one](__m128 w) { return _mm_and_ps(_mm_cmple_ps(zero, w), _mm_cmple_ps(w, one)); };
#else
    const Vec3 o = r.o, d = r.d;
#endif

    auto testBlock = [&](const LeafBlock& block) {
        alignas(16) float t[4];
        alignas(16) float w[3][4];
        int accepted;
#if TOLVANNE_SSE_LEAF_TEST
        // Plane distances: t = -(N.(o - V0)) / (N.d)
        const __m128 nx = _mm_load_ps(block.nx), ny = _mm_load_ps(block.ny), nz = _mm_load_ps(block.nz);
        const __m128 toOrigin = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(nx, _mm_sub_ps(ox, _mm_load_ps(block.v0x))),
                       _mm_mul_ps(ny, _mm_sub_ps(oy, _mm_load_ps(block.v0y)))),
            _mm_mul_ps(nz, _mm_sub_ps(oz, _mm_load_ps(block.v0z))));
        const __m128 along = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, dx), _mm_mul_ps(ny, dy)), _mm_mul_ps(nz, dz));
        __m128 tv = _mm_div_ps(_mm_xor_ps(toOrigin, signBit), along);
        _mm_store_ps(t, tv);
#else
        for (int lane = 0; lane < 4; ++lane) {
            t[lane] = -(block.nx[lane] * (o.x - block.v0x[lane]) + block.ny[lane] * (o.y - block.v0y[lane]) +
                        block.nz[lane] * (o.z - block.v0z[lane])) /
                      (block.nx[lane] * d.x + block.ny[lane] * d.y + block.nz[lane] * d.z);
        }
#endif
#if TOLVANNE_SSE_LEAF_TEST
        // Distance and cell tests; NaN fails every comparison.
        const __m128 px = _mm_add_ps(ox, _mm_mul_ps(tv, dx));
        const __m128 py = _mm_add_ps(oy, _mm_mul_ps(tv, dy));
        const __m128 pz = _mm_add_ps(oz, _mm_mul_ps(tv, dz));
        const __m128 flat = _mm_load_ps(block.flatCoordinate);
        const __m128 cellX = select(laneIs(block.flatAxis, axisX), flat, px);
        const __m128 cellY = select(laneIs(block.flatAxis, axisY), flat, py);
        const __m128 cellZ = select(laneIs(block.flatAxis, axisZ), flat, pz);
        __m128 pass = _mm_and_ps(_mm_cmplt_ps(zero, tv), _mm_cmplt_ps(tv, _mm_set1_ps(best)));
        pass = _mm_and_ps(pass, _mm_and_ps(_mm_cmple_ps(minX, cellX), _mm_cmple_ps(cellX, maxX)));
        pass = _mm_and_ps(pass, _mm_and_ps(_mm_cmple_ps(minY, cellY), _mm_cmple_ps(cellY, maxY)));
        pass = _mm_and_ps(pass, _mm_and_ps(_mm_cmple_ps(minZ, cellZ), _mm_cmple_ps(cellZ, maxZ)));
        if (_mm_movemask_ps(pass) == 0) return;  // nothing in this block passes

        // Barycentric coordinates on the projection plane
        const __m128 pu = select(laneIs(block.u, axisX), px, select(laneIs(block.u, axisY), py, pz));
        const __m128 pv = select(laneIs(block.v, axisY), py, select(laneIs(block.v, axisZ), pz, px));
        const __m128 qu = _mm_sub_ps(pu, _mm_load_ps(block.cu));
        const __m128 qv = _mm_sub_ps(pv, _mm_load_ps(block.cv));
        const __m128 det = _mm_load_ps(block.det);
        const __m128 w0 = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(qu, _mm_load_ps(block.e1v)), _mm_mul_ps(qv, _mm_load_ps(block.e1u))), det);
        const __m128 w1 = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(_mm_load_ps(block.e0u), qv), _mm_mul_ps(_mm_load_ps(block.e0v), qu)), det);
        const __m128 w2 = _mm_sub_ps(_mm_sub_ps(one, w0), w1);
        pass = _mm_and_ps(pass, _mm_and_ps(within(w0), _mm_and_ps(within(w1), within(w2))));
        accepted = _mm_movemask_ps(pass);
        _mm_store_ps(w[0], w0);
        _mm_store_ps(w[1], w1);
        _mm_store_ps(w[2], w2);
#else
        accepted = 0;
        for (int lane = 0; lane < 4; ++lane) {
            const float p[3] = {o.x + t[lane] * d.x, o.y + t[lane] * d.y, o.z + t[lane] * d.z};
            float cell[3] = {p[0], p[1], p[2]};
            if (block.flatAxis[lane] < 3) cell[block.flatAxis[lane]] = block.flatCoordinate[lane];
            if (!(0 < t[lane] && t[lane] < best && box.min.x <= cell[0] && cell[0] <= box.max.x &&
                  box.min.y <= cell[1] && cell[1] <= box.max.y && box.min.z <= cell[2] && cell[2] <= box.max.z)) {
                continue;
            }
            const float qu = p[block.u[lane]] - block.cu[lane], qv = p[block.v[lane]] - block.cv[lane];
            w[0][lane] = (qu * block.e1v[lane] - qv * block.e1u[lane]) / block.det[lane];
            if (!(0 <= w[0][lane] && w[0][lane] <= 1)) continue;
            w[1][lane] = (block.e0u[lane] * qv - block.e0v[lane] * qu) / block.det[lane];
            if (!(0 <= w[1][lane] && w[1][lane] <= 1)) continue;
            w[2][lane] = 1 - w[0][lane] - w[1][lane];
            if (!(0 <= w[2][lane] && w[2][lane] <= 1)) continue;
            accepted |= 1 << lane;
        }
#endif
        // Accepted lanes in list order: best may have dropped since the block's distance test.
        while (accepted != 0) {
            const int lane = __builtin_ctz(unsigned(accepted));
            accepted &= accepted - 1;
            if (!(t[lane] < best)) continue;
            best = t[lane];
            hit = block.id[lane];
            w0Hit = w[0][lane];
            w1Hit = w[1][lane];
            w2Hit = w[2][lane];
        }
    };

    if (leaf.chunkCount == 0 || !SPTree::skipMissedChunks) {
        for (uint32_t b = 0; b < blockCount; ++b) testBlock(blocks[b]);
    } else {
        // A large leaf: only the chunks whose widened box the ray's line meets.
        const ChunkRay chunkRay(r.ray);
        const LeafChunkGroup* groups = chunkGroups + leaf.firstChunkGroup;
        for (uint32_t first = 0; first < leaf.chunkCount; first += 4) {
            uint32_t met = chunkGroupMet(groups[first / 4], chunkRay);
            met &= leaf.chunkCount - first >= 4 ? 15u : (1u << (leaf.chunkCount - first)) - 1;
            while (met != 0) {
                const uint32_t chunk = first + uint32_t(__builtin_ctz(met));
                met &= met - 1;
                const uint32_t begin = chunk * blocksPerChunk;
                const uint32_t end = std::min(blockCount, begin + blocksPerChunk);
                for (uint32_t b = begin; b < end; ++b) testBlock(blocks[b]);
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
    if (!leafHit(leaf, leafBlocks.data(), leafChunkGroups.data(), kTrianglesPerChunk / 4, r, found)) return false;
    leafHitAnswer(triangleBlock, found, r, point, normal, material);
    return true;
}
