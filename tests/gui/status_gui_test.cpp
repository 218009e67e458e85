// The status panel in the real workbench window: the current tree's figures, the last render's,
// the right-click hint over a rendered image and the stale-tree hint, read back as pixels and
// measured against the panel's own layout of the lines the window should show.
#include "harness.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "accel/scene_tree.h"
#include "accel/sp_tree.h"
#include "app/scene.h"
#include "core/console.h"
#include "core/window_size.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "ui/bitmap_text.h"
#include "ui/status_panel.h"

namespace {

constexpr int kSide = 640;
constexpr int kRenderX = 585, kRenderY = 625;   // "Render" at (535, 615), 100 x 20
constexpr int kBSPX = 569 + 16, kKDX = 603 + 16, kTreeButtonY = 560 + 10;
constexpr int kBunnyX = 45, kBunnyY = 15;

bool isBacking(Rgb p) { return p.r == 26 && p.g == 26 && p.b == 26; }

// The status panel's backing as the window shows it: found from its bottom-left corner, up the
// left padding column and along the top padding row, which no glyph reaches. Empty if absent.
PixelBox measuredBox(const Image& image) {
    PixelBox box;
    const int x = kStatusMargin + 1, bottom = kSide - kStatusMargin - 1;
    if (!isBacking(image.at(x, bottom))) return box;
    int top = bottom;
    while (top > 0 && isBacking(image.at(x, top - 1))) --top;
    int right = x;
    while (right + 1 < kSide && isBacking(image.at(right + 1, top))) ++right;
    box.x = kStatusMargin;
    box.y = top;
    box.width = right + 1 - kStatusMargin;
    box.height = bottom + 1 - top;
    return box;
}

// Pixels of one line's band that are in a tone's colour (the red channel is full in every tone;
// green tells them apart).
int tonePixels(const Image& image, const StatusPanelLayout& layout, size_t line, StatusTone tone) {
    const int green = int(statusToneColor(tone).y * 255 + 0.5f);
    const PixelRect band{layout.box.x, layout.origins[line].y, layout.box.width, kStatusLineHeight};
    return image.count(band, [&](Rgb p) { return p.r == 255 && std::abs(p.g - green) <= 1; });
}

// The seconds of the last console line that starts with prefix, as printed.
float printedSeconds(Workbench& bench, const std::string& prefix) {
    float seconds = -1;
    for (const std::string& line : bench.outputLines()) {
        if (line.compare(0, prefix.size(), prefix) == 0) seconds = std::strtof(line.c_str() + prefix.size(), nullptr);
    }
    return seconds;
}

// The start-up scene in this process with its tree rebuilt as `kind`, and the figures of a
// render of it at the window's size.
struct LibraryFigures {
    TreeStats stats;
    int64_t rays = 0;
    int64_t tests = 0;
    int64_t nodeVisits = 0;
    double sahCost = 0;
};

LibraryFigures libraryFigures(TreeKind kind) {
    std::ostringstream quiet;
    setConsole(&quiet);
    windowWidth = kSide;
    windowHeight = kSide;
    Scene* scene = createScene(TOLVANNE_DATA_DIR);
    scene->camera->update();
    rebuildTree(*scene, kind);
    setConsole(nullptr);
    LibraryFigures figures;
    figures.stats = scene->tree->stats();
    figures.sahCost = scene->tree->sah.cost();
    Renderer& renderer = *scene->renderer;
    renderer.width = kSide;
    renderer.height = kSide;
    setupImagePlane(renderer);
    buildLightSamples(renderer);
    TraceContext context;
    std::vector<PixelSample> samples(kSide);
    for (int row = 0; row < kSide; ++row) {
        traceRow(renderer, context, row, samples.data());
        for (const PixelSample& s : samples) {
            figures.tests += s.tests;
            figures.nodeVisits += s.nodeVisits;
        }
    }
    figures.rays = context.rayCounts.primary + context.rayCounts.reflection + context.rayCounts.shadow;
    destroyScene(scene);
    statusBoard = StatusBoard{};
    return figures;
}

std::string treeLine(const std::string& label, float seconds, const TreeStats& stats) {
    TreeFigures f;
    f.label = label;
    f.buildSeconds = seconds;
    f.stats = stats;
    return treeFiguresText(f);
}

// The render's two lines. The wall seconds are printed nowhere: the processor seconds stand in
// for them, which give the line the same glyph widths (digits are alike) while both stay under
// ten seconds; the first line, all counts, is the wider, and sets the panel's width.
std::vector<std::string> renderLines(const std::string& label, float seconds, const LibraryFigures& library) {
    RenderFigures f;
    f.treeLabel = label;
    f.seconds = seconds;
    f.wallSeconds = seconds;
    f.rays = library.rays;
    f.pixels = int64_t(kSide) * kSide;
    f.tests = library.tests;
    f.nodeVisits = library.nodeVisits;
    f.sahCost = library.sahCost;
    return {renderFiguresText(f), renderTimesText(f)};
}

void expectBox(const PixelBox& measured, const PixelBox& expected) {
    EXPECT_EQ(measured.x, expected.x);
    EXPECT_EQ(measured.y, expected.y);
    EXPECT_EQ(measured.width, expected.width);
    EXPECT_EQ(measured.height, expected.height);
}

void startWorkbench(Workbench& bench) {
    ASSERT_TRUE(bench.start()) << bench.output();
    ASSERT_TRUE(bench.waitForOutput("BSP tree is built in", 120)) << bench.output();
    ASSERT_TRUE(bench.waitFrames(3));
    ASSERT_EQ(bench.geometry().width, kSide);
}

// The address space the program uses now, in bytes (the first figure of its statm, in pages).
long long addressSpaceOf(pid_t pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r");
    if (file == nullptr) return -1;
    long long pages = -1;
    if (std::fscanf(file, "%lld", &pages) != 1) pages = -1;
    std::fclose(file);
    return pages < 0 ? -1 : pages * 4096;
}

// Sets the running program's address-space limit (RLIM_INFINITY lifts it).
bool limitAddressSpace(pid_t pid, rlim_t bytes) {
    const struct rlimit limit = {bytes, RLIM_INFINITY};
    return prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
}

// The last console line that starts with prefix, or "".
std::string lastLineStartingWith(Workbench& bench, const std::string& prefix) {
    std::string found;
    for (const std::string& line : bench.outputLines()) {
        if (line.compare(0, prefix.size(), prefix) == 0) found = line;
    }
    return found;
}

}  // namespace

TEST(StatusWindow, ShowsTheTreeTheLastRenderAndTheWayBackFromARenderedImage) {
    const LibraryFigures bsp = libraryFigures(TreeKind::BSP);
    const LibraryFigures kd = libraryFigures(TreeKind::KD);

    Workbench bench;
    startWorkbench(bench);
    if (HasFatalFailure()) return;

    // At start: one line, the start-up tree's figures.
    bench.moveMouse(320, 20);
    const Image start = bench.waitForSettle();
    std::vector<StatusLine> expected = {
        {treeLine("BSP tree", printedSeconds(bench, "BSP tree is built in "), bsp.stats), StatusTone::Figures}};
    StatusPanelLayout layout = statusPanelLayout(kSide, kSide, expected);
    {
        SCOPED_TRACE("start: " + expected[0].text);
        expectBox(measuredBox(start), layout.box);
        EXPECT_GT(tonePixels(start, layout, 0, StatusTone::Figures), 200) << bench.save(start, "start");
    }

    // "kD": the new tree's figures.
    ASSERT_TRUE(bench.click(kKDX, kTreeButtonY));
    ASSERT_TRUE(bench.waitForOutput("kD-Tree is built in", 120)) << bench.output();
    bench.moveMouse(320, 20);
    const Image built = bench.waitForSettle();
    expected = {{treeLine("kD-Tree", printedSeconds(bench, "kD-Tree is built in "), kd.stats), StatusTone::Figures}};
    layout = statusPanelLayout(kSide, kSide, expected);
    {
        SCOPED_TRACE("after kD: " + expected[0].text);
        expectBox(measuredBox(built), layout.box);
        EXPECT_GT(Image::differingPixels(start, built, PixelRect{layout.box.x, layout.box.y, layout.box.width,
                                                                 layout.box.height}),
                  100);
    }

    // "Render": over the image, the render's figures and the way back.
    ASSERT_TRUE(bench.click(kRenderX, kRenderY));
    const Image rendered = bench.waitForRender();
    ASSERT_FALSE(rendered.empty()) << bench.output();
    const std::vector<std::string> render = renderLines("kD-Tree", printedSeconds(bench, "Scene is rendered in "), kd);
    expected = {{render[0], StatusTone::Figures}, {render[1], StatusTone::Figures}, {kRightClickHint, StatusTone::Hint}};
    layout = statusPanelLayout(kSide, kSide, expected);
    {
        SCOPED_TRACE("rendered: " + render[0]);
        expectBox(measuredBox(rendered), layout.box);
        EXPECT_GT(tonePixels(rendered, layout, 0, StatusTone::Figures), 200) << bench.save(rendered, "rendered");
        EXPECT_GT(tonePixels(rendered, layout, 1, StatusTone::Figures), 150);
        EXPECT_GT(tonePixels(rendered, layout, 2, StatusTone::Hint), 150);
        EXPECT_EQ(tonePixels(rendered, layout, 0, StatusTone::Hint), 0);
        EXPECT_EQ(tonePixels(rendered, layout, 1, StatusTone::Hint), 0);
    }

    // A right click: the preview, with the tree's and the last render's figures and no hint.
    ASSERT_TRUE(bench.click(320, 20, 3));
    bench.moveMouse(320, 20);
    const Image back = bench.waitForSettle();
    expected = {{treeLine("kD-Tree", printedSeconds(bench, "kD-Tree is built in "), kd.stats), StatusTone::Figures},
                {render[0], StatusTone::Figures},
                {render[1], StatusTone::Figures}};
    layout = statusPanelLayout(kSide, kSide, expected);
    {
        SCOPED_TRACE("back in the preview");
        expectBox(measuredBox(back), layout.box);
        for (size_t line = 0; line < 3; ++line) {
            EXPECT_GT(tonePixels(back, layout, line, StatusTone::Figures), 200) << bench.save(back, "back");
            EXPECT_EQ(tonePixels(back, layout, line, StatusTone::Hint), 0);
        }
    }
}

TEST(StatusWindow, HintsThatRendersShowTheMeshesOfTheLastBuildUntilTheNextOne) {
    const LibraryFigures bsp = libraryFigures(TreeKind::BSP);
    Workbench bench;
    startWorkbench(bench);
    if (HasFatalFailure()) return;
    const std::string tree = treeLine("BSP tree", printedSeconds(bench, "BSP tree is built in "), bsp.stats);

    // "Bunny" adds a mesh the tree does not have: a second line, the hint, in its colour.
    ASSERT_TRUE(bench.click(kBunnyX, kBunnyY));
    bench.moveMouse(320, 20);
    const Image added = bench.waitForSettle();
    StatusPanelLayout layout =
        statusPanelLayout(kSide, kSide, {{tree, StatusTone::Figures}, {kStaleTreeHint, StatusTone::Hint}});
    expectBox(measuredBox(added), layout.box);
    EXPECT_GT(tonePixels(added, layout, 1, StatusTone::Hint), 200) << bench.save(added, "added");
    EXPECT_EQ(tonePixels(added, layout, 0, StatusTone::Hint), 0);

    // "BSP" rebuilds over the meshes as they are: the hint goes.
    ASSERT_TRUE(bench.click(kBSPX, kTreeButtonY));
    ASSERT_TRUE(bench.waitForOutput("BSP tree is built in", 120, 2)) << bench.output();
    bench.moveMouse(320, 20);
    const Image rebuilt = bench.waitForSettle();
    const PixelBox measured = measuredBox(rebuilt);
    EXPECT_EQ(measured.height, kStatusLineHeight + 2 * kStatusPadding - 3) << bench.save(rebuilt, "rebuilt");
    layout = statusPanelLayout(kSide, kSide, {{tree, StatusTone::Figures}});
    EXPECT_EQ(tonePixels(rebuilt, layout, 0, StatusTone::Hint), 0);
}

// A tree that does not fit in the memory left is one red line in the panel and on the error
// stream; the previous tree stays (its figures stay the first line), and the same button builds
// the tree once the memory is there. The program's memory is cut, while it runs, to a little
// above what it holds at rest: far less than a kD-tree over the start-up scene takes.
TEST(StatusWindow, ATreeThatDoesNotFitInMemoryIsARedLineAndThePreviousTreeStays) {
    const LibraryFigures bsp = libraryFigures(TreeKind::BSP);
    Workbench bench;
    startWorkbench(bench);
    if (HasFatalFailure()) return;
    const std::string tree = treeLine("BSP tree", printedSeconds(bench, "BSP tree is built in "), bsp.stats);
    bench.moveMouse(320, 20);
    bench.waitForSettle();

    const long long inUse = addressSpaceOf(bench.pid());
    ASSERT_GT(inUse, 0);
    ASSERT_TRUE(limitAddressSpace(bench.pid(), rlim_t(inUse) + (rlim_t(24) << 20)));
    ASSERT_TRUE(bench.click(kKDX, kTreeButtonY));
    ASSERT_TRUE(bench.waitForOutput("cannot build the kD-Tree over ", 120)) << bench.output();
    ASSERT_TRUE(limitAddressSpace(bench.pid(), RLIM_INFINITY));
    bench.moveMouse(320, 20);
    const Image refused = bench.waitForSettle();
    const std::string line = lastLineStartingWith(bench, "cannot build the kD-Tree over ");
    EXPECT_NE(line.find(" needed, "), std::string::npos) << line;
    EXPECT_EQ(bench.output().find("kD-Tree is built in"), std::string::npos) << bench.output();
    const StatusPanelLayout layout =
        statusPanelLayout(kSide, kSide, {{tree, StatusTone::Figures}, {errorText(line), StatusTone::Error}});
    expectBox(measuredBox(refused), layout.box);
    EXPECT_GT(tonePixels(refused, layout, 0, StatusTone::Figures), 200) << bench.save(refused, "refused");
    EXPECT_GT(tonePixels(refused, layout, 1, StatusTone::Error), 200) << bench.save(refused, "refused");

    // The memory back, the same button builds the tree.
    ASSERT_TRUE(bench.click(kKDX, kTreeButtonY));
    ASSERT_TRUE(bench.waitForOutput("kD-Tree is built in", 120)) << bench.output();
}
