// The search for the shipped mesh files: the first folder that has the file wins.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/mesh_files.h"

namespace {

class Folders : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override {
        char pattern[] = "/tmp/tolvanne-mesh-files-XXXXXX";
        root = mkdtemp(pattern);
        for (const char* folder : {"/work", "/app", "/share", "/plane.txt"}) mkdir((root + folder).c_str(), 0755);
        touch("/app/bunny.txt");
        touch("/share/bunny.txt");
        touch("/share/plane.txt");
        touch("/share/dragon.txt");
        touch("/work/dragon.txt");
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    void touch(const char* path) { std::fclose(std::fopen((root + path).c_str(), "w")); }
};

}  // namespace

TEST_F(Folders, FirstFolderWithTheFileWins) {
    const std::vector<std::string> folders = {root + "/work/", root + "/app/", root + "/share/"};
    struct Case { const char* name; std::string found; } cases[] = {
        {"dragon.txt", root + "/work/dragon.txt"},   // in the first folder
        {"bunny.txt", root + "/app/bunny.txt"},      // not in the first, in the second and third
        {"plane.txt", root + "/share/plane.txt"},    // a folder of that name is no mesh file
        {"teapot.txt", "teapot.txt"},                // nowhere: the name as asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findMeshFileIn(c.name, folders), c.found);
    }
    EXPECT_EQ(findMeshFileIn("bunny.txt", {}), "bunny.txt");
}

TEST(MeshSearchFolders, WorkingDirectoryThenBesideTheProgramThenShareThenData) {
    const std::vector<std::string> folders = meshSearchFolders();
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0], "");
    // This test program's own folder.
    const std::string own = std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(folders[1], own);
    EXPECT_EQ(folders[2], own + "../share/tolvanne/");
    EXPECT_EQ(folders[3], own + "../data/");
}
