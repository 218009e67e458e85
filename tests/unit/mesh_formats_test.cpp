// OBJ and PLY models: the readers' triangles, fanned polygons, normals as in the text format,
// the faults each reports with its line or byte, and the same model in every PLY encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "mesh_checks.h"
#include "scene/mesh.h"
#include "scene/mesh_formats.h"

namespace {

const std::string kFixtures = std::string(TOLVANNE_FIXTURE_DIR) + "meshes/";

struct Loaded {
    std::unique_ptr<Mesh> mesh;
    std::string console, error;
};

Loaded load(const std::string& name, int normalSign = 1) {
    std::ostringstream console, error;
    setConsole(&console);
    std::streambuf* savedError = std::cerr.rdbuf(error.rdbuf());
    Loaded loaded;
    loaded.mesh = std::make_unique<Mesh>(name, normalSign, kFixtures);
    setConsole(nullptr);
    std::cerr.rdbuf(savedError);
    loaded.console = console.str();
    loaded.error = error.str();
    return loaded;
}

// The corners of a loaded mesh before centring: its box centre added back.
std::vector<Vec3> uncentredCorners(const Mesh& mesh, Vec3 centre) {
    std::vector<Vec3> corners;
    for (int c = 0; c < 3 * mesh.triangleCount; ++c) corners.push_back(mesh.vertices[c] + centre);
    return corners;
}

bool readBytes(MeshFormat format, const std::string& bytes, IndexedTriangles& out, std::string& reason) {
    return format == MeshFormat::Obj ? readObj(bytes.data(), bytes.size(), out, reason)
                                     : readPly(bytes.data(), bytes.size(), out, reason);
}

}  // namespace

TEST(MeshFormats, ExtensionPicksTheFormatInAnyCase) {
    struct Case {
        const char* path;
        MeshFormat format;
    } cases[] = {{"bunny.txt", MeshFormat::Text}, {"a/b/model.obj", MeshFormat::Obj},
                 {"MODEL.OBJ", MeshFormat::Obj},  {"scan.Ply", MeshFormat::Ply},
                 {"obj", MeshFormat::Text},        {"dir.ply/mesh", MeshFormat::Text},
                 {"model.obj.txt", MeshFormat::Text}};
    for (const Case& c : cases) EXPECT_EQ(meshFormatFor(c.path), c.format) << c.path;
}

// Every good fixture: its triangles, in file order with polygons fanned from their first corner,
// the unit-square ones all alike whatever the encoding, the extra properties or element order.
TEST(MeshFormats, GoodFilesGiveTheirFannedTriangles) {
    const std::vector<Vec3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<Vec3> pentagon = {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {0, 0, 0}, {3, 1, 0},
                                        {1, 2, 0}, {0, 0, 0}, {1, 2, 0}, {-1, 1, 0}};
    const std::vector<Vec3> triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    struct Case {
        const char* file;
        std::vector<Vec3> corners;
    } cases[] = {
        {"obj/square.obj", square},
        {"obj/pentagon_relative.obj", pentagon},
        {"obj/forward_reference.obj", triangle},
        {"ply/square_ascii.ply", square},
        {"ply/square_binary_little.ply", square},
        {"ply/square_binary_big.ply", square},
        {"ply/square_double_big.ply", square},
        {"ply/square_double_little.ply", square},
        {"ply/faces_first.ply", triangle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Loaded loaded = load(c.file);
        const Mesh& mesh = *loaded.mesh;
        EXPECT_EQ(mesh.loadError, "");
        EXPECT_EQ(loaded.error, "");
        EXPECT_EQ(loaded.console, "Loading from .obj file\n");
        ASSERT_EQ(3 * mesh.triangleCount, static_cast<int>(c.corners.size()));
        // Own units (no factor 10), centred on the box.
        Box box{c.corners[0], c.corners[0]};
        for (Vec3 p : c.corners)
            for (int axis = 0; axis < 3; ++axis) {
                box.min[axis] = std::fmin(box.min[axis], p[axis]);
                box.max[axis] = std::fmax(box.max[axis], p[axis]);
            }
        const Vec3 centre = (box.min + box.max) * 0.5f;
        EXPECT_EQ(uncentredCorners(mesh, centre), c.corners);
        for (int corner = 0; corner < 3 * mesh.triangleCount; ++corner)
            EXPECT_EQ(mesh.normals[corner], Vec3(0, 0, 1)) << corner;
        EXPECT_EQ(meshchecks::invariantViolation(mesh), "");
    }
}

// Model files keep their creases: at a vertex, the faces within the crease angle of each other
// sum their unit normals, whatever their sizes, turned by normalSign; here a triangle facing +z
// and a quad facing +y meet at a right angle, so each keeps its own side's normal.
TEST(MeshFormats, SharedVerticesSumUnitTriangleNormalsWithinTheCreaseAngle) {
    for (int sign : {1, -1}) {
        SCOPED_TRACE(sign);
        Loaded loaded = load("obj/folded.obj", sign);
        const Mesh& mesh = *loaded.mesh;
        ASSERT_EQ(mesh.triangleCount, 3);  // a triangle facing +z and a quad facing +y
        const float s = static_cast<float>(sign);
        struct Expected {
            int corner;
            Vec3 normal;
        } expected[] = {
            {0, Vec3(0, 0, 1)},  // vertex 1 in the triangle: the fan's faces turn by 90 degrees
            {1, Vec3(0, 0, 1)},  // vertex 2 in the triangle
            {2, Vec3(0, 0, 1)},  // vertex 3: the triangle alone
            {3, Vec3(0, 1, 0)},  // vertex 1 in the first fan triangle
            {5, Vec3(0, 1, 0)},  // vertex 4: both fan triangles
            {8, Vec3(0, 1, 0)},  // vertex 5: the second fan triangle
        };
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.corner);
            EXPECT_NEAR(mesh.normals[e.corner].x, s * e.normal.x, 1e-6f);
            EXPECT_NEAR(mesh.normals[e.corner].y, s * e.normal.y, 1e-6f);
            EXPECT_NEAR(mesh.normals[e.corner].z, s * e.normal.z, 1e-6f);
        }
    }
}

TEST(MeshFormats, BrokenFilesGiveAnEmptyMeshAndOneLineNamingTheFault) {
    struct Case {
        const char* file;
        const char* fault;
    } cases[] = {
        {"obj/zero_index.obj", "the face has the vertex index 0 (indices count from 1) (line 5)"},
        {"obj/index_past_end.obj", "the face has the vertex index 4, past the file's 3 vertices (line 6)"},
        {"obj/index_before_first.obj", "the face has the vertex index -4, before the first vertex (line 4)"},
        {"obj/two_corner_face.obj", "the face has 2 corners, fewer than 3 (line 5)"},
        {"obj/no_faces.obj", "it has no faces"},
        {"obj/infinite_vertex.obj", "the vertex is not a finite point (line 2)"},
        // The OBJ library reads these as 0: the reader checks the words itself.
        {"obj/nan_vertex.obj", "coordinate z of the vertex, \"nan\", is not a finite number (line 3)"},
        {"obj/inf_vertex.obj", "coordinate x of the vertex, \"-inf\", is not a finite number (line 2)"},
        {"obj/word_in_vertex.obj", "coordinate y of the vertex, \"one\", is not a finite number (line 4)"},
        {"obj/forward_reference_never_defined.obj", "the face has the vertex index 5, past the file's 3 vertices (line 1)"},
        {"obj/no_such_model.obj", "it cannot be opened or read"},
        {"ply/not_ply.ply", "it does not start with the line \"ply\""},
        {"ply/unknown_format.ply", "the format \"binary_middle_endian\" is unknown (line 2)"},
        {"ply/no_end_header.ply", "the header has no end_header line"},
        {"ply/unknown_type.ply", "the property \"z\" has the unknown type \"half\" (line 6)"},
        {"ply/no_face_element.ply", "it has no face element"},
        {"ply/no_y.ply", "the vertex element has no single value \"y\""},
        {"ply/index_past_end_ascii.ply", "face 1 has the corner index 3, outside 0..2 (line 14)"},
        {"ply/two_corner_face.ply", "face 0 has 2 corners, fewer than 3 (line 13)"},
        {"ply/letter_in_vertex.ply", "a value of vertex 1 is not a number (line 11)"},
        {"ply/huge_vertex_count.ply", "it claims 4000000000 vertex records, more than its 178 bytes can hold"},
        {"ply/negative_index_binary.ply", "face 0 has the corner index -1, not a vertex index (byte 210)"},
        {"ply/ends_inside_face.ply", "the file ends inside face 0 (byte 207)"},
        {"ply/double_out_of_float_range.ply", "coordinate x of vertex 1 is not a finite float (byte 196)"},
        {"ply/fuzz_list_length_past_range.ply", "the list length of face 0 is not a count (line 13)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Loaded loaded = load(c.file);
        const Mesh& mesh = *loaded.mesh;
        EXPECT_EQ(mesh.triangleCount, 0);
        EXPECT_TRUE(mesh.vertices == nullptr && mesh.normals == nullptr);
        EXPECT_EQ(mesh.loadError, "Cannot load mesh file \"" + kFixtures + c.file + "\": " + c.fault);
        EXPECT_EQ(loaded.error, mesh.loadError + "\n");
        EXPECT_EQ(loaded.console, "");
        EXPECT_EQ(meshchecks::invariantViolation(mesh), "");
    }
}

// Polygons of any length: a 300-corner fan in OBJ (more than a byte can count) and in PLY with
// a ushort length, and a face whose indices come as floats.
TEST(MeshFormats, LongPolygonsAndUnusualListTypes) {
    const int n = 300;
    std::string obj, plyBody;
    for (int i = 0; i < n; ++i) {
        const double angle = 2 * M_PI * i / n;
        obj += "v " + std::to_string(std::cos(angle)) + " " + std::to_string(std::sin(angle)) + " 0\n";
        plyBody += std::to_string(std::cos(angle)) + " " + std::to_string(std::sin(angle)) + " 0\n";
    }
    obj += "f";
    plyBody += std::to_string(n);
    for (int i = 0; i < n; ++i) {
        obj += " " + std::to_string(i + 1);
        plyBody += " " + std::to_string(i) + ".0";
    }
    obj += "\n";
    const std::string ply = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(n) +
                            "\nproperty float x\nproperty float y\nproperty float z\nelement face 1\n"
                            "property list ushort double vertex_indices\nend_header\n" + plyBody + "\n";
    struct Case {
        MeshFormat format;
        const std::string* bytes;
    } cases[] = {{MeshFormat::Obj, &obj}, {MeshFormat::Ply, &ply}};
    for (const Case& c : cases) {
        IndexedTriangles model;
        std::string reason;
        ASSERT_TRUE(readBytes(c.format, *c.bytes, model, reason)) << reason;
        ASSERT_EQ(model.positions.size(), static_cast<size_t>(n));
        ASSERT_EQ(model.corners.size(), static_cast<size_t>(3 * (n - 2)));
        for (int t = 0; t < n - 2; ++t) {
            EXPECT_EQ(model.corners[3 * t], 0);
            EXPECT_EQ(model.corners[3 * t + 1], t + 1);
            EXPECT_EQ(model.corners[3 * t + 2], t + 2);
        }
    }
}

// A line, header line or number far longer than any model needs is refused, naming its line,
// rather than copied; the longest legitimate ones still load.
TEST(MeshFormats, EndlessLinesAndNumbersAreRefusedNamingTheLine) {
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string plyHead = "ply\nformat ascii 1.0\n";
    const std::string plyRest = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                                "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const std::string longObjLine = "# " + std::string((size_t(64) << 20) - 1, 'x');   // one past the longest
    const std::string longestObjLine = "# " + std::string((size_t(64) << 20) - 2, 'x');
    const std::string longComment = "comment " + std::string((size_t(1) << 20) - 7, 'x');
    const std::string digits(5000, '1');
    struct Case {
        const char* name;
        MeshFormat format;
        std::string bytes;
        const char* fault;   // "" for a file that loads
    } cases[] = {
        {"an OBJ comment past 64 MiB", MeshFormat::Obj, triangle + longObjLine + "\nf 1 2 3\n",
         "the line is 67108865 bytes long, longer than any record (line 4)"},
        {"an OBJ comment of 64 MiB", MeshFormat::Obj, triangle + longestObjLine + "\nf 1 2 3\n", ""},
        {"a PLY comment past 1 MiB", MeshFormat::Ply, plyHead + longComment + "\n" + plyRest + "0 0 0 1 0 0 0 1 0 3 0 1 2\n",
         "the header line is 1048577 bytes long, longer than any header line (line 3)"},
        {"a PLY number of 5000 digits", MeshFormat::Ply, plyHead + plyRest + "0 0 0 1 0 0 0 " + digits + " 0 3 0 1 2\n",
         "a value of vertex 2 is not a number (line 10)"},
        {"a text number of 5000 digits", MeshFormat::Text, "3\n0 0 0\n1 0 0\n0 0." + digits + " 0\n1\n0 1 2 0\n",
         "coordinate 1 of vertex 2 is not a valid number (line 4)"},
        {"a text number of 100 digits", MeshFormat::Text, "3\n0 0 0\n1 0 0\n0 0." + digits.substr(0, 100) + " 0\n1\n0 1 2 0\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream console, error;
        setConsole(&console);
        setErrorConsole(&error);
        Mesh mesh("", 1, "/nonexistent/");
        const bool loaded = mesh.loadFromBytes(c.bytes.data(), c.bytes.size(), "model", c.format);
        setConsole(nullptr);
        setErrorConsole(nullptr);
        if (*c.fault == '\0') {
            EXPECT_TRUE(loaded) << mesh.loadError;
            EXPECT_EQ(mesh.triangleCount, 1);
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_EQ(mesh.triangleCount, 0);
        EXPECT_EQ(mesh.loadError, std::string("Cannot load mesh file \"model\": ") + c.fault);
    }
}

// Every fixture of either format, good or bad, leaves a consistent mesh, and a failed load
// says so on exactly one line.
TEST(MeshFormats, EveryFixtureKeepsTheMeshInvariants) {
    int count = 0;
    for (const char* folder : {"obj", "ply"}) {
        for (const auto& entry : std::filesystem::directory_iterator(kFixtures + folder)) {
            const std::string name = std::string(folder) + "/" + entry.path().filename().string();
            SCOPED_TRACE(name);
            Loaded loaded = load(name);
            EXPECT_EQ(meshchecks::invariantViolation(*loaded.mesh), "");
            // A good file may warn (a skipped PLY header line), but never says it cannot load.
            if (loaded.mesh->loadError.empty())
                EXPECT_EQ(loaded.error.find("Cannot load"), std::string::npos) << loaded.error;
            else
                EXPECT_EQ(loaded.error, loaded.mesh->loadError + "\n");
            ++count;
        }
    }
    EXPECT_GE(count, 25);
}
