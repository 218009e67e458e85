/*
 * Picks the folder of the mesh files by building candidate folders from the program's path and
 * taking the first that holds a readable start mesh. Nothing is cached, so each search looks at
 * the disk again.
 */
#include "app/mesh_directory.h"

#include <sys/stat.h>
#include <unistd.h>

const char* const kInstalledMeshesFromProgram = TOLVANNE_MESHES_FROM_PROGRAM;
const char* const kSourceMeshesFromProgram = "../data/";

namespace {

constexpr const char* kStartMesh = "bunny.txt";

// A regular file that can be read: a folder of that name is no mesh.
bool readableFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0;
}

}  // namespace

std::vector<std::string> meshFoldersFor(const std::string& programPath) {
    const size_t slash = programPath.rfind('/');
    // The slash is kept so that names can be appended directly: build/tolvanne gives build/, and
    // its last candidate is build/../data/.
    const std::string programFolder = slash == std::string::npos ? "./" : programPath.substr(0, slash + 1);
    return {"", programFolder + kInstalledMeshesFromProgram, programFolder, programFolder + kSourceMeshesFromProgram};
}

std::string meshDirectoryFor(const std::string& programPath) {
    for (const std::string& folder : meshFoldersFor(programPath)) {
        if (readableFile(folder + kStartMesh)) return folder;
    }
    return "";
}

std::string programPath(const char* argv0) {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink writes no terminating null, so the returned length must bound the string.
    if (length > 0) return std::string(buffer, size_t(length));
    return argv0 ? argv0 : "";
}
