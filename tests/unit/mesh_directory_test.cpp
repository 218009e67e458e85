// Where the workbench reads its meshes: the working directory first, then the installed
// meshes beside the program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/mesh_directory.h"

namespace fs = std::filesystem;

namespace {

// A folder laid out as an installation, <root>/bin/tolvanne and the installed meshes, and a
// working directory <root>/work that the test enters and leaves.
class InstallLayout {
public:
    InstallLayout() {
        char name[] = "/tmp/tolvanne-mesh-directory.XXXXXX";
        root_ = mkdtemp(name) ? name : "";
        fs::create_directories(root_ + "/bin");
        fs::create_directories(root_ + "/work");
        saved_ = fs::current_path();
        fs::current_path(root_ + "/work");
    }
    ~InstallLayout() {
        std::error_code ignored;
        fs::current_path(saved_, ignored);
        fs::remove_all(root_, ignored);
    }
    std::string program() const { return root_ + "/bin/tolvanne"; }
    std::string installedFolder() const { return root_ + "/bin/" + kInstalledMeshesFromProgram; }
    void addFile(const std::string& path) {
        if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "0\n0\n";
    }

private:
    std::string root_;
    fs::path saved_;
};

}  // namespace

TEST(MeshDirectory, WorkingDirectoryFirstThenTheInstalledMeshes) {
    struct Case {
        const char* name;
        bool bunnyInWorkingDirectory;
        bool installedFolder;            // the installed folder exists
        bool bunnyInstalled;
        bool expectInstalled;            // otherwise the working directory ("")
    };
    const Case cases[] = {
        {"only the working directory has it", true, false, false, false},
        {"both have it: the working directory wins", true, true, true, false},
        {"only the installed folder has it", false, true, true, true},
        {"the installed folder lacks it", false, true, false, false},
        {"neither has it: the loader reports the file as before", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallLayout layout;
        if (c.bunnyInWorkingDirectory) layout.addFile("bunny.txt");
        if (c.installedFolder) fs::create_directories(layout.installedFolder());
        if (c.bunnyInstalled) layout.addFile(layout.installedFolder() + "bunny.txt");
        const std::string folder = meshDirectoryFor(layout.program());
        EXPECT_EQ(folder, c.expectInstalled ? layout.installedFolder() : "");
        if (!folder.empty()) {
            EXPECT_EQ(folder.back(), '/') << "mesh names are appended to it";
        }
    }
}

TEST(MeshDirectory, ProgramPathIsTheRunningExecutable) {
    const std::string path = programPath("ignored");
    EXPECT_EQ(fs::path(path).filename().string().rfind("tolvanne_unit_tests", 0), 0u) << path;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
}
