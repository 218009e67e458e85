// Mesh files: corners, smooth normals, centring, the sentinel box and every kind of bad file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "core/console.h"
#include "mesh_checks.h"
#include "scene/mesh.h"
#include "scene/working_range.h"

namespace {

const std::string kMeshDirectory = std::string(TOLVANNE_FIXTURE_DIR) + "meshes/";
const float kHalfRoot2 = 0.70710678f;

// Collects what a load writes to the console and to the error stream.
class OutputCapture {
public:
    OutputCapture() : savedError_(std::cerr.rdbuf(error_.rdbuf())) { setConsole(&console_); }
    ~OutputCapture() {
        setConsole(nullptr);
        std::cerr.rdbuf(savedError_);
    }
    std::string consoleText() const { return console_.str(); }
    std::string errorText() const { return error_.str(); }

private:
    std::ostringstream console_, error_;
    std::streambuf* savedError_;
};

struct LoadedMesh {
    std::unique_ptr<Mesh> mesh;
    std::string console, error;
};

LoadedMesh loadFixture(const std::string& name, int normalSign = 1) {
    OutputCapture capture;
    LoadedMesh loaded;
    loaded.mesh = std::make_unique<Mesh>(name, normalSign, kMeshDirectory);
    loaded.console = capture.consoleText();
    loaded.error = capture.errorText();
    return loaded;
}

// A mesh whose own file is valid, for loading further text into it.
std::unique_ptr<Mesh> scratchMesh() { return loadFixture("one_triangle.txt").mesh; }

void expectNear(Vec3 actual, Vec3 expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void expectSentinelBox(const Mesh& mesh) {
    EXPECT_EQ(mesh.box.min, Vec3(1000, 1000, 1000));
    EXPECT_EQ(mesh.box.max, Vec3(-1000, -1000, -1000));
}

}  // namespace

TEST(MeshLoader, OneTriangleIsScaledCentredAndFacesItsWinding) {
    struct Case {
        int normalSign;
        Vec3 normal;
    } cases[] = {{1, {0, 0, 1}}, {-1, {0, 0, -1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.normalSign);
        LoadedMesh loaded = loadFixture("one_triangle.txt", c.normalSign);
        const Mesh& mesh = *loaded.mesh;
        ASSERT_EQ(mesh.triangleCount, 1);
        EXPECT_EQ(mesh.vertices[0], Vec3(-5, -5, 0));
        EXPECT_EQ(mesh.vertices[1], Vec3(5, -5, 0));
        EXPECT_EQ(mesh.vertices[2], Vec3(-5, 5, 0));
        for (int corner = 0; corner < 3; ++corner) EXPECT_EQ(mesh.normals[corner], c.normal);
        EXPECT_EQ(mesh.box.min, Vec3(-5, -5, 0));
        EXPECT_EQ(mesh.box.max, Vec3(5, 5, 0));
        EXPECT_EQ(mesh.normalSign, c.normalSign);
        EXPECT_EQ(mesh.loadError, "");
        EXPECT_EQ(loaded.error, "");
        EXPECT_EQ(loaded.console, "Loading from .obj file\n");
        ASSERT_NE(mesh.material, nullptr);
        EXPECT_EQ(mesh.material->color, Vec3(1, 1, 1));
        EXPECT_EQ(mesh.material->reflectivity, 0);
        EXPECT_EQ(mesh.material->secondWeight, 0);
    }
}

TEST(MeshLoader, SharedVertexAveragesUnitFaceNormalsWhateverTheirSize) {
    // Triangle 0 faces +z with area 50, triangle 1 faces +y with area 150; they share
    // vertices 0 and 1 (corners 0, 3 and 1, 5).
    LoadedMesh loaded = loadFixture("shared_vertex.txt");
    const Mesh& mesh = *loaded.mesh;
    ASSERT_EQ(mesh.triangleCount, 2);
    struct Case {
        int corner;
        Vec3 normal;
    } cases[] = {
        {0, {0, kHalfRoot2, kHalfRoot2}}, {3, {0, kHalfRoot2, kHalfRoot2}},
        {1, {0, kHalfRoot2, kHalfRoot2}}, {5, {0, kHalfRoot2, kHalfRoot2}},
        {2, {0, 0, 1}},                   {4, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corner);
        expectNear(mesh.normals[c.corner], c.normal);
    }
    EXPECT_EQ(mesh.vertices[0], mesh.vertices[3]);  // a shared vertex is copied into each corner
}

TEST(MeshLoader, FourthNumberBelongsToEveryTriangleRecord) {
    // The first triangle line has three numbers, so the second line's first number is read as
    // the first triangle's ignored fourth, and the second triangle is 3 2 0.
    LoadedMesh loaded = loadFixture("three_integer_triangles.txt");
    const Mesh& mesh = *loaded.mesh;
    ASSERT_EQ(mesh.triangleCount, 2);
    // The file's corners span (0..10)^3, so centring subtracts (5, 5, 5).
    EXPECT_EQ(mesh.vertices[3], Vec3(-5, -5, 5));
    EXPECT_EQ(mesh.vertices[4], Vec3(-5, 5, -5));
    EXPECT_EQ(mesh.vertices[5], Vec3(-5, -5, -5));
}

TEST(MeshLoader, AcceptsEveryNumberSpellingOfStreamInput) {
    // Signs, a bare point on either side, exponents in both cases, CR LF line ends, tabs.
    LoadedMesh loaded = loadFixture("number_spellings.txt");
    const Mesh& mesh = *loaded.mesh;
    ASSERT_EQ(mesh.loadError, "");
    ASSERT_EQ(mesh.triangleCount, 1);
    // File corners (5, -0, 0), (1, 0, 0), (0, 1, 0), scaled by 10 and centred on (25, 5, 0).
    EXPECT_EQ(mesh.vertices[0], Vec3(25, -5, 0));
    EXPECT_EQ(mesh.vertices[1], Vec3(-15, -5, 0));
    EXPECT_EQ(mesh.vertices[2], Vec3(-25, 5, 0));
    expectNear(mesh.normals[0], Vec3(0, 0, -1));
}

TEST(MeshLoader, MeshWithoutTrianglesKeepsTheSentinelBox) {
    LoadedMesh loaded = loadFixture("no_triangles.txt");
    EXPECT_EQ(loaded.mesh->triangleCount, 0);
    EXPECT_EQ(loaded.mesh->loadError, "");
    EXPECT_EQ(loaded.console, "Loading from .obj file\n");
    expectSentinelBox(*loaded.mesh);
}

TEST(Mesh, BoxNeverUndercutsTheSentinels) {
    LoadedMesh loaded = loadFixture("one_triangle.txt");
    Mesh& mesh = *loaded.mesh;
    mesh.transform.position = Vec3(2000, -3000, 0);
    mesh.updateTransform();
    mesh.updateBox();
    EXPECT_EQ(mesh.box.min.x, 1000);   // every corner lies beyond x = 1000
    EXPECT_EQ(mesh.box.max.x, 2005);
    EXPECT_EQ(mesh.box.min.y, -3005);
    EXPECT_EQ(mesh.box.max.y, -1000);  // every corner lies below y = -1000
}

TEST(Mesh, CentredBoxIsSymmetricAboutThePosition) {
    for (const char* name : {"shared_vertex.txt", "three_integer_triangles.txt", "one_triangle.txt"}) {
        SCOPED_TRACE(name);
        LoadedMesh loaded = loadFixture(name);
        Mesh& mesh = *loaded.mesh;
        Vec3 position(3, -2, 7);
        mesh.transform.position = position;
        mesh.updateTransform();
        mesh.updateBox();
        expectNear((mesh.box.min + mesh.box.max) * 0.5f, position, 1e-5f);
    }
}

TEST(MeshLoader, DegenerateFacesLeaveNeighbourNormalsIntact) {
    // Triangle 0 is a proper face towards +z; triangle 1 is collinear (vertices 0, 1, 3);
    // triangle 2 has two coincident corners. Vertices 3 and 5 touch no proper face.
    for (int normalSign : {1, -1}) {
        SCOPED_TRACE(normalSign);
        LoadedMesh loaded = loadFixture("degenerate_faces.txt", normalSign);
        const Mesh& mesh = *loaded.mesh;
        ASSERT_EQ(mesh.triangleCount, 3);
        EXPECT_EQ(mesh.loadError, "");
        float s = static_cast<float>(normalSign);
        Vec3 face(0, 0, s), lone(0, s, 0);
        Vec3 expected[9] = {face, face, face, face, face, lone, face, lone, lone};
        for (int corner = 0; corner < 9; ++corner) {
            SCOPED_TRACE(corner);
            EXPECT_EQ(mesh.normals[corner], expected[corner]);
        }
    }
}

TEST(MeshLoader, OppositeFacesOnTheSameCornersKeepTheFirstFacesNormal) {
    // A two-sided sheet: the unit normals of a vertex sum to zero, which cannot be normalised.
    LoadedMesh loaded = loadFixture("two_sided.txt");
    const Mesh& mesh = *loaded.mesh;
    ASSERT_EQ(mesh.triangleCount, 2);
    for (int corner = 0; corner < 6; ++corner) {
        SCOPED_TRACE(corner);
        EXPECT_EQ(mesh.normals[corner], Vec3(0, 0, 1));
    }
}

TEST(MeshLoader, BadFileGivesAnEmptyMeshAndOneErrorLine) {
    struct Case {
        const char* file;
        const char* problem;      // part of the error line
        bool loadingLine;         // whether "Loading from .obj file" is printed first
    } cases[] = {
        {"no_such_mesh.txt", "cannot be opened or read", false},
        {"", "it is a folder, not a file", false},  // the fixture directory itself
        {"empty.txt", "ends before the vertex count", false},
        {"negative_vertex_count.txt", "vertex count -3 is negative", false},
        {"huge_vertex_count.txt", "claims 2000000000 vertices", false},
        {"letter_in_vertex.txt", "coordinate 1 of vertex 1 is not a valid number (line 3)", true},
        {"exponent_without_digits.txt", "coordinate 0 of vertex 1 is not a valid number", true},
        {"float_out_of_range.txt", "coordinate 0 of vertex 1 is not a valid number", true},
        {"too_far_to_scale.txt", "vertex 1 lies outside the working range", true},
        {"outside_working_range.txt", "vertex 1 lies outside the working range of +-1000000 units (line 3)", true},
        {"ends_in_vertices.txt", "ends before coordinate 2 of vertex 2", true},
        {"negative_triangle_count.txt", "triangle count -1 is negative", true},
        {"huge_triangle_count.txt", "claims 1000000000 triangles", true},
        {"index_past_end.txt", "triangle 1 has the corner index 3, outside 0..2 (line 7)", true},
        {"negative_index.txt", "triangle 0 has the corner index -1, outside 0..2", true},
        {"ends_in_triangles.txt", "ends before corner 0 of triangle 2", true},
        {"missing_fourth_number.txt", "ends before the fourth number of triangle 0", true},
        // Integers past the int range are too large, not malformed.
        {"fourth_number_too_large.txt", "fourth number of triangle 0 is too large (line 6)", true},
        {"fuzz_count_overflows_int.txt", "the vertex count is too large (line 1)", false},
        {"fuzz_no_vertices_huge_triangle_count.txt", "the triangle count is too large (line 1)", true},
        {"index_below_int_range.txt", "corner 2 of triangle 0 is too small (line 6)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LoadedMesh loaded = loadFixture(c.file);
        const Mesh& mesh = *loaded.mesh;
        EXPECT_EQ(mesh.triangleCount, 0);
        EXPECT_TRUE(mesh.vertices == nullptr && mesh.normals == nullptr);
        expectSentinelBox(mesh);
        EXPECT_NE(mesh.material, nullptr);
        std::string opening = "Cannot load mesh file \"" + kMeshDirectory + c.file + "\": ";
        EXPECT_EQ(mesh.loadError.substr(0, opening.size()), opening);
        EXPECT_NE(mesh.loadError.find(c.problem), std::string::npos) << mesh.loadError;
        EXPECT_EQ(loaded.error, mesh.loadError + "\n");  // exactly one line
        EXPECT_EQ(loaded.console, c.loadingLine ? "Loading from .obj file\n" : "");
        EXPECT_EQ(meshchecks::invariantViolation(mesh), "");
    }
}

// Coordinates up to the working range's edge load; one step beyond it (after the scaling by
// 10) is a bad file, whatever the sign or axis.
TEST(MeshLoader, CoordinatesLoadUpToTheWorkingRangeOnly) {
    struct Case {
        const char* vertex;       // vertex 1 of a one-triangle file
        bool loads;
    } cases[] = {
        {"100000 0 0", true},
        {"0 -100000 0", true},
        {"0 0 1e5", true},
        {"100000.02 0 0", false},
        {"0 -100000.02 0", false},
        {"0 0 1e6", false},
        {"0 0 -3.4e37", false},   // finite in the file, infinite once scaled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vertex);
        std::unique_ptr<Mesh> mesh = scratchMesh();
        OutputCapture capture;
        const std::string text = std::string("3\n0 0 0\n") + c.vertex + "\n0 1 0\n1\n0 1 2 0\n";
        EXPECT_EQ(mesh->loadFromText(text.data(), text.size(), "edge"), c.loads);
        EXPECT_EQ(meshchecks::invariantViolation(*mesh), "");
        EXPECT_EQ(meshchecks::readWithStreams(text).valid, c.loads);
        if (c.loads) {
            EXPECT_EQ(capture.errorText(), "");
            for (int corner = 0; corner < 3; ++corner) {
                for (int axis = 0; axis < 3; ++axis) EXPECT_LE(std::fabs(mesh->vertices[corner][axis]), kWorkingRange);
            }
        } else {
            EXPECT_EQ(capture.errorText(), "Cannot load mesh file \"edge\": vertex 1 lies outside the working range of "
                                           "+-1000000 units (line 3)\n");
            EXPECT_EQ(mesh->triangleCount, 0);
        }
    }
}

TEST(MeshLoader, FailedReloadEmptiesAPreviouslyLoadedMesh) {
    std::unique_ptr<Mesh> mesh = scratchMesh();
    ASSERT_EQ(mesh->triangleCount, 1);
    OutputCapture capture;
    std::string text = "3 0 0 0 1 0 0 0 1 0 1 0 1 7 0";
    EXPECT_FALSE(mesh->loadFromText(text.data(), text.size(), "inline"));
    EXPECT_EQ(mesh->triangleCount, 0);
    EXPECT_EQ(mesh->vertices, nullptr);
    expectSentinelBox(*mesh);
    EXPECT_EQ(capture.errorText(),
              "Cannot load mesh file \"inline\": triangle 0 has the corner index 7, outside 0..2 "
              "(line 1)\n");
    // A good text afterwards loads normally and clears the error.
    std::string good = "3 0 0 0 1 0 0 0 1 0 1 0 1 2 0";
    EXPECT_TRUE(mesh->loadFromText(good.data(), good.size(), "inline"));
    EXPECT_EQ(mesh->loadError, "");
    EXPECT_EQ(mesh->triangleCount, 1);
}

TEST(MeshLoader, EveryFixtureKeepsTheMeshInvariants) {
    int fixtureCount = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kMeshDirectory)) {
        if (entry.is_directory()) continue;  // obj/ and ply/: the other formats' own tests
        std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        LoadedMesh loaded = loadFixture(name);
        EXPECT_EQ(meshchecks::invariantViolation(*loaded.mesh), "");
        EXPECT_EQ(loaded.mesh->loadError.empty(), loaded.error.empty());
        std::ifstream file(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(loaded.mesh->loadError.empty(), meshchecks::readWithStreams(text).valid)
            << loaded.mesh->loadError;
        ++fixtureCount;
    }
    EXPECT_GE(fixtureCount, 30);
}

TEST(MeshLoader, ReadsNumbersExactlyAsStreamInputDoes) {
    // Random texts built from well-formed and malformed number spellings; the loader must agree
    // with reading the same text through formatted stream input, bit for bit, or fail with it.
    const char* oddTokens[] = {"1.5.5", "-", "+", "1e", "e5", ".", "0x10", "1e+5", "--1", "+-1",
                               "inf", "nan", "1,5", "1e-50", "3.4028235e37", "16777217",
                               "0.1", "2147483648", "-2147483648", "1.00000005960464477539",
                               "123456789012345678901234567890", "00012.500", "1E5", "+.5e-3",
                               "1e5000", "1e-5000", "7.0e", "1.e2", "\x01", "9999999", "1-2"};
    std::mt19937 random(2024);
    int agreedValid = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        std::uniform_int_distribution<int> vertexCount(3, 12), digit(0, 9), pick(0, 99);
        int v = vertexCount(random), t = v / 3;
        auto randomNumber = [&](bool integer) {
            std::string s;
            if (pick(random) < 20) s += pick(random) < 50 ? "-" : "+";
            // A coordinate's value stays below 1e5, so that, scaled by 10, it lies in the working
            // range (the odd tokens step outside it): long digit runs go after the point.
            int digits = 1 + pick(random) % (integer ? 12 : 5);
            for (int i = 0; i < digits; ++i) s += static_cast<char>('0' + digit(random));
            if (!integer && pick(random) < 60) {
                s += '.';
                for (int i = pick(random) % 17; i > 0; --i) s += static_cast<char>('0' + digit(random));
            }
            if (!integer && pick(random) < 25)
                s += "e" + std::to_string(pick(random) % (35 - digits) - 30);
            return s;
        };
        bool malform = round % 4 == 0;
        auto token = [&](bool integer, int bound) {
            if (malform && pick(random) < 4) return std::string(oddTokens[pick(random) % 31]);
            if (integer && bound > 0) return std::to_string(pick(random) % bound);
            return randomNumber(integer);
        };
        std::string text = std::to_string(v) + "\n";
        for (int i = 0; i < 3 * v; ++i) text += token(false, 0) + (i % 3 == 2 ? "\n" : "\t");
        text += std::to_string(t) + "\n";
        for (int i = 0; i < 3 * t; ++i) text += token(true, v) + (i % 3 == 2 ? " 0\n" : " ");

        meshchecks::StreamReading expected = meshchecks::readWithStreams(text);
        std::unique_ptr<Mesh> mesh = scratchMesh();
        OutputCapture capture;
        bool loaded = mesh->loadFromText(text.data(), text.size(), "random");
        ASSERT_EQ(loaded, expected.valid) << text << "\n" << mesh->loadError;
        EXPECT_EQ(meshchecks::invariantViolation(*mesh), "");
        if (!loaded) continue;
        ++agreedValid;
        ASSERT_EQ(static_cast<std::size_t>(3 * mesh->triangleCount), expected.corners.size());
        for (std::size_t corner = 0; corner < expected.corners.size(); ++corner) {
            Vec3 a = mesh->vertices[corner], b = expected.corners[corner];
            EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && std::signbit(a.x) == std::signbit(b.x))
                << "corner " << corner << ": " << a.x << " " << a.y << " " << a.z << " vs " << b.x
                << " " << b.y << " " << b.z << "\n" << text;
        }
    }
    EXPECT_GT(agreedValid, 250);  // most rounds are well-formed, so the values are compared
}

TEST(MeshLoader, ShippedMeshesLoadWithUnitNormals) {
    struct Case {
        const char* file;
        int normalSign;
    } cases[] = {{"bunny.txt", 1}, {"dragon.txt", -1}, {"plane.txt", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        OutputCapture capture;
        Mesh mesh(c.file, c.normalSign, TOLVANNE_DATA_DIR);
        EXPECT_EQ(mesh.loadError, "");
        EXPECT_GT(mesh.triangleCount, 0);
        EXPECT_EQ(meshchecks::invariantViolation(mesh), "");
        expectNear((mesh.box.min + mesh.box.max) * 0.5f, Vec3(0, 0, 0), 1e-4f);
        EXPECT_EQ(capture.consoleText(), "Loading from .obj file\n");
    }
}
