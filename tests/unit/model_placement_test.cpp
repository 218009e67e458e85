// The placement rule of command-line models and their buttons' captions.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "scene/mesh.h"
#include "scene/model_placement.h"
#include "ui/layout.h"

namespace {

const std::string kFixtures = std::string(TOLVANNE_FIXTURE_DIR) + "meshes/";

// Loads a mesh while both consoles write into a local stream, so expected load errors don't
// clutter the test output. Both pointers must be reset before the return, because the stream they
// point to dies with this function.
std::unique_ptr<Mesh> quietMesh(const std::string& name, const std::string& directory) {
    std::ostringstream sink;
    setConsole(&sink);
    setErrorConsole(&sink);
    auto mesh = std::make_unique<Mesh>(name, 1, directory);
    setConsole(nullptr);
    setErrorConsole(nullptr);
    return mesh;
}

// Negative for a box whose min exceeds its max, as in a mesh without triangles.
float side(const Box& b, int axis) { return b.max[axis] - b.min[axis]; }

}  // namespace

// The constants are the shipped bunny's as the default scene holds it.
TEST(ModelPlacement, BunnyFiguresAreTheShippedBunnys) {
    auto bunny = quietMesh("bunny.txt", TOLVANNE_DATA_DIR);
    // Stops the test here if nothing loaded, since the box of an empty mesh would make the
    // comparisons below meaningless.
    ASSERT_GT(bunny->triangleCount, 0);
    EXPECT_NEAR(std::max({side(bunny->box, 0), side(bunny->box, 1), side(bunny->box, 2)}), kBunnyLargestSide, 1e-4f);
    EXPECT_NEAR(bunny->box.min.y, kBunnyFloorHeight, 1e-4f);
}

TEST(ModelPlacement, ModelsStandOnTheFloorFittedToTheBunnysSize) {
    struct Case {
        std::vector<std::string> files;
        float rowWidth;   // of the whole row, in bunny sizes
    } cases[] = {
        {{"obj/cube.obj"}, 1.0f},
        {{"ply/cube.ply", "obj/pentagon_relative.obj"}, 1.0f},
        {{"obj/cube.obj", "obj/no_faces.obj", "ply/cube.ply"}, 1.0f},  // the broken one stays out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.size());
        // Owns the meshes for the whole case, while models holds plain pointers to them. Growth of
        // this vector moves only the unique_ptrs, so the pointers already taken stay valid.
        std::vector<std::unique_ptr<Mesh>> owned;
        std::vector<Mesh*> models;
        for (const std::string& file : c.files) {
            owned.push_back(quietMesh(file, kFixtures));
            models.push_back(owned.back().get());
        }
        EXPECT_EQ(placeModelsOnFloor(models), kBunnyFloorHeight);
        // Starts inside out, so the first placed mesh replaces both corners.
        Box row{Vec3(1e9f, 1e9f, 1e9f), Vec3(-1e9f, -1e9f, -1e9f)};
        float previousMaxX = -1e9f;
        for (Mesh* mesh : models) {
            // A mesh without triangles must stay unmoved, and skipping it keeps its box out of the
            // row and out of the side-by-side check.
            if (mesh->triangleCount == 0) {
                EXPECT_EQ(mesh->transform.position, Vec3(0, 0, 0));
                continue;
            }
            EXPECT_NEAR(mesh->box.min.y, kBunnyFloorHeight, 1e-5f);         // on the floor
            EXPECT_NEAR(mesh->box.min.z + mesh->box.max.z, 0, 1e-5f);       // centred in z
            EXPECT_GT(mesh->box.min.x, previousMaxX);                        // side by side, in order
            previousMaxX = mesh->box.max.x;
            for (int axis = 0; axis < 3; ++axis) {
                row.min[axis] = std::min(row.min[axis], mesh->box.min[axis]);
                row.max[axis] = std::max(row.max[axis], mesh->box.max[axis]);
            }
        }
        EXPECT_NEAR(row.min.x + row.max.x, 0, 1e-5f);                       // the row centred in x
        // The size limit applies to the row as a whole: its largest side equals the bunny's, so
        // models sharing a row each come out smaller than one alone.
        EXPECT_NEAR(std::max({side(row, 0), side(row, 1), side(row, 2)}), kBunnyLargestSide, 1e-5f);
    }
}

TEST(ModelPlacement, ButtonCopyIsFittedAtTheOrigin) {
    auto mesh = quietMesh("ply/square_ascii.ply", kFixtures);
    fitToBunnySize(*mesh);
    EXPECT_NEAR(side(mesh->box, 0), kBunnyLargestSide, 1e-6f);
    EXPECT_NEAR(side(mesh->box, 1), kBunnyLargestSide, 1e-6f);
    // Opposite corners cancel exactly only when the box is symmetric about the origin on each
    // axis.
    EXPECT_EQ(mesh->box.min + mesh->box.max, Vec3(0, 0, 0));
}

// The cut depends on drawn width, not on a fixed length: "dragon_..." keeps seven characters
// before the dots, the wide capitals only five.
TEST(ModelButtonCaption, NameWithoutFoldersShortenedToFitItsButton) {
    struct Case {
        const char* path;
        const char* caption;
    } cases[] = {
        {"cube.obj", "cube.obj"},
        {"/home/me/scans/bunny.ply", "bunny.ply"},
        {"dragon_vrip_res2.ply", "dragon_..."},
        {"WWWWWWWWWWWW.obj", "WWWWW..."},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string caption = modelButtonCaption(c.path);
        EXPECT_EQ(caption, c.caption);
        const int left = captionX(0, 80, static_cast<int>(caption.size()));
        // On a button spanning 0 to 80, the caption must leave a margin of 2 at either end,
        // including the empty caption.
        EXPECT_GE(left, 2);
        EXPECT_LE(left + labelTextWidth(caption), 78);
    }
}
