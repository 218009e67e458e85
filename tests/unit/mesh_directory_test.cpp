// Where the workbench reads its meshes: the working directory first, then the installed
// meshes, the program's own folder and the source tree's data beside a build folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    std::string programFolder() const { return root_ + "/bin/"; }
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

TEST(MeshDirectory, FirstFolderWithTheStartMeshWins) {
    // Where bunny.txt is put, and the folder expected back.
    enum Where { Working, Installed, Beside, SourceData, Nowhere };
    struct Case {
        const char* name;
        std::vector<Where> bunnies;
        Where expected;
        bool folderNamedBunny = false;   // the working directory has a folder called bunny.txt
    };
    const Case cases[] = {
        {"only the working directory has it", {Working}, Working},
        {"all have it: the working directory wins", {Working, Installed, Beside, SourceData}, Working},
        {"only the installed folder has it", {Installed}, Installed},
        {"installed before beside the program", {Installed, Beside, SourceData}, Installed},
        {"beside the program", {Beside, SourceData}, Beside},
        {"the source tree's data beside a build folder", {SourceData}, SourceData},
        {"a folder of that name is no mesh", {SourceData}, SourceData, true},
        {"neither has it: the loader reports the file as before", {}, Nowhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallLayout layout;
        auto folderOf = [&](Where where) -> std::string {
            switch (where) {
            case Installed: return layout.installedFolder();
            case Beside: return layout.programFolder();
            case SourceData: return layout.programFolder() + kSourceMeshesFromProgram;
            case Working:
            case Nowhere: break;
            }
            return "";
        };
        for (Where where : c.bunnies) layout.addFile(folderOf(where) + "bunny.txt");
        if (c.folderNamedBunny) fs::create_directories("bunny.txt");
        const std::string folder = meshDirectoryFor(layout.program());
        EXPECT_EQ(folder, folderOf(c.expected));
        if (!folder.empty()) {
            EXPECT_EQ(folder.back(), '/') << "mesh names are appended to it";
        }
    }
}

TEST(MeshDirectory, FoldersInTheirOrder) {
    const std::vector<std::string> folders = meshFoldersFor("/opt/x/bin/tolvanne");
    const std::vector<std::string> expected = {"", std::string("/opt/x/bin/") + kInstalledMeshesFromProgram,
                                               "/opt/x/bin/", "/opt/x/bin/../data/"};
    EXPECT_EQ(folders, expected);
    // A bare program name lies in the working directory.
    EXPECT_EQ(meshFoldersFor("tolvanne")[2], "./");
}

TEST(MeshDirectory, ProgramPathIsTheRunningExecutable) {
    const std::string path = programPath("ignored");
    EXPECT_EQ(fs::path(path).filename().string().rfind("tolvanne_unit_tests", 0), 0u) << path;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
}
