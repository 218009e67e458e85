#include "app/mesh_directory.h"

#include <unistd.h>

#include <fstream>

const char* const kInstalledMeshesFromProgram = TOLVANNE_MESHES_FROM_PROGRAM;

namespace {

constexpr const char* kStartMesh = "bunny.txt";

bool readable(const std::string& path) { return std::ifstream(path).is_open(); }

}  // namespace

std::string meshDirectoryFor(const std::string& programPath) {
    if (readable(kStartMesh)) return "";
    const size_t slash = programPath.rfind('/');
    const std::string programFolder = slash == std::string::npos ? "./" : programPath.substr(0, slash + 1);
    const std::string installed = programFolder + kInstalledMeshesFromProgram;
    if (readable(installed + kStartMesh)) return installed;
    return "";
}

std::string programPath(const char* argv0) {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0) return std::string(buffer, size_t(length));
    return argv0 ? argv0 : "";
}
