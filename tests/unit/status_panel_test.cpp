// The status panel's board, texts and layout: what the window tells about the tree, the last
// render, stale trees and errors, and where each line goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accel/tree_kinds.h"
#include "accel/scene_tree.h"
#include "accel/sp_tree.h"
#include "app/input.h"
#include "app/scene.h"
#include "render/renderer.h"
#include "scene/mesh.h"
#include "small_scene.h"
#include "ui/bitmap_text.h"
#include "ui/property_actions.h"
#include "ui/status_panel.h"

namespace {

std::vector<std::string> textsOf(const std::vector<StatusLine>& lines) {
    std::vector<std::string> texts;
    for (const StatusLine& line : lines) texts.push_back(line.text);
    return texts;
}

// A small scene of two one-triangle meshes with a median-split tree, on a fresh board.
class StatusScene : public ::testing::Test {
protected:
    SmallScene small;
    Scene& scene = *small.scene;

    void SetUp() override {
        statusBoard = StatusBoard{};
        addMesh(scene, "tri.txt", 1);
        addMesh(scene, "tri.txt", 1);
        build(TreeKind::BSP);
    }
    // A tree button: the rebuild, then the board takes it in as the main panel has it do.
    void build(TreeKind kind) {
        rebuildTree(scene, kind);
        syncStatusBoard(scene, statusBoard);
    }
    // A mesh button: the mesh, and its load error noted.
    void add(const char* fileName) { noteMeshLoaded(*addMesh(scene, fileName, 1)); }
    void TearDown() override { statusBoard = StatusBoard{}; }
};

}  // namespace

TEST(StatusText, ComposesTheFiguresOfATreeAndARender) {
    TreeFigures tree;
    tree.label = "kD-Tree";
    tree.buildSeconds = 0.0864f;
    tree.stats.nodes = 392059;
    tree.stats.leaves = 196030;
    tree.stats.maxDepth = 30;
    tree.stats.bytes = 80011544;
    EXPECT_EQ(treeFiguresText(tree), "kD-Tree: 392059 nodes, 196030 leaves, depth 30, 80.0 MB, built in 0.086 s");
    tree.sizeLimitReached = true;
    EXPECT_EQ(treeFiguresText(tree),
              "kD-Tree: 392059 nodes, 196030 leaves, depth 30, 80.0 MB, built in 0.086 s (size limit)");

    RenderFigures render;
    render.treeLabel = "BSP tree";
    render.seconds = 0.365f;
    render.wallSeconds = 0.125;
    render.rays = 1186637;
    render.pixels = 409600;
    render.tests = 113180672;  // 276.32 per pixel
    render.nodeVisits = 18513920;  // 45.2 per pixel
    render.sahCost = 68.1158;
    EXPECT_EQ(renderFiguresText(render), "Last render (BSP tree): 276.3 tests/pixel, 45.2 visits/pixel, SAH 68.12");
    // Rays per second by the wall time, which the user waited.
    EXPECT_EQ(renderTimesText(render), "Time: 0.125 s wall, 0.365 s CPU; 9.49 Mrays/s by wall time");
    render.seconds = 0;
    render.wallSeconds = 0;
    EXPECT_EQ(renderTimesText(render), "Time: 0.000 s wall, 0.000 s CPU; too fast to time");
    render.pixels = 0;
    EXPECT_EQ(renderFiguresText(render), "Last render (BSP tree): 0.0 tests/pixel, 0.0 visits/pixel, SAH 68.12");

    // Both lines fit the start-up window whole, with four-digit counts and a slow render.
    RenderFigures large;
    large.treeLabel = "BSP tree";
    large.pixels = 1;
    large.tests = 1234;
    large.nodeVisits = 1234;
    large.sahCost = 123.45;
    large.seconds = 99.9f;
    large.wallSeconds = 99.9;
    large.rays = 999000000;
    const std::vector<StatusLine> lines = {{renderFiguresText(large), StatusTone::Figures},
                                           {renderTimesText(large), StatusTone::Figures}};
    const StatusPanelLayout layout = statusPanelLayout(640, 640, lines);
    ASSERT_EQ(layout.texts.size(), 2u);
    EXPECT_EQ(layout.texts[0], lines[0].text);
    EXPECT_EQ(layout.texts[1], lines[1].text);

    EXPECT_EQ(errorText("Cannot load mesh file \"plane.txt\": it cannot be opened or read"),
              "Error: Cannot load mesh file \"plane.txt\": it cannot be opened or read");
    EXPECT_EQ(sizeLimitErrorText("OcTree"), "OcTree build stopped at its size limit: deeper nodes stay leaves");
}

TEST_F(StatusScene, TreeFiguresComeFromTheBuiltTree) {
    std::vector<StatusLine> lines = statusLines(scene, statusBoard);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tone, StatusTone::Figures);
    TreeFigures expected;
    expected.label = "BSP tree";
    expected.buildSeconds = scene.tree->buildSeconds;
    expected.stats = scene.tree->stats();
    EXPECT_EQ(lines[0].text, treeFiguresText(expected));

    // A tree the board was not told of is taken in when the lines are made.
    rebuildTree(scene, TreeKind::KD);
    lines = statusLines(scene, statusBoard);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.rfind("kD-Tree: ", 0), 0u) << lines[0].text;
    EXPECT_FALSE(meshesChangedSinceBuild(scene, statusBoard));
}

TEST_F(StatusScene, StaleTreeHintFollowsMeshChangesUntilTheNextBuild) {
    struct Case {
        const char* change;
        void (*apply)(Scene&);
        bool stale;
    } cases[] = {
        {"nothing", [](Scene&) {}, false},
        {"a mesh moved", [](Scene& s) { stepPosition(*(*s.objects)[0], 0, 1); }, true},
        {"moved and back", [](Scene& s) { stepPosition(*(*s.objects)[0], 1, 1); stepPosition(*(*s.objects)[0], 1, -1); }, false},
        {"a mesh turned", [](Scene& s) { stepRotation(*(*s.objects)[1], 2, 5); }, true},
        {"a mesh added", [](Scene& s) { addMesh(s, "tri.txt", 1); }, true},
        {"added and deleted", [](Scene& s) { s.selected = addMesh(s, "tri.txt", 1); deleteSelected(s); }, false},
        {"a mesh deleted", [](Scene& s) { s.selected = (*s.objects)[0]; deleteSelected(s); }, true},
        {"a mesh's colour", [](Scene& s) { (*s.objects)[0]->material->color = Vec3(1, 0, 0); }, false},
        {"a light added", [](Scene& s) { addLight(s); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        build(TreeKind::BSP);
        c.apply(scene);
        EXPECT_EQ(meshesChangedSinceBuild(scene, statusBoard), c.stale);
        const std::vector<std::string> texts = textsOf(statusLines(scene, statusBoard));
        EXPECT_EQ(texts.back() == kStaleTreeHint, c.stale);
        build(TreeKind::BSP);
        EXPECT_FALSE(meshesChangedSinceBuild(scene, statusBoard));
    }
}

TEST_F(StatusScene, LinesOverThePreviewAndOverARenderedImage) {
    // No render yet: no render line.
    scene.renderer = new Renderer(&scene, 10, 10);  // the scene frees it
    EXPECT_EQ(statusLines(scene, statusBoard).size(), 1u);

    RenderFigures& render = scene.renderer->lastRender;
    render.treeLabel = "BSP tree";
    render.seconds = 1.5f;
    render.rays = 3000000;
    render.pixels = 100;
    render.tests = 1234;
    scene.renderer->rendered = true;
    stepPosition(*(*scene.objects)[0], 0, 1);
    add("missing.txt");  // a mesh that failed to load

    const std::string tree = statusLines(scene, statusBoard)[0].text;
    const std::string error = errorText((*scene.objects)[2]->loadError);
    EXPECT_NE(error.find("missing.txt"), std::string::npos) << error;
    std::vector<StatusLine> preview = statusLines(scene, statusBoard);
    EXPECT_EQ(textsOf(preview), (std::vector<std::string>{tree, renderFiguresText(render), renderTimesText(render),
                                                          kStaleTreeHint, error}));
    EXPECT_EQ(preview[1].tone, StatusTone::Figures);
    EXPECT_EQ(preview[2].tone, StatusTone::Figures);
    EXPECT_EQ(preview[3].tone, StatusTone::Hint);
    EXPECT_EQ(preview[4].tone, StatusTone::Error);

    scene.showingRender = true;
    std::vector<StatusLine> rendered = statusLines(scene, statusBoard);
    EXPECT_EQ(textsOf(rendered),
              (std::vector<std::string>{renderFiguresText(render), renderTimesText(render), error, kRightClickHint}));
    EXPECT_EQ(rendered[3].tone, StatusTone::Hint);
}

TEST_F(StatusScene, BuildStoppedAtItsSizeLimitIsTheLastError) {
    // Depth 12 with no leaf-size threshold splits every node; 20 nodes stop it early. Built as
    // a tree button builds, with a lower node limit.
    TreeOptions options = sceneTreeOptions(scene, TreeKind::BSP);
    options.maxDepth = 12;
    options.leafSize = 0;
    options.nodeLimit = 20;
    options.nodesPerTriangle = 0;
    delete scene.tree;
    scene.tree = makeTree(TreeKind::BSP, options, scene.objects, scene.bounds).release();
    scene.treeRebuilds += 1;
    syncStatusBoard(scene, statusBoard);
    ASSERT_TRUE(scene.tree->reachedSizeLimit());
    EXPECT_EQ(statusBoard.lastError, sizeLimitErrorText("BSP tree"));
    const std::vector<StatusLine> lines = statusLines(scene, statusBoard);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].text.find("(size limit)"), std::string::npos) << lines[0].text;
    EXPECT_EQ(lines[1].text, errorText(sizeLimitErrorText("BSP tree")));

    // It stays the last error through later builds, until another error replaces it.
    build(TreeKind::BSP);
    EXPECT_EQ(statusBoard.lastError, sizeLimitErrorText("BSP tree"));
    add("absent.txt");
    EXPECT_NE(statusBoard.lastError.find("absent.txt"), std::string::npos) << statusBoard.lastError;
}

TEST(StatusLayout, StacksTheLinesAboveTheBottomLeftCornerClearOfTheParameterBlock) {
    EXPECT_EQ(statusPanelLayout(640, 640, {}).box.width, 0);

    const std::vector<StatusLine> lines = {{"Render", StatusTone::Figures}, {"Right click", StatusTone::Hint}};
    const StatusPanelLayout l = statusPanelLayout(640, 640, lines);
    EXPECT_EQ(l.box.x, 5);
    EXPECT_EQ(l.box.y + l.box.height, 635);
    EXPECT_EQ(l.box.height, 2 * 15 + 7);
    EXPECT_EQ(l.box.width, labelTextWidth("Right click") + 10);
    ASSERT_EQ(l.origins.size(), 2u);
    EXPECT_EQ(l.origins[0].x, 10);
    EXPECT_EQ(l.origins[1].y - l.origins[0].y, 15);
    // The glyphs (3 to 15 below a line's origin) stay inside the backing.
    EXPECT_GE(l.origins[0].y + 3, l.box.y);
    EXPECT_LE(l.origins[1].y + 15, l.box.y + l.box.height);
    EXPECT_EQ(l.texts, (std::vector<std::string>{"Render", "Right click"}));

    // A line too wide for the window is cut and closed with "...", left of x = W - 105.
    const std::string longLine(300, 'W');
    for (int width : {640, 1000, 325}) {
        SCOPED_TRACE(width);
        const StatusPanelLayout cut = statusPanelLayout(width, 400, {{longLine, StatusTone::Error}});
        ASSERT_EQ(cut.texts.size(), 1u);
        EXPECT_EQ(cut.texts[0].substr(cut.texts[0].size() - 3), "...");
        EXPECT_LE(cut.box.x + cut.box.width, width - 105);
        EXPECT_GT(cut.box.x + cut.box.width, width - 105 - 16);  // as much as fits (a "W" is 11 wide)
    }
}

TEST(StatusLayout, LeavesOutThePanelWhereTheWindowHasNoRoomForIt) {
    const std::vector<StatusLine> three(3, StatusLine{"Render", StatusTone::Figures});
    struct Case { int width, height; bool shown; } cases[] = {
        {325, 640, true}, {324, 640, false}, {160, 160, false}, {640, 57, true}, {640, 56, false}, {1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const StatusPanelLayout l = statusPanelLayout(c.width, c.height, three);
        EXPECT_EQ(l.box.width > 0, c.shown);
        EXPECT_EQ(l.texts.size(), c.shown ? 3u : 0u);
        if (c.shown) { EXPECT_GE(l.box.y, 0); }
    }
}

TEST(BitmapText, CutsTextToAWidthAndBacksLabels) {
    EXPECT_EQ(fitBitmapText("Render", 40), "Render");
    EXPECT_EQ(fitBitmapText("Render", 39), "Rend...");  // 29 + 9 for the dots
    EXPECT_EQ(fitBitmapText("Render", 5), "...");

    // A backing: 2 pixels left of the text, to the end of its advances, under the glyph rows.
    const PixelBox b = labelBacking("Render", 30, 100);
    EXPECT_EQ(b.x, 28);
    EXPECT_EQ(b.y, 101);
    EXPECT_EQ(b.width, 42);
    EXPECT_EQ(b.height, 16);
}
