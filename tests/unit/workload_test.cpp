// tolvanne-bench's query workloads: the portable generator, the distributions of the rays (checked
// statistically on fixed seeds), their trace, the reference search, and the ray and hit files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/ray_file.h"
#include "bench/workload.h"
#include "core/worker_threads.h"
#include "trace_scene.h"

namespace {

// A zero vector would give NaN here, so callers must pass one with some length.
Vec3 unit(Vec3 v) { return v / length(v); }

// A wall of two triangles at z = 5 facing the camera at the origin (which looks along +z),
// half-side 1, and a light behind the camera; the tree over it.
struct WallScene {
    // Declared before trace, so it is constructed before the scene and destroyed after it.
    WindowSize window{24, 24};
    TraceScene trace;
    WallScene() {
        const Vec3 p00(-1, -1, 5), p10(1, -1, 5), p11(1, 1, 5), p01(-1, 1, 5);
        // The corner order decides which way the wall faces: with p00, p01, p11 the cross product
        // of the edges points to -z, towards the camera. Both triangles are wound alike and share
        // the diagonal from p00 to p11.
        trace.addTriangles({p00, p01, p11, p00, p11, p10});
        // The order of the two lights matters: the shadow ray test expects each hit's rays to go
        // to this one first and then to the next.
        trace.addLight(Vec3(0.5f, 2, -1), Vec3(1, 1, 1));
        trace.addLight(Vec3(-2, 0, 1), Vec3(1, 1, 1));
        trace.buildTree();
        Renderer& renderer = trace.renderer();
        // The width and height are set before setupImagePlane so that the plane is laid out for 24
        // x 24 pixels, the size the primary ray test counts on.
        renderer.width = 24;
        renderer.height = 24;
        setupImagePlane(renderer);
        buildLightSamples(renderer);
    }
    // With aoDistance left at 0 the ambient occlusion rays get a default length, a tenth of the
    // diagonal of the scene's bounds. The seed is fixed, so the statistical checks give the same
    // result on each run.
    std::vector<WorkRay> rays(Workload workload, uint64_t seed = 7, int aoRays = 8, float aoDistance = 0) {
        WorkloadSettings settings;
        settings.workload = workload;
        settings.seed = seed;
        settings.aoRays = aoRays;
        settings.aoDistance = aoDistance;
        return makeWorkloadRays(trace.renderer(), *trace.scene.tree, trace.scene.bounds, settings);
    }
    // Pixels whose primary ray meets the wall.
    int primaryHits() {
        int hits = 0;
        QueryContext context;
        // Counts by tracing the primary rays through the tree, so the other tests can derive how
        // many shadow, ambient occlusion and diffuse rays to expect.
        for (const WorkRay& ray : rays(Workload::Primary)) hits += answerRay(*trace.scene.tree, ray, context).hit();
        return hits;
    }
};

// Compares representations, not values: 0 and -0 differ, and a NaN equals itself when its bits
// agree. That is what repeatable rays and lossless files call for.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameRay(const WorkRay& a, const WorkRay& b) {
    for (int k = 0; k < 3; ++k) {
        if (!sameBits(a.origin[k], b.origin[k]) || !sameBits(a.direction[k], b.direction[k])) return false;
    }
    return sameBits(a.tMin, b.tMin) && sameBits(a.tMax, b.tMax);
}

}  // namespace

// ---------------------------------------------------------------- the generator

TEST(PortableRandom, GivesSplitMix64sPublishedSequenceAndUniformFloats) {
    // The reference outputs of SplitMix64 from state 0.
    PortableRandom random(0);
    // Fixing the raw outputs pins the generator itself. Any change to its constants or shifts
    // would alter the rays that a given seed stands for.
    EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(random.next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(random.next(), 0x06C45D188009454Full);

    PortableRandom floats(12345);
    constexpr int kCount = 200000;
    double sum = 0, sumSquares = 0;
    int low = 0;
    for (int i = 0; i < kCount; ++i) {
        const float u = floats.uniform();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        sum += u;
        sumSquares += double(u) * u;
        low += u < 0.25f;
    }
    // The uniform distribution on [0, 1) has mean 1/2, variance 1/12 and a quarter of its values
    // below 0.25. The tolerances are several standard deviations wide: the share below 0.25 has
    // one of about 0.001 against the 0.005 allowed.
    EXPECT_NEAR(sum / kCount, 0.5, 0.004);               // sd of the mean: 0.00065
    EXPECT_NEAR(sumSquares / kCount - (sum / kCount) * (sum / kCount), 1.0 / 12, 0.002);
    EXPECT_NEAR(double(low) / kCount, 0.25, 0.005);

    // Streams of neighbouring pixels are unrelated: their first numbers are spread evenly.
    double firstSum = 0;
    int firstLow = 0;
    for (uint64_t pixel = 0; pixel < 50000; ++pixel) {
        // Only the first number of each stream is used. A seed that merely followed the pixel
        // number could give fine sequences and still start neighbouring pixels alike, which this
        // sum and count would show.
        PortableRandom stream(streamSeed(3, pixel));
        const float u = stream.uniform();
        firstSum += u;
        firstLow += u < 0.5f;
    }
    EXPECT_NEAR(firstSum / 50000, 0.5, 0.007);
    EXPECT_NEAR(double(firstLow) / 50000, 0.5, 0.012);
    // Both arguments must count: another pixel under the same seed, and the same pixel under
    // another seed, each get a stream of their own.
    EXPECT_NE(streamSeed(3, 0), streamSeed(3, 1));
    EXPECT_NE(streamSeed(3, 0), streamSeed(4, 0));
}

TEST(CosineDirection, IsCosineDistributedOverTheNormalsHemisphere) {
    // Under density cos(theta) / pi: E[cos] = 2/3, E[cos^2] = 1/2, P(cos <= c) = c^2, and the
    // mean direction is 2/3 of the normal.
    const Vec3 normals[] = {Vec3(0, 0, 1), Vec3(0, 0, -1), Vec3(1, 0, 0), Vec3(0, -1, 0),
                            unit(Vec3(0.3f, -0.5f, 0.81f)), unit(Vec3(-0.7f, 0.1f, -0.2f))};
    constexpr int kCount = 40000;
    PortableRandom random(99);
    // The list holds normals along the axes as well as slanted ones, because a tangent frame built
    // with a fixed helper axis breaks down where the normal is parallel to that axis. One
    // generator runs on through the list, so each normal gets different samples.
    for (const Vec3& normal : normals) {
        SCOPED_TRACE(::testing::Message() << "normal " << normal.x << " " << normal.y << " " << normal.z);
        double sumCos = 0, sumCos2 = 0;
        int belowHalf = 0;
        Vec3 sum;
        for (int i = 0; i < kCount; ++i) {
            const Vec3 d = cosineDirection(normal, random);
            ASSERT_NEAR(length(d), 1.0f, 1e-6f);
            const float c = dot(d, normal);
            // Strictly above zero: a direction lying in the surface or pointing below it isn't
            // accepted. The dot product is the cosine because both vectors have unit length.
            ASSERT_GT(c, 0.0f);
            sumCos += c;
            sumCos2 += double(c) * c;
            belowHalf += c <= 0.5f;
            sum = sum + d;
        }
        EXPECT_NEAR(sumCos / kCount, 2.0 / 3, 0.006);    // sd of the mean: 0.0012
        // The squared cosine is itself uniform on [0, 1], with a standard deviation of 0.289. Over
        // 40,000 samples its mean varies by about 0.0014, so 0.007 leaves almost five deviations.
        EXPECT_NEAR(sumCos2 / kCount, 0.5, 0.007);
        EXPECT_NEAR(double(belowHalf) / kCount, 0.25, 0.011);
        const Vec3 mean = sum / float(kCount);
        // The sums above see only the angle to the normal. The mean vector also shows whether
        // directions favour one side around it, as they would with a skewed tangent frame or a bad
        // azimuth.
        EXPECT_LT(length(mean - normal * (2.0f / 3)), 0.012f);   // no lean to any side
    }
}

// ---------------------------------------------------------------- the workloads' rays

TEST(WorkloadRays, PrimaryRaysAreTheRendersOnePerPixel) {
    WallScene wall;
    const std::vector<WorkRay> rays = wall.rays(Workload::Primary);
    ASSERT_EQ(rays.size(), 24u * 24u);
    for (int row = 0; row < 24; ++row) {
        for (int column = 0; column < 24; ++column) {
            const Ray expected = primaryRay(wall.trace.renderer(), row, column);
            // Rays are stored row by row, so the pixel in row 2, column 3 is ray 2 * 24 + 3 = 51.
            // The comparison with primaryRay is exact.
            const WorkRay& ray = rays[size_t(row) * 24 + size_t(column)];
            EXPECT_EQ(ray.origin, expected.origin);
            EXPECT_EQ(ray.direction, expected.direction);
            EXPECT_EQ(ray.tMin, 0.0f);
            EXPECT_TRUE(std::isinf(ray.tMax));
        }
    }
    // The view is 2 tan(22.5 degrees) 5 = 4.14 wide at the wall, 24 pixels of 0.173: the pixel
    // centres within 1 of the axis are 6 on each side, 12 x 12 in all.
    EXPECT_EQ(wall.primaryHits(), 144);
}

TEST(WorkloadRays, ShadowRaysLeaveEachHitAndEndAtEachLight) {
    WallScene wall;
    const std::vector<WorkRay> rays = wall.rays(Workload::Shadow);
    // Two lights and 144 hits give 288 rays. The loop below relies on their order: the rays of one
    // hit are adjacent, even indices going to the first light and odd ones to the second.
    ASSERT_EQ(rays.size(), size_t(wall.primaryHits()) * 2);
    for (size_t i = 0; i < rays.size(); ++i) {
        const WorkRay& ray = rays[i];
        EXPECT_NEAR(ray.origin.z, 5 - kSurfaceOffset, 1e-5f);   // off the wall towards the camera
        EXPECT_NEAR(length(ray.direction), 1.0f, 1e-6f);
        // The direction has unit length, so tMax is the distance from the offset origin to the
        // light. The end point must be the light itself, otherwise a blocker near it could be
        // missed or one behind it counted.
        const Vec3 end = ray.origin + ray.direction * ray.tMax;
        const Vec3 light = i % 2 == 0 ? Vec3(0.5f, 2, -1) : Vec3(-2, 0, 1);
        EXPECT_LT(length(end - light), 1e-5f);
    }
}

TEST(WorkloadRays, AmbientOcclusionAndDiffuseRaysAreCosineDistributedAboutTheFacingNormal) {
    WallScene wall;
    const int hits = wall.primaryHits();
    const Vec3 facing(0, 0, -1);                        // the wall's side the camera sees
    const Vec3 diagonal = wall.trace.scene.bounds.max - wall.trace.scene.bounds.min;
    struct Case {
        Workload workload;
        int aoRays;
        float aoDistance;
        size_t perHit;
        float length;                                   // 0: unlimited
    };
    // The first case leaves the distance at 0 and expects the default length; the second sets both
    // the ray count and the distance. Diffuse rays come one per hit whatever aoRays says, and have
    // no length limit.
    const Case cases[] = {
        {Workload::AmbientOcclusion, 8, 0, 8, length(diagonal) / 10},
        {Workload::AmbientOcclusion, 32, 0.75f, 32, 0.75f},
        {Workload::Diffuse, 8, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(workloadName(c.workload));
        const std::vector<WorkRay> rays = wall.rays(c.workload, 7, c.aoRays, c.aoDistance);
        // With 144 hits this is 1152 and 4608 rays for the two ambient occlusion cases and 144 for
        // the diffuse one.
        ASSERT_EQ(rays.size(), size_t(hits) * c.perHit);
        double sumCos = 0;
        int belowHalf = 0;
        for (const WorkRay& ray : rays) {
            EXPECT_NEAR(ray.origin.z, 5 - kSurfaceOffset, 1e-5f);
            EXPECT_NEAR(length(ray.direction), 1.0f, 1e-6f);
            const float cosine = dot(ray.direction, facing);
            EXPECT_GT(cosine, 0.0f);
            sumCos += cosine;
            belowHalf += cosine <= 0.5f;
            if (c.length > 0) {
                EXPECT_FLOAT_EQ(ray.tMax, c.length);
            } else {
                EXPECT_TRUE(std::isinf(ray.tMax));
            }
        }
        // Hundreds to thousands of rays: looser bounds, still far from a uniform hemisphere's 1/2.
        const double n = double(rays.size());
        // 0.236 is the standard deviation of the cosine, and 0.433 that of a yes-or-no outcome
        // with probability 1/4. Five deviations over 144 rays allow 0.098 around 2/3, so the
        // lowest accepted mean is 0.568, still above the 1/2 of a uniform hemisphere.
        EXPECT_NEAR(sumCos / n, 2.0 / 3, 5 * 0.236 / std::sqrt(n));
        EXPECT_NEAR(belowHalf / n, 0.25, 5 * 0.433 / std::sqrt(n));
    }
}

TEST(WorkloadRays, TheSameSeedGivesTheSameRaysAndAnotherSeedOthers) {
    WallScene wall;
    // A repeated seed must reproduce each ray to the last bit, while seeds 11 and 12 must share no
    // ray at the same index. One differing field is enough to make two rays different.
    for (Workload workload : {Workload::AmbientOcclusion, Workload::Diffuse}) {
        const std::vector<WorkRay> a = wall.rays(workload, 11), b = wall.rays(workload, 11), c = wall.rays(workload, 12);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_EQ(a.size(), c.size());
        size_t differing = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_TRUE(sameRay(a[i], b[i])) << i;
            differing += sameRay(a[i], c[i]) ? 0 : 1;
        }
        EXPECT_EQ(differing, a.size());
    }
}

TEST(WorkloadRays, BackFacesSendTheirRaysToTheSideTheRayCameFrom) {
    // The camera behind the wall: the hemisphere turns to face it.
    WindowSize window(8, 8);
    TraceScene trace;
    const Vec3 p00(-1, -1, 5), p10(1, -1, 5), p11(1, 1, 5), p01(-1, 1, 5);
    // The opposite winding to WallScene's: p00, p11, p01 turns the normal to +z. The camera at the
    // origin therefore sees the back of both triangles.
    trace.addTriangles({p00, p11, p01, p00, p10, p11});   // faces +z, away from the camera
    trace.buildTree();
    trace.renderer().width = 8;
    trace.renderer().height = 8;
    setupImagePlane(trace.renderer());
    WorkloadSettings settings;
    settings.workload = Workload::Diffuse;
    const std::vector<WorkRay> rays = makeWorkloadRays(trace.renderer(), *trace.scene.tree, trace.scene.bounds, settings);
    // The loop below would pass without checking anything if no rays came back.
    ASSERT_FALSE(rays.empty());
    for (const WorkRay& ray : rays) {
        // A hemisphere around the stored normal would send these rays towards +z, away from the
        // camera. The origin has to be offset to the near side as well, which the next check
        // covers.
        EXPECT_LT(ray.direction.z, 0.0f);
        EXPECT_LT(ray.origin.z, 5.0f);
    }
}

// ---------------------------------------------------------------- tracing and the reference

TEST(WorkloadTrace, AnswersKeepHitsWithinTheRaysDistancesAndMatchTheSearch) {
    WallScene wall;
    const SPTree& tree = *wall.trace.scene.tree;
    QueryContext context;
    // Straight at the wall: a hit at 5 on one of its two triangles, kept only up to tMax, and
    // found beyond tMin by starting there.
    struct Case {
        float tMin, tMax;
        bool hit;
    };
    // A hit exactly at tMax counts, from the origin or from a later start.
    const Case cases[] = {{0, INFINITY, true}, {0, 5.5f, true}, {0, 4.5f, false}, {4, 6, true}, {5.5f, INFINITY, false},
                          {0, 5, true}, {4, 5, true}, {4, 4.99f, false}, {0, std::nextafter(5.0f, 0.0f), false}};
    // Distances are measured from the ray's origin, not from tMin: with tMin 4 and tMax 6 the hit
    // is still reported at 5. Both ends are tested closely, with tMax at exactly 5 and at the next
    // float below it.
    for (const Case& c : cases) {
        // The point (0.25, 0.5) lies off the diagonal x = y that the two triangles share, so
        // exactly one of them is hit and the search has no tie to settle.
        const WorkRay ray{Vec3(0.25f, 0.5f, 0), Vec3(0, 0, 1), c.tMin, c.tMax};
        const WorkHit answer = answerRay(tree, ray, context);
        EXPECT_EQ(answer.hit(), c.hit) << c.tMin << " " << c.tMax;
        if (c.hit) {
            EXPECT_NEAR(answer.distance, 5.0f, 1e-5f);
            EXPECT_TRUE(answer.triangle == 0 || answer.triangle == 1);
        }
        std::vector<Vec3> corners;
        for (int i = 0; i < tree.triangleCount; ++i) {
            // The corners go in by the tree's triangle order, three to a triangle, so that the
            // search's triangle number is the index of the same triangle in the tree. Another
            // order would make right answers look different.
            for (int k = 0; k < 3; ++k) corners.push_back(tree.allTriangles[i]->vertex[k]);
        }
        // The search goes through the triangles without using the tree, which makes it an
        // independent reference for misses as well as hits.
        EXPECT_TRUE(sameAnswer(searchAllTriangles(corners, ray), answer));
    }

    // The whole workload on two workers gives the one-worker answers, and each answer's count.
    const std::vector<WorkRay> rays = wall.rays(Workload::Diffuse);
    std::vector<WorkHit> one, two;
    WorkloadFigures oneFigures, twoFigures;
    WorkerThreads single(1), pair(2);
    traceWorkload(tree, rays, single, one, oneFigures);
    traceWorkload(tree, rays, pair, two, twoFigures);
    ASSERT_EQ(one.size(), rays.size());
    int64_t hits = 0;
    for (size_t i = 0; i < rays.size(); ++i) {
        // Each ray's answer must not depend on which worker traced it, so the distances are
        // compared as bits and the triangles exactly. A result written to the wrong index would
        // show up here.
        EXPECT_TRUE(sameBits(one[i].distance, two[i].distance) && one[i].triangle == two[i].triangle);
        hits += one[i].hit();
    }
    EXPECT_EQ(oneFigures.rays, int64_t(rays.size()));
    EXPECT_EQ(oneFigures.hits, hits);
    EXPECT_EQ(twoFigures.hits, hits);
    // The test count is a sum over the rays, so sharing them between two workers must neither lose
    // nor double any of it.
    EXPECT_EQ(oneFigures.tests, twoFigures.tests);
    EXPECT_GT(oneFigures.tests, 0);
}

TEST(WorkloadTrace, SameAnswerAndEdgeDifferences) {
    // Two triangles sharing the edge from (0,0,1) to (0,1,1); a third elsewhere.
    const std::vector<Vec3> corners = {Vec3(0, 0, 1), Vec3(1, 0, 1), Vec3(0, 1, 1),
                                       Vec3(0, 0, 1), Vec3(0, 1, 1), Vec3(-1, 0, 1),
                                       Vec3(5, 5, 9), Vec3(6, 5, 9), Vec3(5, 6, 9)};
    // x = 0 puts this ray exactly on the shared edge, where rounding may give the hit to either
    // triangle or to neither. The ray called inside crosses triangle 0 well away from its edges.
    const WorkRay throughEdge{Vec3(0, 0.5f, 0), Vec3(0, 0, 1), 0, INFINITY};
    const WorkRay inside{Vec3(0.25f, 0.25f, 0), Vec3(0, 0, 1), 0, INFINITY};
    const WorkHit miss;
    struct Case {
        const char* what;
        WorkRay ray;
        WorkHit reference, answer;
        bool same, atEdge;
    };
    // sameAnswer accepts a distance of 1.00005 for 1 but not 1.01, and wants the same triangle.
    // For other differences, the nearer of the two hits has to be at an edge: {1, 0} against {9,
    // 2} through the edge is explained, but {0.5, 2} against {1, 0} is not, as the ray doesn't
    // pass near triangle 2. An offset of 1e-7 still counts as the edge; 1e-4 doesn't.
    const Case cases[] = {
        {"both miss", inside, miss, miss, true, false},
        {"same hit within tolerance", inside, {1, 0}, {1.00005f, 0}, true, false},
        {"same triangle too far", inside, {1, 0}, {1.01f, 0}, false, false},
        {"a miss for a hit", inside, {1, 0}, miss, false, false},
        {"a hit for a miss", inside, miss, {1, 0}, false, false},
        {"tie across the shared edge", throughEdge, {1, 0}, {1, 1}, false, true},
        {"another triangle that shares no corner", throughEdge, {1, 0}, {1, 2}, false, false},
        {"slipped through the edge to a farther hit", throughEdge, {1, 0}, {9, 2}, false, true},
        {"slipped through the edge to a miss", throughEdge, {1, 1}, miss, false, true},
        {"a miss well inside a triangle", inside, {1, 0}, miss, false, false},
        {"a nearer hit away from any edge", throughEdge, {1, 0}, {0.5f, 2}, false, false},
        {"the reference slipped through the edge", throughEdge, {9, 2}, {1, 0}, false, true},
        {"the reference missed at the edge", throughEdge, miss, {1, 1}, false, true},
        {"just off the edge by rounding", WorkRay{Vec3(1e-7f, 0.5f, 0), Vec3(0, 0, 1), 0, INFINITY}, {1, 0}, miss,
         false, true},
        {"well off the edge", WorkRay{Vec3(1e-4f, 0.5f, 0), Vec3(0, 0, 1), 0, INFINITY}, {1, 0}, miss, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameAnswer(c.reference, c.answer), c.same) << c.what;
        // atEdge has a meaning only for differing answers, so its value in the cases marked same
        // is never looked at.
        if (!c.same) {
            EXPECT_EQ(differenceAtEdge(corners, c.ray, c.reference, c.answer), c.atEdge) << c.what;
        }
    }
}

TEST(WorkloadTrace, TheTieRulesAnswerIsNoDifferenceAndOthersAreExplainedOrNot) {
    // Triangles 0 and 1 share the edge from (0,0,1) to (0,1,1); triangle 2 lies elsewhere;
    // triangle 3 repeats triangle 1 beyond the others' numbers.
    const std::vector<Vec3> corners = {Vec3(0, 0, 1), Vec3(1, 0, 1), Vec3(0, 1, 1),
                                       Vec3(0, 0, 1), Vec3(0, 1, 1), Vec3(-1, 0, 1),
                                       Vec3(5, 5, 9), Vec3(6, 5, 9), Vec3(5, 6, 9),
                                       Vec3(0, 0, 1), Vec3(0, 1, 1), Vec3(-1, 0, 1)};
    const WorkRay throughEdge{Vec3(0, 0.5f, 0), Vec3(0, 0, 1), 0, INFINITY};
    // Just inside triangle 1 and outside triangle 0, but by so little that an intersection test
    // may see either.
    const WorkRay nearEdge{Vec3(-1e-7f, 0.5f, 0), Vec3(0, 0, 1), 0, INFINITY};   // by rounding
    // This ray crosses triangle 1 and also its copy, triangle 3, at the same distance. It misses
    // triangle 0.
    const WorkRay inTriangle1{Vec3(-0.25f, 0.25f, 0), Vec3(0, 0, 1), 0, INFINITY};
    const WorkRay inTriangle0{Vec3(0.25f, 0.25f, 0), Vec3(0, 0, 1), 0, INFINITY};
    const WorkHit miss;
    struct Case {
        const char* what;
        WorkRay ray;
        WorkHit reference, answer;
        AnswerCheck check;
    };
    // At equal distance the lowest triangle number should win, so a lower number than the
    // reference's is accepted if the ray really meets that triangle there. With inTriangle1 and
    // the reference {1, 3}, the answer {1, 1} is the same because triangle 1 coincides with 3,
    // whereas {1, 0} is a mismatch because the ray doesn't cross triangle 0. A higher number at
    // the shared edge is only explained.
    const Case cases[] = {
        {"the same answer", inTriangle0, {1, 0}, {1, 0}, AnswerCheck::Same},
        {"the lower number at the shared edge: the tie rule's", throughEdge, {1, 1}, {1, 0}, AnswerCheck::Same},
        {"the lower number a rounding away from the edge", nearEdge, {1, 1}, {1, 0}, AnswerCheck::Same},
        {"the higher number at the shared edge: explained", throughEdge, {1, 0}, {1, 1}, AnswerCheck::Explained},
        {"a lower number the ray does not cross", inTriangle1, {1, 3}, {1, 0}, AnswerCheck::Mismatch},
        {"the same triangle twice: the lower number wins", inTriangle1, {1, 3}, {1, 1}, AnswerCheck::Same},
        {"a lower number at another distance", inTriangle1, {1, 1}, {1.5f, 0}, AnswerCheck::Mismatch},
        {"a lower number beyond, the reference at the edge", throughEdge, {1, 1}, {1.5f, 0}, AnswerCheck::Explained},
        {"a triangle elsewhere", throughEdge, {1, 1}, {1, 2}, AnswerCheck::Mismatch},
        {"slipped through the edge to a miss", throughEdge, {1, 1}, miss, AnswerCheck::Explained},
        {"a miss inside a triangle", inTriangle0, {1, 0}, miss, AnswerCheck::Mismatch},
        {"a hit for a miss inside a triangle", inTriangle0, miss, {1, 0}, AnswerCheck::Mismatch},
    };
    // The enum values are compared as ints so that a failure prints readable numbers.
    for (const Case& c : cases) EXPECT_EQ(int(checkAnswer(corners, c.ray, c.reference, c.answer)), int(c.check)) << c.what;
}

TEST(WorkloadTrace, SampleSpreadsOverTheRays) {
    // With fewer rays than the sample asks for, each ray is taken once and none is repeated.
    EXPECT_EQ(sampleRays(3, 10), (std::vector<size_t>{0, 1, 2}));
    const std::vector<size_t> picked = sampleRays(1000, 10);
    ASSERT_EQ(picked.size(), 10u);
    // 1000 rays and a sample of 10 give a stride of 100: rays 0, 100, 200 and so on up to 900.
    // Taking the first ten would cover only one corner of the workload.
    for (size_t k = 0; k < picked.size(); ++k) EXPECT_EQ(picked[k], k * 100);
}

// ---------------------------------------------------------------- ray and hit files

namespace {

// Makes rays that exercise the file format: coordinates of both signs and up to a million, starts
// at zero and later, ends finite and infinite. The tests compare them only with their own copies,
// so the particular values don't matter.
std::vector<WorkRay> someRays() {
    PortableRandom random(5);
    std::vector<WorkRay> rays;
    for (int i = 0; i < 100; ++i) {
        const Vec3 o(random.uniform() * 10 - 5, random.uniform() * 1e6f, -random.uniform());
        // The fixed 0.3 keeps the vector from having zero length, which unit could not normalise.
        const Vec3 d = cosineDirection(unit(Vec3(random.uniform() - 0.5f, 0.3f, random.uniform() - 0.5f)), random);
        const float tMin = i % 3 == 0 ? 0 : random.uniform();
        // The finite maximum is built on top of tMin, so it is never below it; the parser refuses
        // a ray whose maximum is smaller than its minimum.
        rays.push_back(WorkRay{o, d, tMin, i % 2 == 0 ? INFINITY : tMin + random.uniform() * 100});
    }
    return rays;
}

// Lowest byte first, whatever the byte order of the machine: u32(1) gives the bytes 1, 0, 0, 0.
// Listing the characters keeps zero bytes in the string, where a C string would end at the first
// one.
std::string u32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// The low half comes first, which keeps the whole eight bytes in little-endian order.
std::string u64(uint64_t v) { return u32(uint32_t(v)) + u32(uint32_t(v >> 32)); }
std::string f32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return u32(bits);
}
// Eight floats of four bytes make the 32-byte record whose size the header states. The order here
// is part of the format: origin, direction, then the two distances.
std::string rayBytes(const WorkRay& r) {
    return f32(r.origin.x) + f32(r.origin.y) + f32(r.origin.z) + f32(r.direction.x) + f32(r.direction.y) +
           f32(r.direction.z) + f32(r.tMin) + f32(r.tMax);
}

}  // namespace

TEST(RayFiles, RaysAndHitsComeBackBitForBit) {
    const std::vector<WorkRay> rays = someRays();
    std::vector<WorkRay> back;
    std::string message;
    ASSERT_TRUE(parseRayFile(rayFileBytes(rays), "r", back, message)) << message;
    ASSERT_EQ(back.size(), rays.size());
    for (size_t i = 0; i < rays.size(); ++i) EXPECT_TRUE(sameRay(rays[i], back[i])) << i;

    // The list mixes hits and misses. 123456789 is too large for a float to hold exactly, so it
    // would come back changed if triangle numbers were stored as floats.
    const std::vector<WorkHit> hits = {{1.5f, 0}, WorkHit(), {3e5f, 123456789}, WorkHit(), {0.01f, 7}};
    std::vector<WorkHit> hitsBack;
    ASSERT_TRUE(parseHitFile(hitFileBytes(hits), "h", hitsBack, message)) << message;
    ASSERT_EQ(hitsBack.size(), hits.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_TRUE(sameBits(hitsBack[i].distance, hits[i].distance));
        EXPECT_EQ(hitsBack[i].triangle, hits[i].triangle);
    }

    // Empty files are files too.
    ASSERT_TRUE(parseRayFile(rayFileBytes({}), "r", back, message)) << message;
    // back still held the 100 rays of the earlier read, so a successful parse has to replace the
    // contents rather than add to them.
    EXPECT_TRUE(back.empty());

    // Through the file system.
    char pattern[] = "/tmp/tolvanne-rays-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array. The
    // folder is new for each run, and parallel runs don't meet.
    const std::string folder = mkdtemp(pattern);
    ASSERT_TRUE(writeRayFile(folder + "/a.rays", rays, message)) << message;
    ASSERT_TRUE(readRayFile(folder + "/a.rays", back, message)) << message;
    EXPECT_EQ(back.size(), rays.size());
    ASSERT_TRUE(writeHitFile(folder + "/a.hits", hits, message)) << message;
    ASSERT_TRUE(readHitFile(folder + "/a.hits", hitsBack, message)) << message;
    EXPECT_EQ(hitsBack.size(), hits.size());
    // This file was never written. The failure has to come back as false with a message.
    EXPECT_FALSE(readRayFile(folder + "/none.rays", back, message));
    EXPECT_NE(message.find("cannot open"), std::string::npos) << message;
    // The files go first because rmdir removes only an empty folder.
    std::remove((folder + "/a.rays").c_str());
    std::remove((folder + "/a.hits").c_str());
    rmdir(folder.c_str());
}

TEST(RayFiles, TheLayoutIsTheDocumentedOne) {
    // A file put together by hand, as another program would write it, reads back; and the
    // writer makes the same bytes.
    const WorkRay ray{Vec3(1, -2, 0.5f), Vec3(0, 0.6f, 0.8f), 0.25f, INFINITY};
    // The header takes 24 bytes: eight of magic, the version, the record size and a 64-bit count.
    // The records follow directly, so this file of one ray is 56 bytes long.
    const std::string expected = std::string("TOLVRAYS") + u32(1) + u32(32) + u64(1) + rayBytes(ray);
    EXPECT_EQ(rayFileBytes({ray}), expected);
    // A hit record is 8 bytes, the distance and then the triangle. A miss is written as an
    // infinite distance with triangle 0xFFFFFFFF, which is -1 as a signed number.
    const std::string hits = std::string("TOLVHITS") + u32(1) + u32(8) + u64(2) + f32(2.5f) + u32(42) +
                             f32(INFINITY) + u32(0xFFFFFFFFu);
    EXPECT_EQ(hitFileBytes({{2.5f, 42}, WorkHit()}), hits);
}

TEST(RayFiles, RefusesMalformedFilesSayingWhatIsWrong) {
    const WorkRay good{Vec3(1, 2, 3), Vec3(0, 0, 1), 0, 10};
    // Stops before the count, so each case can state a count that agrees or disagrees with the
    // bytes after it.
    const std::string head1 = std::string("TOLVRAYS") + u32(1) + u32(32);
    auto withRay = [&](WorkRay r) { return head1 + u64(1) + rayBytes(r); };
    // Each copy departs from the good ray in one respect, so the message can be matched to that
    // one problem.
    WorkRay nanOrigin = good, zeroDirection = good, negativeMin = good, maxBelowMin = good, nanMax = good,
            infiniteDirection = good;
    nanOrigin.origin.y = NAN;
    zeroDirection.direction = Vec3(0, 0, 0);
    negativeMin.tMin = -1;
    maxBelowMin.tMin = 5;
    maxBelowMin.tMax = 4;
    nanMax.tMax = NAN;
    infiniteDirection.direction.x = INFINITY;
    struct Case {
        const char* what;
        std::string bytes;
        const char* said;
    };
    // The cases go wrong at different depths: the magic, the header, the length, then the values
    // of a ray. Cutting withRay(good) to 24 + 16 bytes leaves the header and half a record. A
    // count of 2^62 times 32 bytes would wrap to 0 in 64 bits, so the length check must not rest
    // on that product.
    const Case cases[] = {
        {"an empty file", "", "is not a ray file"},
        {"another kind of file", "\x89PNG\r\n\x1a\n0000000000000000", "is not a ray file"},
        {"a hit file", hitFileBytes({WorkHit()}), "is not a ray file"},
        {"a header cut short", head1 + u32(1), "is cut short"},
        {"another version", std::string("TOLVRAYS") + u32(2) + u32(32) + u64(0), "version 2"},
        {"another record size", std::string("TOLVRAYS") + u32(1) + u32(28) + u64(0), "28 bytes per record"},
        {"fewer rays than its count", head1 + u64(2) + rayBytes(good), "is cut short"},
        {"half a ray missing", withRay(good).substr(0, 24 + 16), "is cut short"},
        {"a count past any file", head1 + u64(uint64_t(1) << 62) + rayBytes(good), "is cut short"},
        {"more bytes than its count", withRay(good) + "x", "is too long"},
        {"a ray more than its count", withRay(good) + rayBytes(good), "is too long"},
        {"a NaN coordinate", withRay(nanOrigin), "not a finite number"},
        {"an infinite direction", withRay(infiniteDirection), "not a finite number"},
        {"a zero direction", withRay(zeroDirection), "zero direction"},
        {"a negative minimum", withRay(negativeMin), "minimum distance"},
        {"a maximum below the minimum", withRay(maxBelowMin), "maximum distance"},
        {"a NaN maximum", withRay(nanMax), "maximum distance"},
    };
    for (const Case& c : cases) {
        // Starts with one ray in the output, so that a parser which cleared or partly filled it
        // before refusing would be noticed.
        std::vector<WorkRay> rays = {good};
        std::string message;
        EXPECT_FALSE(parseRayFile(c.bytes, "in.rays", rays, message)) << c.what;
        EXPECT_NE(message.find(c.said), std::string::npos) << c.what << ": " << message;
        // The message must quote the name passed in, so a user can tell which file was refused.
        EXPECT_NE(message.find("'in.rays'"), std::string::npos) << c.what << ": " << message;
        EXPECT_EQ(rays.size(), 1u) << c.what << ": a refused file leaves the rays alone";
    }

    const std::string hitHead = std::string("TOLVHITS") + u32(1) + u32(8);
    // A record must be either a finite distance with a triangle number or an infinite distance
    // with -1. Mixtures of the two are refused, and so is 0xFFFFFFFE, which is -2.
    const Case hitCases[] = {
        {"a ray file", rayFileBytes({good}), "is not a hit file"},
        {"another version", std::string("TOLVHITS") + u32(3) + u32(8) + u64(0), "version 3"},
        {"cut short", hitHead + u64(2) + f32(1) + u32(0), "is cut short"},
        {"too long", hitHead + u64(1) + f32(1) + u32(0) + "abcd", "is too long"},
        {"a miss with a distance", hitHead + u64(1) + f32(1) + u32(0xFFFFFFFFu), "neither a hit"},
        {"a hit without a distance", hitHead + u64(1) + f32(INFINITY) + u32(3), "neither a hit"},
        {"a triangle below -1", hitHead + u64(1) + f32(INFINITY) + u32(0xFFFFFFFEu), "neither a hit"},
    };
    for (const Case& c : hitCases) {
        std::vector<WorkHit> hits;
        std::string message;
        EXPECT_FALSE(parseHitFile(c.bytes, "in.hits", hits, message)) << c.what;
        EXPECT_NE(message.find(c.said), std::string::npos) << c.what << ": " << message;
    }
}

// ---------------------------------------------------------------- options

TEST(WorkloadOptions, ParseAndRefuseWhatDoesNotBelongTogether) {
    // The arguments leave out the program name, which the loop puts in front. For a refused line,
    // said is a part of the message that identifies the reason, so a refusal for some other reason
    // fails the test.
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* said;                               // in the message when refused
    };
    // 18446744073709551615 is 2^64 - 1, the largest seed, and one more has to be refused rather
    // than wrapped or capped. So does -1, which C's own unsigned conversion would accept and turn
    // into that same largest value.
    const Case cases[] = {
        {{}, true, ""},
        {{"--workload=render"}, true, ""},
        {{"--workload=ao", "--ao-rays=16", "--ao-distance=0.5", "--seed=18446744073709551615"}, true, ""},
        {{"--workload", "shadow", "--write-rays=x", "--write-hits=y"}, true, ""},
        {{"--rays=in.rays", "--write-hits=y"}, true, ""},
        {{"--workload=bounce"}, false, "unknown workload 'bounce'"},
        {{"--seed=3"}, false, "--seed belongs to a workload"},
        {{"--workload=render", "--write-rays=x"}, false, "--write-rays belongs to a workload"},
        {{"--workload=primary", "--rays=x"}, false, "takes no --workload"},
        {{"--workload=ao", "--ao-rays=0"}, false, "--ao-rays"},
        {{"--workload=ao", "--ao-distance=-1"}, false, "positive number"},
        {{"--workload=ao", "--seed=-1"}, false, "--seed"},
        {{"--workload=ao", "--seed=18446744073709551616"}, false, "--seed"},
        {{"--workload=diffuse", "--sweep=depth:10,20"}, true, ""},
        {{"--workload=diffuse,ao", "--shard=1/2"}, true, ""},
        {{"--sweep=workload:primary,ao", "--sweep=size:40,60x30", "--shard=2/3", "--seed=4"}, true, ""},
        {{"--sweep=workload:primary,render"}, false, "needs primary, shadow, ao or diffuse, not 'render'"},
        {{"--workload=ao", "--sweep=workload:primary"}, false, "not in both"},
        {{"--rays=x", "--sweep=depth:10,20"}, false, "--rays traces the rays of one file"},
        {{"--rays=x", "--shard=1/2"}, false, "--rays traces the rays of one file"},
        {{"--workload=primary", "--write-rays=x", "--shard=1/2"}, false, "without --sweep or --shard"},
        {{"--sweep=workload:primary", "--write-hits=x"}, false, "without --sweep or --shard"},
        {{"--workload=primary", "--report-from=x.csv"}, false, "it takes no --workload or --rays"},
        {{"--workload=primary,shadow,ao,diffuse", "--report"}, true, ""},
        {{"--workload=ao,primary,ao"}, false, "given twice"},
        {{"--workload=primary,render"}, false, "render is a run of its own"},
        {{"--workload=primary,ao", "--write-hits=x"}, false, "single workload"},
        {{"--workload=primary,"}, false, "unknown workload ''"},
        {{"--workload=primary", "--rays="}, false, "needs a file name"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> strings = {"tolvanne-bench"};
        strings.insert(strings.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers refer to the characters inside strings, so that vector must stay unchanged
        // until the parser has returned.
        for (std::string& s : strings) argv.push_back(&s[0]);
        // New options for each case, so nothing set by one command line carries over to the next.
        BenchOptions options;
        std::string message;
        const ParseResult result = parseBenchOptions(int(argv.size()), argv.data(), options, message);
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        // The message is printed with the arguments, so when a good command line is refused the
        // failure shows the parser's reason.
        EXPECT_EQ(result == ParseResult::Run, c.ok) << joined << message;
        if (!c.ok) {
            EXPECT_NE(message.find(c.said), std::string::npos) << joined << message;
        }
    }

    BenchOptions options;
    std::string message;
    std::vector<std::string> strings = {"b", "--workload=ao,diffuse", "--ao-rays=3", "--seed=42"};
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(&s[0]);
    ASSERT_EQ(parseBenchOptions(int(argv.size()), argv.data(), options, message), ParseResult::Run);
    // With a list of workloads, the single workload field takes the first of them.
    EXPECT_EQ(options.workload, Workload::AmbientOcclusion);
    EXPECT_EQ(options.workloads, (std::vector<Workload>{Workload::AmbientOcclusion, Workload::Diffuse}));
    EXPECT_EQ(options.aoRays, 3);
    EXPECT_EQ(options.seed, 42u);
    EXPECT_TRUE(options.queryRun());

    // A sweep over the workload is a workload run; each combination traces its workload alone.
    strings = {"b", "--sweep=workload:shadow,diffuse", "--sweep=depth:7,9"};
    // Assigning to strings may free or move the old characters, so the earlier pointers are
    // dropped and collected afresh.
    argv.clear();
    for (std::string& s : strings) argv.push_back(&s[0]);
    // The same options object is parsed into a second time. The workloads checked below must come
    // from the sweep and not from the earlier list of ao and diffuse.
    ASSERT_EQ(parseBenchOptions(int(argv.size()), argv.data(), options, message), ParseResult::Run) << message;
    EXPECT_TRUE(options.queryRun());
    ASSERT_EQ(options.sweep.combinationCount(), 4);
    // Two workloads times two depths make four combinations, and the sweep given first changes
    // slowest: shadow at 7, shadow at 9, diffuse at 7, diffuse at 9. The depth therefore follows
    // from whether c is even or odd.
    const Workload expected[] = {Workload::Shadow, Workload::Shadow, Workload::Diffuse, Workload::Diffuse};
    for (int c = 0; c < 4; ++c) {
        const BenchOptions run = options.sweep.optionsFor(options, c);
        EXPECT_EQ(run.workload, expected[c]) << c;
        // The list must shrink to the one workload along with the single field, otherwise each
        // combination would trace the swept workloads again.
        EXPECT_EQ(run.workloads, std::vector<Workload>{expected[c]}) << c;
        EXPECT_EQ(run.treeDepth, c % 2 == 0 ? 7 : 9) << c;
    }
}
