// The colour heat map of test counts: its scale, its table, the "P. Color" cycle, and the legend
// the window and tolvanne-bench paint from the same code.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "render/false_color_mode.h"
#include "render/heat_map.h"
#include "render/renderer.h"
#include "ui/heat_legend.h"
#include "ui/pixel_font.h"

namespace {

// An image of width x height RGB pixels filled with one colour.
struct TestImage {
    int width, height;
    std::vector<uint8_t> rgb;
    TestImage(int w, int h, Rgb8 fill = {}) : width(w), height(h), rgb(size_t(w) * h * 3) {
        for (size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = fill.r;
            rgb[i + 1] = fill.g;
            rgb[i + 2] = fill.b;
        }
    }
    RgbCanvas canvas() { return RgbCanvas{rgb.data(), width, height, 0, 0}; }
    Rgb8 at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

bool same(Rgb8 a, Rgb8 b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
Rgb8 tableEntry(int level) { return {kHeatTable[level][0], kHeatTable[level][1], kHeatTable[level][2]}; }
constexpr Rgb8 kBacking{26, 26, 26};
constexpr Rgb8 kWhite{255, 255, 255};

}  // namespace

TEST(HeatMap, LevelFollowsTheLogScaleFromNoTestsToTenThousand) {
    // round(255 * ln(1 + t) / ln(10001))
    struct Case { int32_t tests; int level; } cases[] = {
        {INT32_MIN, 0}, {-5, 0}, {0, 0}, {1, 19}, {2, 30}, {9, 64}, {10, 66}, {99, 127}, {100, 128},
        {1000, 191}, {9999, 255}, {10000, 255}, {65535, 255}, {INT32_MAX, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tests);
        EXPECT_EQ(heatLevel(c.tests), c.level);
    }
    int previous = 0;
    for (int32_t tests = 0; tests <= 12000; ++tests) {
        const int level = heatLevel(tests);
        ASSERT_GE(level, previous) << tests;
        ASSERT_LE(level, kHeatLevels - 1) << tests;
        previous = level;
    }
    EXPECT_DOUBLE_EQ(heatPosition(0), 0);
    EXPECT_DOUBLE_EQ(heatPosition(kHeatTopCount), 1);
    EXPECT_DOUBLE_EQ(heatPosition(1e9), 1);
    EXPECT_NEAR(heatPosition(100), 0.5011, 1e-4);  // the decades lie a quarter of the bar apart
}

TEST(HeatMap, ColourIsTheTableEntryAsAnEightBitBufferStoresIt) {
    for (int32_t tests = -1; tests <= kHeatTopCount + 1; ++tests) {
        uint8_t rgb[3];
        toRgb8(heatColor(tests), rgb);
        const uint8_t* entry = kHeatTable[heatLevel(tests)];
        ASSERT_TRUE(rgb[0] == entry[0] && rgb[1] == entry[1] && rgb[2] == entry[2]) << tests;
    }
}

TEST(HeatMap, TableRunsFromDarkVioletToYellowGettingLighter) {
    EXPECT_TRUE(same(tableEntry(0), Rgb8{68, 1, 84}));
    EXPECT_TRUE(same(tableEntry(128), Rgb8{33, 145, 140}));
    EXPECT_TRUE(same(tableEntry(255), Rgb8{253, 231, 37}));
    // Lightness rises along the table (a perceptual map), up to the 8-bit rounding of entries.
    auto luminance = [](int level) {
        return 0.2126 * kHeatTable[level][0] + 0.7152 * kHeatTable[level][1] + 0.0722 * kHeatTable[level][2];
    };
    for (int level = 1; level < kHeatLevels; ++level) {
        SCOPED_TRACE(level);
        EXPECT_GT(luminance(level), luminance(level - 1) - 0.5);
    }
    EXPECT_GT(luminance(255), luminance(0) + 150);
}

TEST(FalseColorMode, ButtonCyclesOffGreyHeatNodesAndShowsTheStateInItsCaption) {
    Renderer renderer(nullptr, 8, 8);
    struct Step { FalseColorMode mode; bool pseudoColor, colorMap, nodeMap; const char* caption; } steps[] = {
        {FalseColorMode::Off, false, false, false, "P. Color OFF"},
        {FalseColorMode::Grey, true, false, false, "P. Color ON"},
        {FalseColorMode::Heat, true, true, false, "P. Color HEAT"},
        {FalseColorMode::Nodes, true, true, true, "P. Color NODES"},
        {FalseColorMode::Off, false, false, false, "P. Color OFF"},
        {FalseColorMode::Grey, true, false, false, "P. Color ON"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.caption);
        EXPECT_EQ(falseColorMode(renderer), s.mode);
        EXPECT_EQ(renderer.pseudoColor, s.pseudoColor);
        EXPECT_EQ(renderer.colorMap, s.colorMap);
        EXPECT_EQ(renderer.nodeMap, s.nodeMap);
        EXPECT_STREQ(falseColorCaption(renderer), s.caption);
        nextFalseColorMode(renderer);
    }
}

TEST(PixelFont, PaintsGlyphsClippedToTheCanvas) {
    EXPECT_EQ(pixelTextWidth(""), 0);
    EXPECT_EQ(pixelTextWidth("1"), 5);
    EXPECT_EQ(pixelTextWidth("10000+"), 35);

    // "1": a stem in the middle column with a foot three wide and a flag at its top left.
    TestImage image(8, 9);
    RgbCanvas canvas = image.canvas();
    paintPixelText(canvas, "1", 1, 1, kWhite);
    const char* expected[] = {
        "........", "...#....", "..##....", "...#....", "...#....",
        "...#....", "...#....", "..###...", "........",
    };
    for (int y = 0; y < 9; ++y) {
        std::string row;
        for (int x = 0; x < 8; ++x) row += image.at(x, y).r ? '#' : '.';
        EXPECT_EQ(row, expected[y]) << "row " << y;
    }

    // Lower case paints the capitals; a character without a glyph leaves a blank.
    TestImage upper(40, 7), lower(40, 7), unknown(40, 7);
    RgbCanvas u = upper.canvas(), l = lower.canvas(), n = unknown.canvas();
    paintPixelText(u, "MEAN", 0, 0, kWhite);
    paintPixelText(l, "mean", 0, 0, kWhite);
    paintPixelText(n, "~#", 0, 0, kWhite);
    EXPECT_EQ(upper.rgb, lower.rgb);
    EXPECT_EQ(unknown.rgb, TestImage(40, 7).rgb);

    // Text running off every edge, and a canvas standing for part of a larger image.
    TestImage small(4, 4);
    RgbCanvas clipped = small.canvas();
    paintPixelText(clipped, "88888", -3, -3, kWhite);
    TestImage part(3, 3);
    RgbCanvas offset{part.rgb.data(), 3, 3, 100, 200};
    paintPixelText(offset, "1", 100, 200, kWhite);
    EXPECT_TRUE(same(part.at(2, 0), kWhite));   // the stem's top, column 2 of the glyph
    EXPECT_TRUE(same(part.at(0, 0), Rgb8{}));
}

TEST(HeatLegend, SitsInTheTopRightCornerWhenTheImageHasRoom) {
    struct Case { int width, height; bool fits; int boxX; } cases[] = {
        {640, 640, true, 360}, {1000, 800, true, 720}, {288, 64, true, 8},
        {287, 640, false, 7}, {640, 63, false, 360}, {64, 64, false, -216},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const HeatLegendLayout l = heatLegendLayout(c.width, c.height);
        EXPECT_EQ(l.fits, c.fits);
        EXPECT_EQ(l.box.x, c.boxX);
        EXPECT_EQ(l.box.y, 8);
        EXPECT_EQ(l.box.x + l.box.width, c.width - 8);
        EXPECT_EQ(l.box.height, 48);
        EXPECT_EQ(l.bar.width, 256);
        EXPECT_EQ(l.bar.height, 12);
        // The bar and both text lines inside the backing
        EXPECT_GE(l.bar.x, l.box.x);
        EXPECT_LE(l.bar.x + l.bar.width, l.box.x + l.box.width);
        EXPECT_GT(l.captionY, l.box.y);
        EXPECT_LT(l.captionY + kGlyphHeight, l.bar.y);
        EXPECT_GT(l.labelY, l.bar.y + l.bar.height);
        EXPECT_LE(l.labelY + kGlyphHeight, l.box.y + l.box.height);
    }
}

TEST(HeatLegend, ShowsEveryColourTheCountsAndTheMean) {
    EXPECT_EQ(heatLegendMean(57.24f), "MEAN 57.2");
    EXPECT_EQ(heatLegendMean(0), "MEAN 0.0");
    EXPECT_EQ(heatLegendTickLabel(0), "0");
    EXPECT_EQ(heatLegendTickLabel(1000), "1000");
    EXPECT_EQ(heatLegendTickLabel(kHeatTopCount), "10000+");

    const Rgb8 scene{200, 90, 10};
    TestImage image(640, 640, scene);
    RgbCanvas canvas = image.canvas();
    const double mean = 276.3;
    paintHeatLegend(canvas, 640, 640, mean);
    const HeatLegendLayout l = heatLegendLayout(640, 640);

    // Outside the backing the image is untouched; inside, nothing of it shows through.
    int outside = 0, inside = 0;
    for (int y = 0; y < 640; ++y) {
        for (int x = 0; x < 640; ++x) {
            const bool inBox = x >= l.box.x && x < l.box.x + l.box.width && y >= l.box.y && y < l.box.y + l.box.height;
            if (same(image.at(x, y), scene)) ++(inBox ? inside : outside);
        }
    }
    EXPECT_EQ(outside, 640 * 640 - l.box.width * l.box.height);
    EXPECT_EQ(inside, 0);

    // The bar: column k is table entry k from top to bottom, so its ends are the map's ends.
    for (int level = 0; level < kHeatLevels; ++level) {
        for (int y = l.bar.y; y < l.bar.y + l.bar.height; ++y) {
            ASSERT_TRUE(same(image.at(l.bar.x + level, y), tableEntry(level))) << level << ", row " << y;
        }
    }

    // A tick under each labelled count, and the mean's marker pointing at its column.
    for (int tick : kHeatLegendTicks) {
        SCOPED_TRACE(tick);
        EXPECT_TRUE(same(image.at(heatLegendColumn(l, tick), l.bar.y + l.bar.height), kWhite));
    }
    EXPECT_EQ(heatLegendColumn(l, 0), l.bar.x);
    EXPECT_EQ(heatLegendColumn(l, kHeatTopCount), l.bar.x + 255);
    const int meanColumn = heatLegendColumn(l, mean);
    EXPECT_EQ(meanColumn, l.bar.x + heatLevel(276));
    EXPECT_TRUE(same(image.at(meanColumn, l.bar.y - 2), kWhite));      // the marker's tip
    EXPECT_TRUE(same(image.at(meanColumn - 1, l.bar.y - 2), kBacking)); // only its tip is one wide
    EXPECT_TRUE(same(image.at(meanColumn - 3, l.bar.y - 5), kWhite));   // its base is seven wide

    // The mean's text, right-aligned over the bar's end: the same pixels as painted on its own.
    const std::string text = heatLegendMean(mean);
    const int textX = l.bar.x + l.bar.width - pixelTextWidth(text);
    TestImage alone(640, 640, kBacking);
    RgbCanvas aloneCanvas = alone.canvas();
    paintPixelText(aloneCanvas, text, textX, l.captionY, kWhite);
    for (int y = l.captionY; y < l.captionY + kGlyphHeight; ++y) {
        for (int x = textX; x < textX + pixelTextWidth(text); ++x) {
            ASSERT_TRUE(same(image.at(x, y), alone.at(x, y))) << x << ", " << y;
        }
    }

    // The window paints the legend alone into a block of its own size: the same pixels.
    TestImage block(l.box.width, l.box.height);
    RgbCanvas blockCanvas{block.rgb.data(), l.box.width, l.box.height, l.box.x, l.box.y};
    paintHeatLegend(blockCanvas, 640, 640, mean);
    for (int y = 0; y < l.box.height; ++y) {
        for (int x = 0; x < l.box.width; ++x) {
            ASSERT_TRUE(same(block.at(x, y), image.at(l.box.x + x, l.box.y + y))) << x << ", " << y;
        }
    }
}

TEST(HeatLegend, LeavesAnImageTooSmallForItUntouched) {
    for (int side : {16, 64, 200}) {
        SCOPED_TRACE(side);
        TestImage image(side, side, Rgb8{1, 2, 3});
        const std::vector<uint8_t> before = image.rgb;
        RgbCanvas canvas = image.canvas();
        paintHeatLegend(canvas, side, side, 10);
        EXPECT_EQ(image.rgb, before);
    }
}
