// "P. Color" in the real workbench window steps through off, the grey map, the colour heat map
// and the heat map of the node visits; a heat-map render shows the library's colours of the same
// counts and the legend, whose bar runs from the map's first colour to its last.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/scene.h"
#include "core/console.h"
#include "core/window_size.h"
#include "render/heat_map.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "ui/heat_legend.h"
#include "ui/status_panel.h"

namespace {

constexpr int kSide = 640;
constexpr int kRenderX = 585, kRenderY = 625;               // "Render", 100 x 20 at (535, 615)
constexpr int kFalseColourX = 585, kFalseColourY = 600;     // "P. Color", 100 x 20 at (535, 590)
constexpr PixelRect kFalseColourButton{535, 590, 101, 21};

enum class Mode { Shaded, Grey, Heat, Nodes };

// The start-up scene traced by the library in this process in one mode, as the window paints
// it (with the legend in heat mode), and the mean test count it prints.
struct LibraryImage {
    Image image;
    float testsPerPixel = 0;
};

LibraryImage libraryImage(Mode mode) {
    std::ostringstream quiet;
    setConsole(&quiet);
    windowWidth = kSide;
    windowHeight = kSide;
    Scene* scene = createScene(TOLVANNE_DATA_DIR);
    scene->camera->update();  // one tick without input places the camera as the window has it
    setConsole(nullptr);

    Renderer& renderer = *scene->renderer;
    renderer.width = kSide;
    renderer.height = kSide;
    renderer.pseudoColor = mode != Mode::Shaded;
    renderer.colorMap = mode == Mode::Heat || mode == Mode::Nodes;
    renderer.nodeMap = mode == Mode::Nodes;
    setupImagePlane(renderer);
    buildLightSamples(renderer);
    TraceContext context;
    std::vector<uint8_t> rgb(size_t(kSide) * kSide * 3);
    std::vector<Vec3> colors(kSide);
    std::vector<int32_t> tests(kSide);
    int64_t totalTests = 0, totalVisits = 0;
    std::vector<PixelSample> samples(kSide);
    for (int row = 0; row < kSide; ++row) {
        traceRow(renderer, context, row, samples.data());
        for (int column = 0; column < kSide; ++column) {
            const Vec3 color = shownColor(renderer, context, samples[size_t(column)]);
            toRgb8(color, &rgb[(size_t(row) * kSide + column) * 3]);
            totalTests += samples[size_t(column)].tests;
            totalVisits += samples[size_t(column)].nodeVisits;
        }
    }
    // The legend shows the exact mean, of the tests or of the node visits.
    RgbCanvas canvas{rgb.data(), kSide, kSide, 0, 0};
    if (mode == Mode::Heat) paintHeatLegend(canvas, kSide, kSide, double(totalTests) / (double(kSide) * kSide));
    if (mode == Mode::Nodes) {
        paintHeatLegend(canvas, kSide, kSide, double(totalVisits) / (double(kSide) * kSide), HeatQuantity::NodeVisits);
    }
    LibraryImage result;
    result.testsPerPixel = context.testsPerPixel;
    result.image.width = kSide;
    result.image.height = kSide;
    for (size_t i = 0; i < rgb.size(); i += 3) result.image.pixels.push_back(Rgb{rgb[i], rgb[i + 1], rgb[i + 2]});
    destroyScene(scene);
    return result;
}

int linesStartingWith(Workbench& bench, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : bench.outputLines()) n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// Where the status panel may draw over a rendered image: its backing at its widest, four lines
// (the render's two, an error and the hint).
PixelRect statusArea() {
    const std::vector<StatusLine> lines(4, StatusLine{std::string(200, '0'), StatusTone::Figures});
    const PixelBox b = statusPanelLayout(kSide, kSide, lines).box;
    return {b.x, b.y, b.width, b.height};
}

bool sameColour(Rgb p, const uint8_t* entry) { return p.r == entry[0] && p.g == entry[1] && p.b == entry[2]; }

// The white caption pixels of the "P. Color" button.
std::string captionMask(const Image& image) {
    std::string mask;
    for (int y = kFalseColourButton.y; y < kFalseColourButton.y + kFalseColourButton.height; ++y) {
        for (int x = kFalseColourButton.x; x < kFalseColourButton.x + kFalseColourButton.width; ++x) {
            mask += image.at(x, y).brightness() > 600 ? '#' : '.';
        }
    }
    return mask;
}

}  // namespace

TEST(HeatMapWindow, FalseColourButtonCyclesOffGreyHeatNodesWithALegendOnTheHeatMaps) {
    const LibraryImage shaded = libraryImage(Mode::Shaded);
    const LibraryImage grey = libraryImage(Mode::Grey);
    const LibraryImage heat = libraryImage(Mode::Heat);
    const LibraryImage nodes = libraryImage(Mode::Nodes);
    EXPECT_EQ(nodes.testsPerPixel, heat.testsPerPixel) << "the statistics line counts the tests in every mode";
    const HeatLegendLayout legend = heatLegendLayout(kSide, kSide);
    ASSERT_TRUE(legend.fits);

    Workbench bench;
    ASSERT_TRUE(bench.start()) << bench.output();
    ASSERT_TRUE(bench.waitForOutput("BSP tree is built in", 120)) << bench.output();
    ASSERT_TRUE(bench.waitFrames(3));
    ASSERT_EQ(bench.geometry().width, kSide);
    ASSERT_EQ(bench.geometry().height, kSide);

    struct Step {
        const char* name;
        const LibraryImage& expected;
        int statisticsLines;               // "Intersection test count per pixel: " lines so far
    } steps[] = {
        {"grey", grey, 1},
        {"heat map", heat, 2},
        {"node visits", nodes, 3},
        {"off again", shaded, 3},
    };
    bench.moveMouse(320, 20);
    std::vector<std::string> captions{captionMask(bench.waitForSettle())};
    int renders = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(bench.click(kFalseColourX, kFalseColourY));
        bench.moveMouse(320, 20);
        captions.push_back(captionMask(bench.waitForSettle()));

        ASSERT_TRUE(bench.click(kRenderX, kRenderY));
        ++renders;
        const Image rendered = bench.waitForRender(renders);
        ASSERT_FALSE(rendered.empty()) << bench.output();
        // Every pixel but those of the status panel (checked by the status tests).
        const int differing = Image::differingPixels(rendered, step.expected.image) -
                              Image::differingPixels(rendered, step.expected.image, statusArea());
        EXPECT_EQ(differing, 0) << bench.save(rendered, std::string("window-") + step.name) << " "
                                << bench.save(step.expected.image, std::string("library-") + step.name);
        EXPECT_EQ(linesStartingWith(bench, "Intersection test count per pixel: "), step.statisticsLines)
            << bench.output();

        // The legend's ends: the map's first and last colours, from the bar's top to its bottom.
        const bool heatMap = &step.expected == &heat || &step.expected == &nodes;
        int endsMatching = 0;
        for (int y = legend.bar.y; y < legend.bar.y + legend.bar.height; ++y) {
            endsMatching += sameColour(rendered.at(legend.bar.x, y), kHeatTable[0]);
            endsMatching += sameColour(rendered.at(legend.bar.x + kHeatLevels - 1, y), kHeatTable[kHeatLevels - 1]);
        }
        EXPECT_EQ(endsMatching, heatMap ? 2 * legend.bar.height : 0);
        if (heatMap) {
            const char* folder = std::getenv("TOLVANNE_SCREENSHOT_DIR");
            if (folder && *folder) {
                const char* name = &step.expected == &heat ? "/heat-map.png" : "/node-visits.png";
                EXPECT_TRUE(rendered.savePng(std::string(folder) + name)) << folder;
            }
        }

        ASSERT_TRUE(bench.click(320, 20, 3));
        ASSERT_TRUE(bench.waitFrames(3));
    }

    // Four captions, then the first one again.
    for (size_t a = 0; a < 4; ++a) {
        for (size_t b = a + 1; b < 4; ++b) EXPECT_NE(captions[a], captions[b]) << a << " " << b;
    }
    EXPECT_EQ(captions[4], captions[0]);
}
