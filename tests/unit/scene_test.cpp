/*
 * Checks what createScene puts together, how updateSceneBounds folds the mesh boxes, and what
 * adding, deleting and rebuilding do to a scene. The DefaultScene tests share one scene and the
 * console text captured while it was built, so none of them may change it. The other tests build
 * their own: the broken-bunny test calls createScene on temporary directories, and the bounds and
 * action tests use SmallScene, whose constructor redirects the console and whose destructor resets
 * it. Bounds matter throughout, because a tree takes its root box from them and they must be
 * current before it is built.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "accel/kd_tree.h"
#include "accel/median_split_tree.h"
#include "accel/bvh.h"
#include "accel/bvh4.h"
#include "accel/bvh8.h"
#include "accel/oc_tree.h"
#include "accel/scene_tree.h"
#include "app/input.h"
#include "app/scene.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "small_scene.h"
#include "trace_scene.h"

namespace {

// Splits on newlines. The newline that ends the last line adds no empty entry, so the size of the
// result is the number of printed lines, and an empty text gives an empty vector.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The start-up scene over the shipped meshes, built once for the read-only checks.
class DefaultScene : public ::testing::Test {
protected:
    static Scene* scene;
    static std::string consoleText;

    // The console points at a local stream while the scene is built, so it must be reset before
    // this function returns and the stream dies. The text is copied out for the test that reads
    // the printed lines.
    static void SetUpTestSuite() {
        std::ostringstream captured;
        setConsole(&captured);
        scene = createScene(TOLVANNE_DATA_DIR);
        setConsole(nullptr);
        consoleText = captured.str();
    }
    static void TearDownTestSuite() {
        destroyScene(scene);
        scene = nullptr;
    }
};

Scene* DefaultScene::scene = nullptr;
std::string DefaultScene::consoleText;

}  // namespace

TEST_F(DefaultScene, HoldsBunnyThenPlaneAndLightAThenB) {
    ASSERT_NE(scene, nullptr);
    // An assertion rather than an expectation, since the lines below index both entries.
    ASSERT_EQ(scene->objects->length, 2);
    Mesh* bunny = (*scene->objects)[0];
    Mesh* plane = (*scene->objects)[1];
    EXPECT_TRUE(bunny->loadError.empty()) << bunny->loadError;
    EXPECT_TRUE(plane->loadError.empty()) << plane->loadError;
    EXPECT_GT(bunny->triangleCount, 10000);   // the Stanford bunny
    EXPECT_LT(plane->triangleCount, 1000);    // the floor grid
    EXPECT_EQ(bunny->normalSign, 1);
    EXPECT_EQ(plane->normalSign, 1);
    EXPECT_EQ(bunny->material->reflectivity, 0);
    EXPECT_EQ(plane->material->reflectivity, 0.5f);
    EXPECT_EQ(plane->material->color, Vec3(1, 1, 1));
    // Each mesh needs a material of its own: with a shared one, the floor's reflectivity of 0.5
    // would show on the bunny too.
    EXPECT_NE(bunny->material, plane->material);

    // The floor sits at the bunny's lowest point, centred under it.
    EXPECT_EQ(plane->transform.position, Vec3(0, bunny->box.min.y, 0));
    // Element 13 is the y part of the translation. Setting transform.position alone does not touch
    // the matrix, so this tells a moved floor from one whose position was merely written down.
    EXPECT_EQ(plane->transform.matrix[13], bunny->box.min.y);   // the transform was rebuilt
    // Equality also means that the floor's own lowest point lies at height 0 before it is moved.
    // The comparison allows rounding because the box is computed from transformed vertices.
    EXPECT_FLOAT_EQ(plane->box.min.y, bunny->box.min.y);        // and the box after it

    ASSERT_EQ(scene->lights->length, 2);
    const Light& a = *(*scene->lights)[0];
    const Light& b = *(*scene->lights)[1];
    EXPECT_EQ(a.transform.position, Vec3(5, 5, 1));
    EXPECT_EQ(a.color, Vec3(0.1f, 0.1f, 0.5f));
    EXPECT_EQ(b.transform.position, Vec3(-5, 5, 1));
    EXPECT_EQ(b.color, Vec3(1, 0.6f, 0.3f));
    for (const Light* light : {&a, &b}) {
        EXPECT_FALSE(light->isArea);
        EXPECT_EQ(light->sampleCount, 9);
    }

    EXPECT_EQ(scene->objects->capacity, 256);
    EXPECT_EQ(scene->lights->capacity, 256);
}

TEST_F(DefaultScene, SetsCameraTreeRendererAndFlags) {
    ASSERT_NE(scene, nullptr);
    const Camera& camera = *scene->camera;
    EXPECT_EQ(camera.fieldOfView, 45);
    EXPECT_EQ(camera.nearPlane, 0.01f);
    EXPECT_EQ(camera.farPlane, 100);
    EXPECT_EQ(camera.target, Vec3(0, 0, 0));
    EXPECT_EQ(camera.desiredTarget, Vec3(0, 0, 0));

    // Bounds: the union of the two mesh boxes.
    Box expected = (*scene->objects)[0]->box;
    const Box& plane = (*scene->objects)[1]->box;
    // Starts from the bunny's box and widens it axis by axis with the floor's, so the expected box
    // is worked out here without calling updateSceneBounds.
    for (int axis = 0; axis < 3; ++axis) {
        expected.min[axis] = std::fmin(expected.min[axis], plane.min[axis]);
        expected.max[axis] = std::fmax(expected.max[axis], plane.max[axis]);
    }
    EXPECT_TRUE(sameBox(scene->bounds, expected));

    ASSERT_NE(scene->tree, nullptr);
    EXPECT_STREQ(scene->tree->label, "BSP tree");
    EXPECT_EQ(scene->tree->maxDepth, 20);
    EXPECT_EQ(scene->tree->leafSize, 50);
    EXPECT_TRUE(sameBox(scene->tree->rootBox, scene->bounds));
    EXPECT_EQ(scene->tree->triangleCount, (*scene->objects)[0]->triangleCount + (*scene->objects)[1]->triangleCount);
    // The label is only text; the casts check the type itself, and that the median-split tree is
    // not a kD-tree under another name.
    EXPECT_NE(dynamic_cast<MedianSplitTree*>(scene->tree), nullptr);
    EXPECT_EQ(dynamic_cast<KdTree*>(scene->tree), nullptr);

    // The scene's own settings must match those the first tree was built with, because rebuildTree
    // reads them for the next one.
    EXPECT_EQ(scene->treeDepth, 20);
    EXPECT_EQ(scene->leafSize, 50);
    EXPECT_FALSE(scene->hideMeshes);
    EXPECT_FALSE(scene->showingRender);
    EXPECT_EQ(scene->selected, nullptr);
    ASSERT_NE(scene->renderer, nullptr);
    EXPECT_EQ(scene->renderer->scene, scene);
    EXPECT_EQ(scene->renderer->width, 640);
    EXPECT_EQ(scene->renderer->height, 640);
    EXPECT_FALSE(scene->renderer->pseudoColor);
}

TEST_F(DefaultScene, PrintsTwoLoadsThenTheTreeBuild) {
    std::vector<std::string> lines = linesOf(consoleText);
    ASSERT_EQ(lines.size(), 4u) << consoleText;
    EXPECT_EQ(lines[0], "Loading from .obj file");
    EXPECT_EQ(lines[1], "Loading from .obj file");
    EXPECT_EQ(lines[2], "Tree construction has started.");
    // rfind limited to position 0 can match only at the start, which makes this a prefix test. The
    // time that follows differs from run to run and is not compared.
    EXPECT_EQ(lines[3].rfind("BSP tree is built in ", 0), 0u) << lines[3];
    // The ending is 8 characters long, counting its leading space.
    EXPECT_EQ(lines[3].substr(lines[3].size() - 8), " seconds") << lines[3];
}

TEST(DefaultSceneSetUp, ABunnyWithoutTrianglesLeavesTheFloorAtTheOrigin) {
    // The floor goes under the bunny's lowest point; a bunny file that is broken or holds no
    // triangle gives no such point (its box is the empty sentinel box, 1000 high), and the floor
    // must stay in view instead of leaving the window and every render black.
    struct Case {
        const char* name;
        const char* bunnyFixture;  // file copied in as bunny.txt; null: no bunny.txt at all
        // False means that loadError is set and the error stream names the file; true means a
        // clean load that still gives no triangles.
        bool bunnyLoads;
    };
    // The last case loads without an error, so placing the floor has to depend on whether there
    // are triangles and not on loadError alone.
    const Case cases[] = {
        {"bunny.txt missing", nullptr, false},
        {"bunny.txt empty", "empty.txt", false},
        {"bunny.txt broken", "letter_in_vertex.txt", false},
        {"bunny.txt without triangles", "no_triangles.txt", true},
    };
    const std::string fixtures = std::string(TOLVANNE_FIXTURE_DIR) + "meshes/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // mkdtemp writes the directory's name over the six X's, so this must be a writable array,
        // and it is made anew for each case.
        char pattern[] = "/tmp/tolvanne-empty-bunny-XXXXXX";
        const std::string directory = std::string(mkdtemp(pattern)) + "/";
        if (c.bunnyFixture) {
            std::filesystem::copy_file(fixtures + c.bunnyFixture, directory + "bunny.txt");
        }
        std::filesystem::copy_file(std::string(TOLVANNE_DATA_DIR) + "plane.txt", directory + "plane.txt");

        WindowSize window(16, 16);
        std::ostringstream console, errors;
        setConsole(&console);
        // rdbuf returns the buffer it replaces. That one is put back before the first assertion,
        // which could leave the test early and let std::cerr point at a destroyed stream.
        std::streambuf* standardError = std::cerr.rdbuf(errors.rdbuf());  // the loader's error line
        Scene* scene = createScene(directory);
        std::cerr.rdbuf(standardError);
        setConsole(nullptr);
        ASSERT_NE(scene, nullptr);
        const Mesh& bunny = *(*scene->objects)[0];
        const Mesh& plane = *(*scene->objects)[1];
        EXPECT_EQ(bunny.loadError.empty(), c.bunnyLoads) << bunny.loadError;
        EXPECT_EQ(errors.str().find("bunny.txt") != std::string::npos, !c.bunnyLoads) << errors.str();
        EXPECT_EQ(bunny.triangleCount, 0);
        ASSERT_GT(plane.triangleCount, 0);

        // The floor keeps its own place, and the bounds and the tree are the floor's.
        EXPECT_EQ(plane.transform.position, Vec3(0, 0, 0));
        EXPECT_EQ(plane.transform.matrix[13], 0);
        // Equality with the floor's box shows that the bunny's sentinel box was left out of the
        // union; merged in, it would stretch the bounds.
        EXPECT_TRUE(sameBox(scene->bounds, plane.box));
        EXPECT_EQ(scene->tree->triangleCount, plane.triangleCount);

        // The first frame's camera sees the floor: the bottom middle pixel of a render is lit.
        scene->camera->update();
        // The camera is updated first, then the image plane and the light samples are made, and
        // only then is a pixel traced; StartUpScene keeps the same order.
        setupImagePlane(*scene->renderer);
        buildLightSamples(*scene->renderer);
        TraceContext context;
        // The row comes before the column: in a 16 by 16 image, 15 is the last row and 8 the
        // middle column.
        PixelSample floor = tracePixel(*scene->renderer, context, 15, 8);
        EXPECT_GT(floor.shaded.x + floor.shaded.y + floor.shaded.z, 0);

        destroyScene(scene);
        std::filesystem::remove_all(directory);
    }
}

// ---------------------------------------------------------------- bounds

TEST(SceneBounds, IsTheUnionOfTheMeshBoxesOnly) {
    struct Case {
        const char* name;
        std::vector<Box> boxes;
        Box expected;
    };
    // In the last case each mesh supplies a part: the first gives max x 1, the second min x -1 and
    // max y 3, the third min z -2 and max z 4.
    const Case cases[] = {
        {"no mesh: the origin box", {}, Box{}},
        {"one mesh far from the origin: its own box, not grown to the origin",
         {Box{Vec3(3, 4, 5), Vec3(6, 7, 8)}},
         Box{Vec3(3, 4, 5), Vec3(6, 7, 8)}},
        {"disjoint", {Box{Vec3(1, 1, 1), Vec3(2, 2, 2)}, Box{Vec3(-4, 5, -1), Vec3(-3, 6, 0)}},
         Box{Vec3(-4, 1, -1), Vec3(2, 6, 2)}},
        {"nested second", {Box{Vec3(-5, -5, -5), Vec3(5, 5, 5)}, Box{Vec3(-1, -1, -1), Vec3(1, 1, 1)}},
         Box{Vec3(-5, -5, -5), Vec3(5, 5, 5)}},
        {"extremes from different meshes per axis",
         {Box{Vec3(0, 0, 0), Vec3(1, 1, 1)}, Box{Vec3(-1, 0.5f, 0), Vec3(0.5f, 3, 0.5f)},
          Box{Vec3(0, 0, -2), Vec3(0, 0, 4)}},
         Box{Vec3(-1, 0, -2), Vec3(1, 3, 4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallScene small;
        for (const Box& box : c.boxes) small.addBox(box);
        small.addLight(Vec3(100, 100, 100));  // lights never count
        // Stale bounds that enclose every expected box in the table. An update that only widened
        // the old bounds would keep the nines and fail, also for the scene without meshes, which
        // must go back to Box{}.
        small.scene->bounds = Box{Vec3(-9, -9, -9), Vec3(9, 9, 9)};
        updateSceneBounds(*small.scene);
        EXPECT_TRUE(sameBox(small.scene->bounds, c.expected));
    }
}

TEST(SceneBounds, EqualCoordinatesTakeTheLaterMesh) {
    // Ties go to the later mesh (<= and >=): visible only through the sign of a zero.
    SmallScene small;
    // Min is +0 here and -0 in the second box, max the other way round. As -0 equals +0, a strict
    // comparison would keep this mesh's zeros; taking the later mesh gives min -0 and max +0.
    // Comparing the values could not tell them apart, hence signbit.
    small.addBox(Box{Vec3(0, 0, 0), Vec3(-0.0f, -0.0f, -0.0f)});
    small.addBox(Box{Vec3(-0.0f, -0.0f, -0.0f), Vec3(0, 0, 0)});
    updateSceneBounds(*small.scene);
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        EXPECT_TRUE(std::signbit(small.scene->bounds.min[axis]));
        EXPECT_FALSE(std::signbit(small.scene->bounds.max[axis]));
    }
}

// ---------------------------------------------------------------- panel actions

TEST(SceneActions, AddMeshLoadsFromTheMeshDirectoryAndGrowsBounds) {
    SmallScene small;
    Scene& scene = *small.scene;
    Mesh* first = small.addTriangle(Vec3(20, 0, 0));
    updateSceneBounds(scene);
    scene.selected = first;
    // The triangle was loaded from the fixture's own directory; from here on addMesh looks among
    // the shipped meshes instead.
    scene.meshDirectory = TOLVANNE_DATA_DIR;
    Mesh* plane = addMesh(scene, "plane.txt", -1);
    ASSERT_NE(plane, nullptr);
    EXPECT_TRUE(plane->loadError.empty()) << plane->loadError;
    EXPECT_EQ(plane->normalSign, -1);
    ASSERT_EQ(scene.objects->length, 2);
    EXPECT_EQ((*scene.objects)[1], plane);
    EXPECT_EQ(scene.selected, first);  // selecting the new mesh is the panel's business
    EXPECT_EQ(plane->transform.position, Vec3(0, 0, 0));
    EXPECT_EQ(scene.bounds.min.x, plane->box.min.x);  // the floor reaches further left
    // The triangle has side 1 and is centred on x = 20, so the right end comes from it and the
    // left end from the floor. Both meshes must count for the two checks to pass.
    EXPECT_EQ(scene.bounds.max.x, first->box.max.x);
    EXPECT_EQ(scene.tree, nullptr);  // adding never builds a tree
}

TEST(SceneActions, AddLightIsWhiteAboveTheOriginAndChangesNothingElse) {
    SmallScene small;
    Scene& scene = *small.scene;
    Mesh* mesh = small.addTriangle(Vec3(0, 0, 0));
    scene.selected = mesh;
    // Deliberately not the mesh's box: had addLight recomputed the bounds, the nines would be
    // gone.
    scene.bounds = Box{Vec3(-9, -9, -9), Vec3(9, 9, 9)};
    Light* light = addLight(scene);
    ASSERT_EQ(scene.lights->length, 1);
    EXPECT_EQ((*scene.lights)[0], light);
    EXPECT_EQ(light->transform.position, Vec3(0, 5, 0));
    EXPECT_EQ(light->color, Vec3(1, 1, 1));
    EXPECT_FALSE(light->isArea);
    EXPECT_EQ(scene.selected, mesh);
    EXPECT_EQ(scene.bounds.min, Vec3(-9, -9, -9));
}

TEST(SceneActions, RebuildTreeMakesTheChosenKindFromCurrentParametersAndBounds) {
    struct Case {
        TreeKind kind;
        const char* label;
        bool median;
        bool kd;
        float factor;   // the kD-tree's split-cost factor
        bool takesPanelValues;   // the BVH takes neither the depth limit nor the threshold
    };
    // The cases run on one scene in this order, so each rebuild after the first also has to
    // replace the tree of the case before.
    const Case cases[] = {
        {TreeKind::Oc, "OcTree", false, false, 0, true},
        {TreeKind::BSP, "BSP tree", true, false, 0, true},
        {TreeKind::KD, "kD-Tree", false, true, 0.05f, true},
        {TreeKind::BVH, "BVH", false, false, 0, false},
        {TreeKind::BVH4, "BVH4", false, false, 0, false},
        {TreeKind::BVH8, "BVH8", false, false, 0, false},
    };
    SmallScene small;
    Scene& scene = *small.scene;
    for (int i = 0; i < 6; ++i) small.addTriangle(Vec3(2.0f * i, float(i), 0));
    // Both values differ from the start-up scene's 20 and 50, so a tree that carries them must
    // have read them from the scene.
    scene.treeDepth = 7;
    scene.leafSize = 2;
    float farLeft = -30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case's new triangle lies beyond all earlier ones: x is -40 for the first case and
        // -90 for the sixth.
        farLeft -= 10;
        small.addTriangle(Vec3(farLeft, 0, 0));  // stale bounds: the rebuild must refresh them first
        rebuildTree(scene, c.kind);
        ASSERT_NE(scene.tree, nullptr);
        EXPECT_STREQ(scene.tree->label, c.label);
        if (c.takesPanelValues) {
            EXPECT_EQ(scene.tree->maxDepth, 7);
            EXPECT_EQ(scene.tree->leafSize, 2);
        }
        // Every mesh here has one triangle, so the counts agree: 7 in the first case, 12 in the
        // last.
        EXPECT_EQ(scene.tree->triangleCount, scene.objects->length);
        // The triangle reaches half a unit to each side of its position, so the first case expects
        // -40.5.
        EXPECT_EQ(scene.bounds.min.x, farLeft - 0.5f);
        EXPECT_TRUE(sameBox(scene.tree->rootBox, scene.bounds));
        EXPECT_EQ(dynamic_cast<MedianSplitTree*>(scene.tree) != nullptr, c.median);
        auto* kd = dynamic_cast<KdTree*>(scene.tree);
        EXPECT_EQ(kd != nullptr, c.kd);
        EXPECT_EQ(dynamic_cast<OcTree*>(scene.tree) != nullptr, c.kind == TreeKind::Oc);
        // A BVH4 or BVH8 must not pass as a BVH, so the cast has to fail for those kinds.
        EXPECT_EQ(dynamic_cast<BVH*>(scene.tree) != nullptr, c.kind == TreeKind::BVH);
        EXPECT_EQ(dynamic_cast<BVH4*>(scene.tree) != nullptr, c.kind == TreeKind::BVH4);
        EXPECT_EQ(dynamic_cast<BVH8*>(scene.tree) != nullptr, c.kind == TreeKind::BVH8);
        if (kd) {
            EXPECT_EQ(kd->splitCostFactor, c.factor);
        }
    }
    EXPECT_NE(small.consoleText().find("OcTree is built in "), std::string::npos);
    EXPECT_NE(small.consoleText().find("kD-Tree is built in "), std::string::npos);
    // The space after the name keeps the BVH4 and BVH8 lines from matching here.
    EXPECT_NE(small.consoleText().find("BVH is built in "), std::string::npos);
    EXPECT_NE(small.consoleText().find("BVH4 is built in "), std::string::npos);
    EXPECT_NE(small.consoleText().find("BVH8 is built in "), std::string::npos);
}

TEST(SceneActions, TreeBuiltBeforeADeleteStillShadesTheDeletedMesh) {
    // Deleting a mesh frees it; the tree built before keeps its material alive until the next
    // rebuild (run under AddressSanitizer, a dangling material would be a use after free).
    SmallScene small;
    Scene& scene = *small.scene;
    Mesh* floor = small.addTriangle(Vec3(0, 0, 0));
    floor->material->color = Vec3(0.25f, 0.5f, 0.75f);
    // A second mesh stays behind after the delete, away from the ray used below, so the last
    // rebuild still has a triangle to work on.
    small.addTriangle(Vec3(10, 2, 0));
    rebuildTree(scene, TreeKind::BSP);
    // The key acts on the selected mesh, so the selection has to be set first.
    scene.selected = floor;
    EXPECT_FALSE(applyKey(scene, 'd'));
    ASSERT_EQ(scene.objects->length, 1);

    // The floor triangle has its right angle at x = z = -0.5 and legs of length 1. The ray comes
    // down 0.25 along each leg, which is inside, and meets it at height 0.
    Ray down{Vec3(-0.25f, 5, -0.25f), Vec3(0, -1, 0)};
    Vec3 point, normal;
    Material* material = nullptr;
    QueryContext context;
    // The tree has not been rebuilt since the delete, so it still answers with both triangles
    // although the scene lists one mesh.
    ASSERT_TRUE(scene.tree->intersect(down, point, normal, material, context));
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->color, Vec3(0.25f, 0.5f, 0.75f));
    EXPECT_FLOAT_EQ(point.y, 0);

    rebuildTree(scene, TreeKind::BSP);  // now the deleted mesh is gone from renders too
    EXPECT_FALSE(scene.tree->intersect(down, point, normal, material, context));
}
