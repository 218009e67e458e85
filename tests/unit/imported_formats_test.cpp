// Models read through the import library (glTF 2.0, STL, OFF, Collada), text in encodings the
// readers refuse, PLY headers from older exporters, and the crease-angle normals of model files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../support/test_files.h"
#include "core/console.h"
#include "mesh_checks.h"
#include "scene/imported_model.h"
#include "scene/mesh.h"
#include "scene/mesh_formats.h"
#include "scene/model_placement.h"

namespace {

const std::string kFixtures = std::string(TOLVANNE_FIXTURE_DIR) + "meshes/";

struct Loaded {
    std::unique_ptr<Mesh> mesh;
    std::string console, error;
};

// Loads directory + name, catching both streams.
Loaded load(const std::string& name, const std::string& directory = kFixtures) {
    std::ostringstream console, error;
    setConsole(&console);
    setErrorConsole(&error);
    Loaded loaded;
    loaded.mesh = std::make_unique<Mesh>(name, 1, directory);
    setConsole(nullptr);
    setErrorConsole(nullptr);
    loaded.console = console.str();
    loaded.error = error.str();
    return loaded;
}

Box boxOf(const std::vector<Vec3>& points) {
    Box box{Vec3(1e30f, 1e30f, 1e30f), Vec3(-1e30f, -1e30f, -1e30f)};
    for (Vec3 p : points)
        for (int axis = 0; axis < 3; ++axis) {
            box.min[axis] = std::min(box.min[axis], p[axis]);
            box.max[axis] = std::max(box.max[axis], p[axis]);
        }
    return box;
}

// Six times the volume the triangles enclose: positive when a closed mesh's triangles face out.
double enclosedVolume(const Mesh& mesh) {
    double volume = 0;
    for (int t = 0; t < mesh.triangleCount; ++t) {
        const Vec3 a = mesh.vertices[3 * t], b = mesh.vertices[3 * t + 1], c = mesh.vertices[3 * t + 2];
        volume += dot(a, cross(b, c));
    }
    return volume / 6;
}

Vec3 faceNormal(const Mesh& mesh, int t) {
    const Vec3 a = mesh.vertices[3 * t], b = mesh.vertices[3 * t + 1], c = mesh.vertices[3 * t + 2];
    const Vec3 n = cross(b - a, c - b);
    return n / length(n);
}

// The good fixtures: unit cubes placed by each format's transforms (make_fixtures.py).
struct GoodFile {
    const char* file;
    int triangles;
    Box box;        // as the scene graph places the model, before centring
    double volume;  // the cubes' total, in the file's units
};
const GoodFile kGoodFiles[] = {
    {"imported/box_ascii.stl", 12, {Vec3(-1, -0.5f, -0.25f), Vec3(1, 0.5f, 0.25f)}, 1.0},
    {"imported/box_binary.stl", 12, {Vec3(-0.5f, -0.25f, -1.5f), Vec3(0.5f, 0.25f, 1.5f)}, 1.5},
    {"imported/box.off", 12, {Vec3(-0.5f, -1, -2), Vec3(0.5f, 1, 2)}, 8.0},
    // A parent moved by 10 along x and mirrored, a box stretched to 2 in x, the same box turned
    // and lifted by 3, and a line (skipped).
    {"imported/two_boxes.gltf", 24, {Vec3(9, -0.5f, -0.5f), Vec3(11, 3.5f, 0.5f)}, 3.0},
    {"imported/two_boxes.glb", 24, {Vec3(9, -0.5f, -0.5f), Vec3(11, 3.5f, 0.5f)}, 3.0},
    {"imported/tall_box.dae", 12, {Vec3(-0.5f, -0.5f, -1.5f), Vec3(0.5f, 0.5f, 1.5f)}, 3.0},
};

void expectNear(Vec3 actual, Vec3 expected, float tolerance) {
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(actual[axis], expected[axis], tolerance) << "axis " << axis;
}

}  // namespace

TEST(ImportedFormats, ExtensionsTheLibraryReadsAreImported) {
    struct Case {
        const char* path;
        MeshFormat format;
    } cases[] = {
        {"model.glb", MeshFormat::Imported},  {"scene.gltf", MeshFormat::Imported},
        {"PART.STL", MeshFormat::Imported},   {"a/box.off", MeshFormat::Imported},
        {"room.dae", MeshFormat::Imported},   {"ship.3ds", MeshFormat::Imported},
        {"model.obj", MeshFormat::Obj},       {"scan.ply", MeshFormat::Ply},
        {"bunny.txt", MeshFormat::Text},      {"notes.xyzzy", MeshFormat::Text},
        {"model.stl.txt", MeshFormat::Text},  {"dir.glb/mesh", MeshFormat::Text},
    };
    for (const Case& c : cases) EXPECT_EQ(meshFormatFor(c.path), c.format) << c.path;
}

// Each file's triangles as its scene graph places them: the count, the box, the volume (positive:
// they face out, also under the mirroring node), and flat sides with their own normals.
TEST(ImportedFormats, GoodFilesGiveTheirTrianglesWhereTheirNodesPutThem) {
    for (const GoodFile& g : kGoodFiles) {
        SCOPED_TRACE(g.file);
        IndexedTriangles model;
        std::string reason;
        const std::string bytes = test_files::readFile(kFixtures + g.file);
        ASSERT_TRUE(readImportedFile(kFixtures + g.file, bytes.data(), bytes.size(), model, reason)) << reason;
        EXPECT_EQ(model.corners.size(), static_cast<std::size_t>(3 * g.triangles));
        const Box box = boxOf(model.positions);
        expectNear(box.min, g.box.min, 1e-5f);
        expectNear(box.max, g.box.max, 1e-5f);

        Loaded loaded = load(g.file);
        const Mesh& mesh = *loaded.mesh;
        EXPECT_EQ(loaded.console, "Loading from .obj file\n");
        EXPECT_EQ(loaded.error, "");
        EXPECT_EQ(mesh.loadError, "");
        ASSERT_EQ(mesh.triangleCount, g.triangles);
        EXPECT_EQ(meshchecks::invariantViolation(mesh), "");
        EXPECT_NEAR(enclosedVolume(mesh), g.volume, 1e-4);
        // Every edge of a box is a right angle, sharper than the crease angle: each corner
        // keeps its own face's normal.
        for (int t = 0; t < mesh.triangleCount; ++t)
            for (int k = 0; k < 3; ++k) expectNear(mesh.normals[3 * t + k], faceNormal(mesh, t), 1e-5f);
    }
}

// The same bytes from memory (the fuzzers' and embedders' way) give the same triangles.
TEST(ImportedFormats, BytesInMemoryReadAsTheFile) {
    for (const char* file : {"imported/box_binary.stl", "imported/box_ascii.stl", "imported/two_boxes.glb",
                             "imported/box.off", "imported/tall_box.dae"}) {
        SCOPED_TRACE(file);
        const std::string bytes = test_files::readFile(kFixtures + file);
        std::ostringstream quiet;
        setConsole(&quiet);
        setErrorConsole(&quiet);
        Mesh fromBytes("", 1);  // nothing to open: loaded below
        ASSERT_TRUE(fromBytes.loadFromBytes(bytes.data(), bytes.size(), file, MeshFormat::Imported))
            << fromBytes.loadError;
        setConsole(nullptr);
        setErrorConsole(nullptr);
        Loaded fromFile = load(file);
        ASSERT_EQ(fromBytes.triangleCount, fromFile.mesh->triangleCount);
        fromBytes.recenter();
        for (int c = 0; c < 3 * fromBytes.triangleCount; ++c)
            EXPECT_EQ(fromBytes.vertices[c], fromFile.mesh->vertices[c]) << c;
    }
}

// The window's and the bench's placement rule takes the model as its nodes shaped it: the
// glTF's two boxes stand 2 x 4 x 1, fitted so that the 4 is the bunny's size, on the floor.
TEST(ImportedFormats, PlacementHonoursTheNodeTransforms) {
    for (const GoodFile& g : kGoodFiles) {
        SCOPED_TRACE(g.file);
        Loaded loaded = load(g.file);
        Mesh& mesh = *loaded.mesh;
        ASSERT_GT(mesh.triangleCount, 0);
        placeModelsOnFloor({&mesh});
        const Vec3 size = g.box.max - g.box.min;
        const float largest = std::max({size.x, size.y, size.z});
        const float factor = kBunnyLargestSide / largest;
        expectNear(mesh.box.max - mesh.box.min, size * factor, 1e-4f);
        EXPECT_NEAR(mesh.box.min.y, kBunnyFloorHeight, 1e-4f);
        EXPECT_NEAR(mesh.box.min.x + mesh.box.max.x, 0, 1e-4f);
        EXPECT_NEAR(mesh.box.min.z + mesh.box.max.z, 0, 1e-4f);
    }
}

// Malformed files of every imported format: an empty mesh, one line naming the file and the
// fault on the error stream and in loadError, no load line, and neither a crash nor a hang.
TEST(ImportedFormats, BrokenFilesGiveAnEmptyMeshAndOneLine) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures + "imported")) {
        const std::string name = "imported/" + entry.path().filename().string();
        if (name.find("/broken_") == std::string::npos) continue;
        SCOPED_TRACE(name);
        Loaded loaded = load(name);
        const Mesh& mesh = *loaded.mesh;
        EXPECT_EQ(mesh.triangleCount, 0);
        EXPECT_TRUE(mesh.vertices == nullptr && mesh.normals == nullptr);
        const std::string prefix = "Cannot load mesh file \"" + kFixtures + name + "\": ";
        ASSERT_EQ(mesh.loadError.compare(0, prefix.size(), prefix), 0) << mesh.loadError;
        EXPECT_GT(mesh.loadError.size(), prefix.size() + 5) << mesh.loadError;
        EXPECT_EQ(mesh.loadError.find('\n'), std::string::npos) << mesh.loadError;
        EXPECT_EQ(loaded.error, mesh.loadError + "\n");
        EXPECT_EQ(loaded.console, "");
        EXPECT_EQ(meshchecks::invariantViolation(mesh), "");
        if (name == "imported/broken_counts.off") {  // refused before the library allocates for it
            EXPECT_EQ(mesh.loadError, prefix + "it claims 4000000000 vertices and 2000000000 faces, more than its 34 "
                                               "bytes can hold");
        }
        ++count;
    }
    EXPECT_GE(count, 10);
}

// Text in UTF-16 or UTF-32 is refused, for every format, with a line that says so; a UTF-8
// byte-order mark is passed over.
TEST(ImportedFormats, WideTextIsRefusedWithItsEncoding) {
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    auto widen = [](const std::string& text, int width, bool big, bool mark) {
        std::string out;
        auto unit = [&](unsigned value) {
            for (int k = 0; k < width; ++k) {
                const int shift = 8 * (big ? width - 1 - k : k);
                out += static_cast<char>((value >> shift) & 0xFF);
            }
        };
        if (mark) unit(0xFEFF);
        for (char c : text) unit(static_cast<unsigned char>(c));
        return out;
    };
    struct Case {
        int width;
        bool big, mark;
        const char* encoding;
    } cases[] = {
        {2, false, true, "UTF-16 (little-endian, with a byte-order mark)"},
        {2, true, true, "UTF-16 (big-endian, with a byte-order mark)"},
        {2, false, false, "UTF-16 (little-endian, without a byte-order mark)"},
        {2, true, false, "UTF-16 (big-endian, without a byte-order mark)"},
        {4, false, true, "UTF-32 (little-endian, with a byte-order mark)"},
        {4, true, true, "UTF-32 (big-endian, with a byte-order mark)"},
        {4, false, false, "UTF-32 (little-endian, without a byte-order mark)"},
        {4, true, false, "UTF-32 (big-endian, without a byte-order mark)"},
    };
    test_files::TempDir folder;
    for (const char* extension : {".obj", ".ply", ".txt", ".stl", ".off"}) {
        for (const Case& c : cases) {
            const std::string name = std::string("wide") + extension;
            SCOPED_TRACE(name + " " + c.encoding);
            test_files::writeFile(folder / name, widen(obj, c.width, c.big, c.mark));
            Loaded loaded = load(name, folder.path() + "/");
            EXPECT_EQ(loaded.mesh->triangleCount, 0);
            EXPECT_EQ(loaded.mesh->loadError, "Cannot load mesh file \"" + (folder / name) + "\": it is text in " +
                                                  c.encoding +
                                                  ", which the readers do not take (save it as UTF-8 or ASCII)");
            EXPECT_EQ(loaded.error, loaded.mesh->loadError + "\n");
        }
    }
    test_files::writeFile(folder / "marked.obj", "\xEF\xBB\xBF" + obj);
    Loaded marked = load("marked.obj", folder.path() + "/");
    EXPECT_EQ(marked.mesh->triangleCount, 1) << marked.mesh->loadError;
    EXPECT_EQ(marked.error, "");
}

// A header line an older exporter wrote without "comment" is passed over with one warning
// naming the file and the line; the rest of the header is as strict as before.
TEST(ImportedFormats, OldPlyHeaderLinesAreSkippedWithAWarning) {
    Loaded loaded = load("ply/blender_old_header.ply");
    EXPECT_EQ(loaded.mesh->triangleCount, 2) << loaded.mesh->loadError;
    EXPECT_EQ(loaded.mesh->loadError, "");
    EXPECT_EQ(loaded.error, "Mesh file \"" + kFixtures +
                                "ply/blender_old_header.ply\": the header line \"Created\" is unknown (line 3), "
                                "skipped\n");
    EXPECT_EQ(loaded.console, "Loading from .obj file\n");

    // Such a line among the header's others, before format, and twice.
    const std::string ply = "ply\nExported by someone\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                            "property float y\nproperty float z\nelement face 1\n"
                            "property list uchar int vertex_indices\nrandom words here\nend_header\n"
                            "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    IndexedTriangles model;
    std::string reason;
    ASSERT_TRUE(readPly(ply.data(), ply.size(), model, reason)) << reason;
    EXPECT_EQ(model.corners.size(), 3u);
    EXPECT_EQ(model.warnings, (std::vector<std::string>{"the header line \"Exported\" is unknown (line 2), skipped",
                                                        "the header line \"random\" is unknown (line 10), skipped"}));
}

// Crease-angle normals: a fold sharper than the angle keeps each side's own normal, a gentler
// one is smoothed across, a sheet's two sides stay apart; the text format smooths everything.
TEST(ImportedFormats, ModelFilesKeepEdgesSharperThanTheCreaseAngle) {
    // Two triangles sharing the edge from (0,0,0) to (1,0,0): one flat, one turned up by angle a.
    auto folded = [](float degrees) {
        const float a = degrees * 0.0174532925f;
        return "v 0 0 0\nv 1 0 0\nv 0.5 -1 0\nv 0.5 " + std::to_string(std::cos(a)) + " " +
               std::to_string(std::sin(a)) + "\nf 1 2 3\nf 2 1 4\n";
    };
    struct Case {
        float degrees;  // the turn between the two faces' normals
        bool smooth;
    } cases[] = {{30, true}, {55, true}, {65, false}, {90, false}, {150, false}, {180, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        const std::string obj = folded(c.degrees);
        std::ostringstream quiet;
        setConsole(&quiet);
        setErrorConsole(&quiet);
        Mesh mesh("", 1);
        ASSERT_TRUE(mesh.loadFromBytes(obj.data(), obj.size(), "fold.obj", MeshFormat::Obj)) << mesh.loadError;
        setConsole(nullptr);
        setErrorConsole(nullptr);
        ASSERT_EQ(mesh.triangleCount, 2);
        const Vec3 n0 = faceNormal(mesh, 0), n1 = faceNormal(mesh, 1);
        EXPECT_NEAR(std::acos(std::clamp(dot(n0, n1), -1.0f, 1.0f)) / 0.0174532925f, c.degrees, 0.01f);
        // Corners 0 and 1 of the first triangle lie on the shared edge.
        for (int corner : {0, 1}) {
            const Vec3 n = mesh.normals[corner];
            if (c.smooth) {
                const Vec3 half = (n0 + n1) / length(n0 + n1);
                expectNear(n, half, 1e-5f);
            } else {
                expectNear(n, n0, 1e-5f);
            }
        }
        expectNear(mesh.normals[2], n0, 1e-5f);  // only the first triangle touches it
        expectNear(mesh.normals[5], n1, 1e-5f);
        EXPECT_EQ(meshchecks::invariantViolation(mesh), "");
    }

    // The text format keeps its rule: the same 90-degree fold is smoothed across.
    const std::string text = "4\n0 0 0\n0.1 0 0\n0.05 -0.1 0\n0.05 0 0.1\n2\n0 1 2 0\n1 0 3 0\n";
    std::ostringstream quiet;
    setConsole(&quiet);
    setErrorConsole(&quiet);
    Mesh shipped("", 1);
    ASSERT_TRUE(shipped.loadFromBytes(text.data(), text.size(), "fold.txt", MeshFormat::Text));
    setConsole(nullptr);
    setErrorConsole(nullptr);
    const float h = 0.70710678f;
    expectNear(shipped.normals[0], Vec3(0, h, -h), 1e-5f);  // faces towards -z and +y
}
