// The installed workbench (cmake --install) started from a folder without meshes: it finds the
// meshes installed beside it, for the start-up scene and for the panel's "Dragon".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "ui/layout.h"

namespace {

const PixelRect kBunny{250, 280, 120, 120};      // the bunny's body in the 640 x 640 start view

// The spread between the highest and lowest channel rejects greys and whites however bright: (250,
// 250, 250) has spread 0, while (250, 180, 120) has 130.
bool litColoured(Rgb p) {
    int high = std::max({p.r, p.g, p.b}), low = std::min({p.r, p.g, p.b});
    return p.brightness() > 200 && high - low > 40;
}

// Owns a fresh directory and deletes it with its contents on destruction. The path is empty if
// creation failed, so check it before building other paths from it.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp overwrites the X's in place, so this must be a writable array, not a pointer to
        // a literal.
        char name[] = "/tmp/tolvanne-installed.XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

int linesContaining(const std::vector<std::string>& lines, const std::string& text) {
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

}  // namespace

TEST(InstalledWorkbench, FindsTheInstalledMeshesFromAnyWorkingDirectory) {
    // Declared before the bench, so it is destroyed after it and the installed files outlast the
    // Workbench object.
    TempFolder prefix;
    ASSERT_FALSE(prefix.path().empty());
    const std::string install = std::string("'") + TOLVANNE_CMAKE + "' --install '" + TOLVANNE_BUILD_DIR +
                                "' --prefix '" + prefix.path() + "' >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    const std::string work = prefix.path() + "/work";
    std::filesystem::create_directory(work);

    Workbench bench;
    Workbench::Options options;
    options.binary = prefix.path() + "/bin/tolvanne";
    options.workingDirectory = work;
    ASSERT_TRUE(bench.start(options)) << bench.output();
    ASSERT_TRUE(bench.waitForOutput(" is built in ", 120)) << bench.output();
    ASSERT_TRUE(bench.waitFrames(3, 60)) << "the frame tick draws nothing";
    const Image start = bench.waitForSettle();

    // The start-up lines, and no complaint about a missing file.
    const std::vector<std::string> lines = bench.outputLines();
    EXPECT_EQ(linesContaining(lines, "Loading from .obj file"), 2) << bench.output();
    EXPECT_EQ(linesContaining(lines, "Cannot load"), 0) << bench.output();
    // 120 * 120 = 14400 pixels, so more than 8640 must be lit. Multiplying before dividing
    // matters, as 6 / 10 alone is 0 in integers.
    const int bunnyArea = kBunny.width * kBunny.height;
    EXPECT_GT(start.count(kBunny, litColoured), bunnyArea * 6 / 10) << "the bunny is drawn";

    // "Dragon" reads the installed dragon.txt.
    const MainPanelLayout layout = mainPanelLayout(640, 640);
    ASSERT_TRUE(bench.click(layout.dragon.x + 40, layout.dragon.y + 10));
    // The third load line is the click's, since start-up already printed two.
    EXPECT_TRUE(bench.waitForOutput("Loading from .obj file", 60, 3)) << bench.output();
    EXPECT_EQ(linesContaining(bench.outputLines(), "Cannot load"), 0) << bench.output();
    // An ASSERT that fails returns earlier, so this picture is saved only after EXPECT failures.
    if (::testing::Test::HasFailure()) bench.save(start, "installed-start");
}
