// The search for the shipped mesh files.
#include "app/mesh_files.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder of the running executable, ending in '/'; empty if it cannot be found out.
std::string executableFolder() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // Zero or an error leaves nothing usable in the buffer, which readlink does not null-terminate
    // either.
    if (length <= 0) return "";
    const std::string executable(path, size_t(length));
    const size_t slash = executable.find_last_of('/');
    return slash == std::string::npos ? "" : executable.substr(0, slash + 1);
}

bool isRegularFile(const std::string& path) {
    struct stat info;
    // stat follows symbolic links, so a link to a regular file counts. Read permission is not
    // checked here.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::vector<std::string> meshSearchFolders() {
    std::vector<std::string> folders{""};
    const std::string own = executableFolder();
    // With an empty folder the entries below would turn into paths relative to the working
    // directory, so only the working directory is searched then.
    if (!own.empty()) {
        folders.push_back(own);
        folders.push_back(own + "../share/tolvanne/");
        folders.push_back(own + "../data/");
    }
    return folders;
}

std::string findMeshFileIn(const std::string& name, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        // The empty first folder leaves the name unchanged, so a file in the working directory
        // wins over a shipped one.
        if (isRegularFile(folder + name)) return folder + name;
    }
    return name;
}

std::string findMeshFile(const std::string& name) { return findMeshFileIn(name, meshSearchFolders()); }
