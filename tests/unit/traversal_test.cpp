// The ray/box tests, the nearest-hit query of every tree kind on small exact scenes, and the
// intersection test count.
#include <gtest/gtest.h>

#include <cmath>

#include "tree_scene.h"

namespace {

const Box kUnitBox{Vec3(0, 0, 0), Vec3(1, 1, 1)};

const TreeCase kKinds[] = {
    {"BSP root leaf", TreeKind::BSP, 0, 50},
    {"BSP(6,1)", TreeKind::BSP, 6, 1},
    {"kD", TreeKind::KD, 20, 50},
    {"Oc(3,1)", TreeKind::Oc, 3, 1},
    {"BVH", TreeKind::BVH, 0, 0},
    {"BVH4", TreeKind::BVH4, 0, 0},
    {"BVH8", TreeKind::BVH8, 0, 0},
};

struct Answer {
    bool hit;
    Vec3 point, normal;
    Material* material;
};

Answer ask(const SPTree& tree, Vec3 origin, Vec3 direction, QueryContext& context) {
    Answer a{false, Vec3(), Vec3(), nullptr};
    a.hit = tree.intersect(Ray{origin, direction}, a.point, a.normal, a.material, context);
    return a;
}

Answer ask(const SPTree& tree, Vec3 origin, Vec3 direction) {
    QueryContext context;
    return ask(tree, origin, direction, context);
}

}  // namespace

TEST(RayBoxSpan, DistancesOfTheFacesCrossed) {
    struct Case {
        const char* name;
        Vec3 origin, direction;
        bool result;
        float tNear, tFar;
    } cases[] = {
        {"from outside", Vec3(-1, 0.5f, 0.5f), Vec3(1, 0, 0), true, 1, 2},
        {"direction not unit", Vec3(-1, 0.5f, 0.5f), Vec3(2, 0, 0), true, 0.5f, 1},
        {"from inside", Vec3(0.5f, 0.5f, 0.5f), Vec3(1, 0, 0), true, -0.5f, 0.5f},
        {"box behind the origin", Vec3(2, 0.5f, 0.5f), Vec3(1, 0, 0), true, -2, -1},
        {"along an edge (closed ranges)", Vec3(-1, 1, 1), Vec3(1, 0, 0), true, 1, 2},
        {"diagonal through corners", Vec3(-1, -1, -1), Vec3(1, 1, 1), true, 1, 2},
        {"beside the box", Vec3(-1, 1.5f, 0.5f), Vec3(1, 0, 0), false, 1e9f, -1e9f},
        {"parallel outside the slab", Vec3(0.5f, 2, 0.5f), Vec3(0, 0, 1), false, 1e9f, -1e9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float tNear = 0, tFar = 0;
        EXPECT_EQ(rayBoxSpan(Ray{c.origin, c.direction}, kUnitBox, tNear, tFar), c.result);
        EXPECT_FLOAT_EQ(tNear, c.tNear);
        EXPECT_FLOAT_EQ(tFar, c.tFar);
    }
}

TEST(RayBoxEntry, NearestFaceAtOrAheadOfTheOrigin) {
    struct Case {
        const char* name;
        Vec3 origin, direction;
        bool result;
        float t;
    } cases[] = {
        {"from outside: the entry face", Vec3(-1, 0.5f, 0.5f), Vec3(1, 0, 0), true, 1},
        {"from inside: the exit face", Vec3(0.25f, 0.5f, 0.5f), Vec3(1, 0, 0), true, 0.75f},
        {"origin on a face", Vec3(0, 0.5f, 0.5f), Vec3(1, 0, 0), true, 0},
        {"box behind", Vec3(2, 0.5f, 0.5f), Vec3(1, 0, 0), false, 1e9f},
        {"beside the box", Vec3(-1, 1.5f, 0.5f), Vec3(1, 0, 0), false, 1e9f},
        {"slanted entry through the top", Vec3(0.5f, 3, 0.5f), Vec3(0.1f, -1, 0), true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float t = -5;
        EXPECT_EQ(rayBoxEntry(Ray{c.origin, c.direction}, kUnitBox, t), c.result);
        EXPECT_FLOAT_EQ(t, c.t);
    }
}

// One triangle in the plane z = 0 with distinct corner normals, plus a large far wall at z = -6
// that sets the scene box so that the triangle is well inside it.
TEST(TreeIntersect, EdgeCasesOfTheTriangleTest) {
    TreeScene fixture;
    const std::vector<TriangleCorners> normals = {
        {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)},
        {Vec3(0, 0, 1), Vec3(0, 0, 1), Vec3(0, 0, 1)},
    };
    Mesh* mesh = fixture.addMesh({{Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 4, 0)},
                                  {Vec3(-20, -20, -6), Vec3(40, -20, -6), Vec3(-20, 40, -6)}},
                                 Vec3(), Vec3(), normals);
    for (const TreeCase& k : kKinds) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<SPTree> tree = buildTree(k, fixture.scene);
        struct Case {
            const char* name;
            Vec3 origin, direction;
            bool hit;
            Vec3 point;
        } cases[] = {
            {"inside, from above", Vec3(1, 1, 5), Vec3(0, 0, -1), true, Vec3(1, 1, 0)},
            {"from below: back faces are hit", Vec3(1, 1, -2), Vec3(0, 0, 1), true, Vec3(1, 1, 0)},
            {"on the long edge", Vec3(2, 2, 5), Vec3(0, 0, -1), true, Vec3(2, 2, 0)},
            {"on a short edge", Vec3(2, 0, 5), Vec3(0, 0, -1), true, Vec3(2, 0, 0)},
            {"on a corner", Vec3(0, 0, 5), Vec3(0, 0, -1), true, Vec3(0, 0, 0)},
            {"on the corner opposite", Vec3(0.5f, 3.5f, 5), Vec3(-0.5f, 0.5f, -5), true, Vec3(0, 4, 0)},
            {"just outside the long edge", Vec3(2.001f, 2, 5), Vec3(0, 0, -1), true, Vec3(2.001f, 2, -6)},
            {"slanted", Vec3(-1, 1, 2), Vec3(1, 0, -1), true, Vec3(1, 1, 0)},
            {"non-unit direction", Vec3(1, 1, 5), Vec3(0, 0, -0.25f), true, Vec3(1, 1, 0)},
            {"parallel to the plane", Vec3(-1, 1, 0.5f), Vec3(1, 0, 0), false, Vec3()},
            {"origin in the plane (t = 0)", Vec3(1, 1, 0), Vec3(0, 0.3f, -1), true, Vec3(1, 2.8f, -6)},
            {"starting between: only t > 0", Vec3(1, 1, -1), Vec3(0, 0, -1), true, Vec3(1, 1, -6)},
            {"pointing away from the scene", Vec3(1, 1, 5), Vec3(0, 0, 1), false, Vec3()},
            {"missing the scene box", Vec3(50, 50, 5), Vec3(0, 0, -1), false, Vec3()},
            {"beyond 1e10 along the ray", Vec3(1, 1, 5), Vec3(0, 0, -1e-10f), false, Vec3()},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Answer a = ask(*tree, c.origin, c.direction);
            ASSERT_EQ(a.hit, c.hit);
            if (!c.hit) continue;
            EXPECT_NEAR(a.point.x, c.point.x, 1e-5f);
            EXPECT_NEAR(a.point.y, c.point.y, 1e-5f);
            EXPECT_NEAR(a.point.z, c.point.z, 1e-5f);
            EXPECT_EQ(a.material, mesh->material.get());
        }
        // The normal is the corner normals blended by the barycentric weights, seen from either
        // side: at (1, 1) the weights are (0.5, 0.25, 0.25).
        const Vec3 blended = normalize(Vec3(0.5f, 0.25f, 0.25f));
        for (float side : {1.0f, -1.0f}) {
            const Answer a = ask(*tree, Vec3(1, 1, 3 * side), Vec3(0, 0, -side));
            ASSERT_TRUE(a.hit);
            EXPECT_NEAR(a.normal.x, blended.x, 1e-6f);
            EXPECT_NEAR(a.normal.y, blended.y, 1e-6f);
            EXPECT_NEAR(a.normal.z, blended.z, 1e-6f);
        }
    }
}

TEST(TreeIntersect, FloorsAndWallsOfAnyOrientation) {
    TreeScene fixture;
    fixture.addMesh({
        {Vec3(-5, 0, -5), Vec3(5, 0, -5), Vec3(-5, 0, 5)},    // floor, y = 0 (the box's bottom)
        {Vec3(3, 0, -5), Vec3(3, 4, -5), Vec3(3, 0, 5)},      // wall parallel to z, x = 3
        {Vec3(-5, 0, -4), Vec3(5, 0, -4), Vec3(-5, 4, -4)},   // wall parallel to x, z = -4
        {Vec3(-4, 1, 1), Vec3(-2, 3, 1), Vec3(-3, 2, 3)},     // slanted
    });
    for (const TreeCase& k : kKinds) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<SPTree> tree = buildTree(k, fixture.scene);
        struct Case {
            const char* name;
            Vec3 origin, direction;
            Vec3 point;
        } cases[] = {
            {"floor from above", Vec3(-2, 6, -2), Vec3(0, -1, 0), Vec3(-2, 0, -2)},
            {"floor at a slant", Vec3(-3, 2, -3), Vec3(0.3f, -1, 0.2f), Vec3(-2.4f, 0, -2.6f)},
            {"wall x = 3", Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(3, 1, 0)},
            {"wall z = -4", Vec3(0, 1, 0), Vec3(0, 0, -1), Vec3(0, 1, -4)},
            // The median split's second level lies at y = 2: a ray starting on it and heading
            // down must search below it.
            {"down from a split plane", Vec3(-1, 2, -1), Vec3(0.1f, -1, 0), Vec3(-0.8f, 0, -1)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Answer a = ask(*tree, c.origin, c.direction);
            ASSERT_TRUE(a.hit);
            EXPECT_NEAR(length(a.point - c.point), 0, 1e-5f);
        }
        // And many floor hits near the scene box's bottom face, where a rounded hit point can
        // land just below the box.
        for (int i = 0; i < 200; ++i) {
            const Vec3 target(-4.5f + 0.0197f * float(i), 0, 3.5f - 0.0391f * float(i));
            const Vec3 origin(0.7f, 7.3f, 0.3f);
            const Vec3 direction = normalize(target - origin);
            const Answer a = ask(*tree, origin, direction);
            const BruteHit expected = bruteForceHit(*tree, Ray{origin, direction});
            ASSERT_TRUE(a.hit) << "floor ray " << i;
            EXPECT_LT(length(a.point - expected.point), 1e-5f) << "floor ray " << i;
        }
    }
}

// Median split at x = 2 (depth 0) and y = 2 (depth 1): four leaves.
//   A: small, x < 2, y < 2, facing x at x = 1      -> leaf LL
//   B: small, x < 2, y > 2                         -> leaf LU
//   C: small, x > 2, y < 2                         -> leaf UL
//   D: the plane z = 3 across the whole box        -> every leaf
TEST(TreeIntersect, TestCountAddsTheListOfEveryLeafVisited) {
    TreeScene fixture;
    fixture.addMesh({
        {Vec3(1, 0.5f, 0.5f), Vec3(1, 1.5f, 0.5f), Vec3(1, 0.5f, 1.5f)},
        {Vec3(0.5f, 3, 0.5f), Vec3(1.5f, 3, 0.5f), Vec3(0.5f, 3.5f, 1.5f)},
        {Vec3(3, 0.5f, 0.5f), Vec3(3.5f, 0.5f, 0.5f), Vec3(3, 1.5f, 1.5f)},
        {Vec3(0, 0, 3), Vec3(4, 0, 3), Vec3(0, 4, 3)},
    });
    fixture.addMesh({{Vec3(4, 4, 0), Vec3(4, 4, 4), Vec3(4, 3.9f, 4)}});  // sets the box to 4 x 4 x 4
    const std::unique_ptr<SPTree> built = buildTree({"BSP(2,1)", TreeKind::BSP, 2, 1}, fixture.scene);
    const SPTree& tree = *built;
    ASSERT_EQ(tree.root->split, 2.0f);
    ASSERT_EQ(tree.root->children[0]->split, 2.0f);
    const int ll = tree.root->children[0]->children[0]->triangles->length;
    const int ul = tree.root->children[1]->children[0]->triangles->length;
    ASSERT_EQ(ll, 2);  // A, D
    ASSERT_EQ(ul, 2);  // C, D
    struct Case {
        const char* name;
        Vec3 origin, direction;
        bool hit;
        int tests;
    } cases[] = {
        {"misses the box: no leaf", Vec3(-1, 9, 1), Vec3(1, 0, 0), false, 0},
        {"hits A in the first leaf", Vec3(-1, 1, 1), Vec3(1, 0, 0), true, ll},
        {"under D through LL and UL, no hit", Vec3(-1, 0.2f, 2.5f), Vec3(1, 0, 0), false, ll + ul},
        {"down onto D in LL", Vec3(1, 1, 10), Vec3(0, 0, -1), true, ll},
    };
    QueryContext context;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context.intersectionTestCount = 0;
        const int64_t before = context.currentRayId;
        const Answer a = ask(tree, c.origin, c.direction, context);
        EXPECT_EQ(a.hit, c.hit);
        EXPECT_EQ(context.intersectionTestCount, c.tests);
        EXPECT_EQ(context.currentRayId, before + 1);
    }
}

// A triangle reaching across the split plane is listed in both leaves; a ray meeting it beyond
// the plane finds it in the first leaf, whose box test rejects the point, and accepts it in the
// second, counting it in both.
TEST(TreeIntersect, HitBeyondTheFirstLeafIsAcceptedInTheSecond) {
    TreeScene fixture;
    fixture.addMesh({{Vec3(0.2f, 0, 0), Vec3(1.8f, 0, 1), Vec3(0.2f, 2, 2)},
                     {Vec3(0, 0, 0), Vec3(0, 2, 0), Vec3(0, 0, 0.1f)},
                     {Vec3(2, 2, 2), Vec3(2, 2, 1.9f), Vec3(2, 1.9f, 2)}});
    const std::unique_ptr<SPTree> built = buildTree({"BSP(1,1)", TreeKind::BSP, 1, 1}, fixture.scene);
    const SPTree& tree = *built;
    ASSERT_EQ(tree.root->split, 1.0f);
    const int lower = tree.root->children[0]->triangles->length;
    const int upper = tree.root->children[1]->triangles->length;
    QueryContext context;
    const Answer a = ask(tree, Vec3(-1, 0.1f, 0.9125f), Vec3(1, 0, 0), context);
    ASSERT_TRUE(a.hit);
    EXPECT_NEAR(a.point.x, 1.5f, 1e-5f);
    EXPECT_EQ(context.intersectionTestCount, lower + upper);
}
