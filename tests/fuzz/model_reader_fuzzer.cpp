// libFuzzer targets for the OBJ and PLY readers (TOLVANNE_FUZZ_FORMAT picks which): any bytes
// must give either triangles whose indices all lie in the vertex list, with finite positions,
// or a one-line reason; through a Mesh, either a consistent mesh or an empty one with exactly
// that reason. Run with tests/fixtures/meshes/obj or ply as the seed corpus.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "../unit/mesh_checks.h"
#include "core/console.h"
#include "scene/mesh.h"
#include "scene/mesh_formats.h"

namespace {

const MeshFormat kFormat = MeshFormat::TOLVANNE_FUZZ_FORMAT;

void failCheck(const std::string& what, size_t size) {
    std::fprintf(stderr, "model reader invariant broken: %s (input of %zu bytes)\n", what.c_str(), size);
    std::abort();
}

struct QuietStreams {
    std::ostringstream sink;
    QuietStreams() {
        setConsole(&sink);
        setErrorConsole(&sink);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietStreams quiet;
    quiet.sink.str("");
    const char* bytes = reinterpret_cast<const char*>(data);

    IndexedTriangles model;
    std::string reason;
    const bool read = kFormat == MeshFormat::Obj ? readObj(bytes, size, model, reason)
                                                 : readPly(bytes, size, model, reason);
    if (read) {
        if (!reason.empty()) failCheck("a reason for a good model", size);
        if (model.corners.empty() || model.corners.size() % 3 != 0) failCheck("corner count", size);
        for (int corner : model.corners)
            if (corner < 0 || static_cast<size_t>(corner) >= model.positions.size())
                failCheck("index outside the vertex list", size);
        for (Vec3 p : model.positions)
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                failCheck("position not finite", size);
    } else {
        if (reason.empty() || reason.find('\n') != std::string::npos) failCheck("reason not one line", size);
        if (!model.positions.empty() || !model.corners.empty()) failCheck("failed read kept data", size);
    }

    // Through a mesh, as the workbench loads it.
    Mesh mesh("", 1, "/nonexistent/");
    const bool loaded = mesh.loadFromBytes(bytes, size, "input", kFormat);
    if (loaded != read) failCheck("mesh and reader disagree", size);
    const std::string violation = meshchecks::invariantViolation(mesh);
    if (!violation.empty()) failCheck(violation, size);
    if (!loaded && mesh.loadError != "Cannot load mesh file \"input\": " + reason)
        failCheck("mesh error differs from the reason", size);
    if (loaded && 3 * static_cast<size_t>(mesh.triangleCount) != model.corners.size())
        failCheck("mesh triangle count", size);
    return 0;
}
