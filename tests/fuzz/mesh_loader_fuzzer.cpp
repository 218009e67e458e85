// libFuzzer target for the mesh loader: any bytes as a mesh file must give either a usable mesh
// that agrees with plain stream reading of the format, or an empty, consistent mesh with one
// error message. Build with -DCMAKE_CXX_COMPILER=clang++ -DTOLVANNE_FUZZ=ON; run with the
// fixture meshes as the seed corpus.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "../unit/mesh_checks.h"
#include "core/console.h"
#include "scene/mesh.h"

namespace {

void failCheck(const std::string& what, const std::string& text) {
    std::fprintf(stderr, "mesh loader invariant broken: %s\ninput (%zu bytes):\n%s\n", what.c_str(),
                 text.size(), text.c_str());
    std::abort();
}

// The loader's console and error lines would drown the fuzzer's own output.
struct QuietStreams {
    std::ostringstream sink;
    QuietStreams() {
        setConsole(&sink);
        std::cerr.rdbuf(sink.rdbuf());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietStreams quiet;
    static const std::string path =
        "/tmp/mesh_loader_fuzzer_" + std::to_string(static_cast<long>(getpid())) + ".txt";
    quiet.sink.str("");
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    // Through the file, as the workbench loads it: loaded, normals computed, centred.
    Mesh mesh(path, 1);
    std::string violation = meshchecks::invariantViolation(mesh);
    if (!violation.empty()) failCheck(violation, text);
    meshchecks::StreamReading expected = meshchecks::readWithStreams(text);
    if (mesh.loadError.empty() != expected.valid)
        failCheck(expected.valid ? "rejected a valid file: " + mesh.loadError
                                 : "accepted a file that stream reading rejects",
                  text);
    if (!mesh.loadError.empty() && mesh.loadError.find('\n') != std::string::npos)
        failCheck("error message spans lines", text);

    // The same bytes from memory, not centred: the corners must match stream reading exactly.
    Mesh flipped(path, -1);
    bool loaded = flipped.loadFromText(text.data(), text.size(), "memory");
    if (loaded != expected.valid) failCheck("file and memory loads disagree", text);
    violation = meshchecks::invariantViolation(flipped);
    if (!violation.empty()) failCheck("flipped: " + violation, text);
    if (loaded) {
        if (static_cast<size_t>(3 * flipped.triangleCount) != expected.corners.size())
            failCheck("corner count differs from stream reading", text);
        for (size_t corner = 0; corner < expected.corners.size(); ++corner) {
            Vec3 a = flipped.vertices[corner], b = expected.corners[corner];
            if (!(a == b)) failCheck("corner " + std::to_string(corner) + " differs", text);
            Vec3 n = flipped.normals[corner], m = mesh.normals[corner];
            if (!(n == -m)) failCheck("normalSign -1 does not flip normal " + std::to_string(corner), text);
        }
    }
    return 0;
}
