// tolvanne FILE: an OBJ or PLY model takes the bunny's place on the floor, in the view, and its
// own button under "Light" adds another copy.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The outline colour of an idle button, (0, 0.35, 0.35).
bool buttonOutline(Rgb p) { return p.r == 0 && std::abs(p.g - 89) <= 1 && std::abs(p.b - 89) <= 1; }

}  // namespace

TEST(ModelFilesWindow, ObjAndPlyModelsShowAndTheirButtonAddsACopy) {
    for (const char* file : {"obj/cube.obj", "ply/cube.ply"}) {
        SCOPED_TRACE(file);
        Workbench::Options options;
        options.arguments = {std::string(TOLVANNE_FIXTURE_DIR) + "meshes/" + file};
        Workbench bench;
        ASSERT_TRUE(bench.start(options)) << bench.output();
        ASSERT_TRUE(bench.waitForOutput(" is built in ", 120)) << bench.output();
        ASSERT_TRUE(bench.waitFrames(3));
        bench.moveMouse(320, 20);
        const Image start = bench.waitForSettle();

        // The model and the floor loaded, nothing else; the model fills the bunny's place.
        EXPECT_EQ(occurrences(bench.output(), "Loading from .obj file"), 2) << bench.output();
        EXPECT_EQ(bench.output().find("Cannot load"), std::string::npos) << bench.output();
        EXPECT_GT(start.count(kModel, litColoured), kModel.width * kModel.height / 2)
            << bench.save(start, "start");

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
