// tolvanne FILE: an OBJ, PLY or imported (glTF, STL) model takes the bunny's place on the floor,
// in the view, and its own button under "Light" adds another copy.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "ui/layout.h"

namespace {

const PixelRect kModel{250, 280, 120, 120};  // where the start-up bunny's body is

bool litColoured(Rgb p) {
    const int high = std::max({p.r, p.g, p.b}), low = std::min({p.r, p.g, p.b});
    return p.brightness() > 200 && high - low > 40;
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The window as a file that loads nothing leaves it: the floor alone, where a model's pixels
// are told by differing from it.
Image startWith(Workbench& bench, const std::string& file) {
    Workbench::Options options;
    options.arguments = {std::string(TOLVANNE_FIXTURE_DIR) + "meshes/" + file};
    if (!bench.start(options) || !bench.waitForOutput(" is built in ", 120) || !bench.waitFrames(3)) return Image();
    bench.moveMouse(320, 20);
    return bench.waitForSettle();
}

// The model's lit pixels: lit and coloured, and not the floor's pixel there.
int litModelPixels(const Image& floorOnly, const Image& shown, PixelRect area) {
    int count = 0;
    for (int y = area.y; y < area.y + area.height && y < shown.height; ++y)
        for (int x = area.x; x < area.x + area.width && x < shown.width; ++x) {
            const Rgb a = floorOnly.at(x, y), b = shown.at(x, y);
            const bool differs = std::abs(a.r - b.r) > 16 || std::abs(a.g - b.g) > 16 || std::abs(a.b - b.b) > 16;
            count += differs && litColoured(b);
        }
    return count;
}

// The outline colour of an idle button, (0, 0.35, 0.35).
bool buttonOutline(Rgb p) { return p.r == 0 && std::abs(p.g - 89) <= 1 && std::abs(p.b - 89) <= 1; }

}  // namespace

TEST(ModelFilesWindow, ObjAndPlyModelsShowAndTheirButtonAddsACopy) {
    Workbench emptyBench;
    const Image floorOnly = startWith(emptyBench, "imported/broken_empty.stl");
    ASSERT_FALSE(floorOnly.empty()) << emptyBench.output();
    for (const char* file : {"obj/cube.obj", "ply/cube.ply"}) {
        SCOPED_TRACE(file);
        Workbench bench;
        const Image start = startWith(bench, file);
        ASSERT_FALSE(start.empty()) << bench.output();

        // The model and the floor loaded, nothing else; the model fills the bunny's place (its
        // sides are flat: the one facing the camera is away from both lights and dark), and
        // the side facing the lights is lit.
        EXPECT_EQ(occurrences(bench.output(), "Loading from .obj file"), 2) << bench.output();
        EXPECT_EQ(bench.output().find("Cannot load"), std::string::npos) << bench.output();
        EXPECT_GT(Image::differingPixels(floorOnly, start, kModel, 16), kModel.width * kModel.height * 9 / 10)
            << bench.save(start, "start") << bench.save(floorOnly, "floor-only");
        EXPECT_GT(litModelPixels(floorOnly, start, PixelRect{160, 200, 100, 300}), 10000) << bench.save(start, "start");

        // Its button, under "Light", with an outline the size of the other add buttons.
        const PanelPoint button = modelButtonPoint(0);
        const PixelRect buttonArea{button.x, button.y, 81, kButtonHeight + 1};
        EXPECT_GT(start.count(buttonArea, buttonOutline), 150) << bench.save(start, "start");

        // The button loads another copy and selects it: its panel opens below the button.
        ASSERT_TRUE(bench.click(button.x + 40, button.y + 10));
        ASSERT_TRUE(bench.waitForOutput("Loading from .obj file", 30, 3)) << bench.output();
        bench.moveMouse(320, 20);
        const Image added = bench.waitForSettle();
        const PixelRect panel{5, button.y + 40, 80, 300};
        EXPECT_GT(Image::differingPixels(start, added, panel, 16), 500) << bench.save(added, "added");
        EXPECT_EQ(bench.output().find("Cannot load"), std::string::npos) << bench.output();
    }
}

// tolvanne model.glb and tolvanne model.stl: the imported model loads (its load line, no error)
// and shows: the picture differs from the floor alone where the model stands.
TEST(ModelFilesWindow, GlbAndStlModelsShow) {
    Workbench emptyBench;
    const Image floorOnly = startWith(emptyBench, "imported/broken_empty.stl");
    ASSERT_FALSE(floorOnly.empty()) << emptyBench.output();
    EXPECT_NE(emptyBench.output().find("Cannot load mesh file"), std::string::npos) << emptyBench.output();

    // Where the models stand: the glTF's two boxes (one lifted above the other), the STL's box.
    const PixelRect scene{100, 150, 420, 370};
    for (const char* file : {"imported/two_boxes.glb", "imported/box_ascii.stl"}) {
        SCOPED_TRACE(file);
        Workbench bench;
        const Image shown = startWith(bench, file);
        ASSERT_FALSE(shown.empty()) << bench.output();
        EXPECT_EQ(occurrences(bench.output(), "Loading from .obj file"), 2) << bench.output();
        EXPECT_EQ(bench.output().find("Cannot load"), std::string::npos) << bench.output();
        EXPECT_GT(Image::differingPixels(floorOnly, shown, scene, 16), 12000)
            << bench.save(shown, "shown") << bench.save(floorOnly, "floor-only");
        EXPECT_GT(litModelPixels(floorOnly, shown, scene), 2000) << bench.save(shown, "shown");
    }
}
