// The panels' labels in the real workbench window stay legible over a bright preview: after
// "Light" the floor under the parameter block and the property panel is saturated, and every
// label keeps its white text on a dark backing.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/bitmap_text.h"
#include "ui/layout.h"

namespace {

constexpr int kLightX = 45, kLightY = 90;        // "Light", 80 x 20 at (5, 80)
constexpr int kBunnyBodyX = 280, kBunnyBodyY = 340;

bool isBacking(Rgb p) { return p.r == 26 && p.g == 26 && p.b == 26; }
bool isText(Rgb p) { return p.r == 255 && p.g == 255 && p.b == 255; }

struct Label {
    const char* text;
    int x, y;                                     // where the panel draws it
};

}  // namespace

TEST(ReadablePanels, LabelsKeepTheirTextOnADarkBackingOverASaturatedFloor) {
    Workbench bench;
    ASSERT_TRUE(bench.start()) << bench.output();
    ASSERT_TRUE(bench.waitForOutput("BSP tree is built in", 120)) << bench.output();
    ASSERT_TRUE(bench.waitFrames(3));
    ASSERT_EQ(bench.geometry().width, 640);

    // One white light over the origin, then the bunny selected for its property panel.
    ASSERT_TRUE(bench.click(kLightX, kLightY));
    ASSERT_TRUE(bench.click(kBunnyBodyX, kBunnyBodyY));
    bench.moveMouse(320, 20);
    const Image image = bench.waitForSettle();

    const Label labels[] = {
        {"Tree depth", 535, 470}, {"20", 556, 490}, {"Threshold", 535, 510}, {"50", 556, 530},
        {"Material", 5, 305},     {"Reflectivity", 5, 390},
    };
    for (const Label& label : labels) {
        SCOPED_TRACE(label.text);
        const PixelBox b = labelBacking(label.text, label.x, label.y);
        // The floor right beside the label is bright: white text alone would vanish there.
        const PixelRect beside{b.x + b.width + 1, b.y, 6, b.height};
        EXPECT_GT(image.meanBrightness(beside), 450) << bench.save(image, "labels");

        const PixelRect backing{b.x, b.y, b.width, b.height};
        const int text = image.count(backing, isText);
        const int dark = image.count(backing, isBacking);
        EXPECT_GT(text, 6 * int(std::string(label.text).size())) << bench.save(image, "labels");
        EXPECT_EQ(text + dark, b.width * b.height) << "only text and backing: " << bench.save(image, "labels");
        EXPECT_GT(dark, b.width * b.height / 2);
    }
}
