// The workbench started from a folder without meshes still finds its shipped ones (beside the
// program, in an installed share/tolvanne, or in the source tree's data/ next to the build
// folder), and says in the window when one is missing.
#include "harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/status_panel.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSide = 640;
const PixelRect kBunny{250, 280, 120, 120};  // the start-up bunny's body

bool litColoured(Rgb p) {
    const int high = std::max({p.r, p.g, p.b}), low = std::min({p.r, p.g, p.b});
    return p.brightness() > 200 && high - low > 40;
}

// Pixels in the colour of a tone in the band of line `line` of a panel of `lines` lines.
int tonePixels(const Image& image, int lines, int line, StatusTone tone) {
    const std::vector<StatusLine> dummy(size_t(lines), StatusLine{"x", StatusTone::Figures});
    const StatusPanelLayout layout = statusPanelLayout(kSide, kSide, dummy);
    const int green = int(statusToneColor(tone).y * 255 + 0.5f);
    const PixelRect band{0, layout.origins[size_t(line)].y, kSide - 110, kStatusLineHeight};
    return image.count(band, [&](Rgb p) { return p.r == 255 && std::abs(p.g - green) <= 1; });
}

class TempTree {
public:
    TempTree() {
        char pattern[] = "/tmp/tolvanne-meshes-XXXXXX";
        root_ = mkdtemp(pattern) ? pattern : "";
    }
    ~TempTree() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

}  // namespace

TEST(MeshDirectoryWindow, FoundFromAnyFolderAndAMissingOneSaidInTheWindow) {
    struct Case {
        const char* name;
        const char* program;                 // where the program is copied, "" for the built one
        const char* meshFolder;              // where the shipped meshes are copied, "" for none
        std::vector<std::string> meshes;
        bool missing;                        // a mesh cannot be found
    } cases[] = {
        {"the built program, from an empty folder", "", "", {}, false},
        {"an installed program with share/tolvanne", "bin", "share/tolvanne", {"bunny.txt", "plane.txt"}, false},
        {"a program with its meshes beside it", "app", "app", {"bunny.txt", "plane.txt"}, false},
        {"an installed program without plane.txt", "bin", "share/tolvanne", {"bunny.txt"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        ASSERT_FALSE(tree.root().empty());
        const std::string elsewhere = tree.root() + "/elsewhere";
        fs::create_directories(elsewhere);
        Workbench::Options options;
        options.workingDirectory = elsewhere;
        if (*c.program) {
            fs::create_directories(tree.root() + "/" + c.program);
            options.binary = tree.root() + "/" + c.program + "/tolvanne";
            fs::copy_file(TOLVANNE_BINARY, options.binary);
        }
        if (*c.meshFolder) fs::create_directories(tree.root() + "/" + c.meshFolder);
        for (const std::string& mesh : c.meshes) {
            fs::copy_file(std::string(TOLVANNE_DATA_DIR) + "/" + mesh, tree.root() + "/" + c.meshFolder + "/" + mesh);
        }

        Workbench bench;
        ASSERT_TRUE(bench.start(options)) << bench.output();
        ASSERT_TRUE(bench.waitForOutput(" is built in ", 120)) << bench.output();
        ASSERT_TRUE(bench.waitFrames(3));
        bench.moveMouse(320, 20);
        const Image image = bench.waitForSettle();

        // The bunny was found in every case.
        EXPECT_GT(image.count(kBunny, litColoured), kBunny.width * kBunny.height / 2) << bench.save(image, "window");
        // A missing mesh: its name on the error stream, and an error line under the tree's.
        const int errorPixels = tonePixels(image, 2, 1, StatusTone::Error);
        if (c.missing) {
            EXPECT_NE(bench.output().find("plane.txt"), std::string::npos) << bench.output();
            EXPECT_GT(errorPixels, 200) << bench.save(image, "window");
        } else {
            EXPECT_EQ(errorPixels, 0) << bench.save(image, "window");
            EXPECT_EQ(bench.output().find("Cannot load"), std::string::npos) << bench.output();
        }
    }
}
