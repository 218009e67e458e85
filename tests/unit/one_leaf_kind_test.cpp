// A tree kind added by its own files alone (one_leaf_tree.h: every triangle in one leaf) is
// found wherever the kinds are listed: the table, tolvanne-bench's --trees (names, default
// order, help text), the panel's tree buttons, the build lines and the cross-checks against
// brute force (tree_crosscheck_test.cpp runs it through withEveryKind).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "one_leaf_tree.h"
#include "tree_scene.h"
#include "ui/layout.h"

namespace {

ParseResult parse(std::vector<std::string> args, BenchOptions& options, std::string& message) {
    args.insert(args.begin(), "tolvanne-bench");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    return parseBenchOptions(int(argv.size()), argv.data(), options, message);
}

}  // namespace

TEST(OneLeafKind, IsTheTablesRowAfterTheBuiltInKinds) {
    const std::vector<TreeKindRow>& kinds = treeKinds();
    ASSERT_EQ(kinds.size(), 7u);
    const char* const builtIn[] = {"oc", "bsp", "kd", "bvh", "bvh4", "bvh8"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(kinds[i].name, builtIn[i]);
        EXPECT_EQ(static_cast<size_t>(kinds[i].kind), i);
    }
    EXPECT_EQ(kinds[6].kind, kOneLeafKind);
    EXPECT_EQ(findTreeKind("one"), &kinds[6]);
    EXPECT_STREQ(treeLabel(kOneLeafKind), "One-leaf tree");
}

TEST(OneLeafKind, TolvanneBenchTakesItInTrees) {
    struct Case {
        std::vector<std::string> args;
        std::vector<TreeKind> trees;
    } cases[] = {
        {{}, {TreeKind::Oc, TreeKind::BSP, TreeKind::KD, TreeKind::BVH, TreeKind::BVH4, TreeKind::BVH8, kOneLeafKind}},   // all
        {{"--trees=one,kd"}, {TreeKind::KD, kOneLeafKind}},                               // the table's order
        {{"--trees", "one"}, {kOneLeafKind}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no --trees" : c.args.back());
        BenchOptions options;
        std::string message;
        ASSERT_EQ(parse(c.args, options, message), ParseResult::Run) << message;
        EXPECT_EQ(options.trees, c.trees);
    }
    EXPECT_STREQ(treeKindName(kOneLeafKind), "one");

    BenchOptions options;
    std::string message;
    ASSERT_EQ(parse({"--trees=two"}, options, message), ParseResult::Error);
    EXPECT_EQ(message, "unknown tree kind 'two' in --trees (choose from oc, bsp, kd, bvh, bvh4, bvh8, one, embree)");

    // The help names it in both lines, wrapped within the help's width.
    const std::string help = benchUsage();
    EXPECT_NE(help.find("  --trees=LIST        comma-separated kinds among oc, bsp, kd, bvh, bvh4, bvh8,\n"
                        "                      one (default: all);\n"
                        "                      they always run in the order oc, bsp, kd, bvh, bvh4, bvh8,\n"
                        "                      one; \"embree\"\n"
                        "                      adds a reference row"),
              std::string::npos)
        << help;
}

TEST(OneLeafKind, ThePanelHasItsButtonInANewRowAboveTheBvhs) {
    const MainPanelLayout l = mainPanelLayout(1000, 800);
    ASSERT_EQ(l.treeButtons.size(), treeKinds().size());
    const PanelPoint p = l.treeButtons[static_cast<size_t>(kOneLeafKind)];
    // "BVH" (895, 605), "BVH4" (929, 605) and "BVH8" (963, 605) fill the row above "Tree depth"
    EXPECT_EQ(p.x, 895);
    EXPECT_EQ(p.y, 580);
}

TEST(OneLeafKind, BuildsWithItsLinesAndAnswersAsBruteForce) {
    TreeScene fixture;
    fixture.addDefaultMeshes();
    const TreeCase none[] = {{"BVH", TreeKind::BVH, 0, 0}};
    bool checked = false;
    for (const TreeCase& c : withEveryKind(none)) checked = checked || c.kind == kOneLeafKind;
    EXPECT_TRUE(checked) << "the cross-checks build every kind of the table";

    fixture.clearConsole();
    std::unique_ptr<SPTree> tree = makeTree(kOneLeafKind, TreeOptions(), fixture.scene.objects, fixture.scene.bounds);
    EXPECT_EQ(fixture.consoleText().rfind("Tree construction has started.\nOne-leaf tree is built in ", 0), 0u)
        << fixture.consoleText();
    const TreeStats stats = tree->stats();
    EXPECT_EQ(stats.nodes, 1);
    EXPECT_EQ(stats.leaves, 1);
    // Straight down onto the bunny and the floor: each ray tests every triangle once.
    QueryContext context;
    int hits = 0;
    for (int i = 0; i < 40; ++i) {
        Ray ray;
        ray.origin = Vec3(-0.8f + 0.04f * float(i), 3, 0.05f);
        ray.direction = Vec3(0, -1, 0);
        Vec3 point, normal;
        Material* material = nullptr;
        context.intersectionTestCount = 0;
        const bool hit = tree->intersect(ray, point, normal, material, context);
        const BruteHit brute = bruteForceHit(*tree, ray);
        EXPECT_EQ(context.intersectionTestCount, tree->triangleCount);
        ASSERT_EQ(hit, brute.hit) << "ray " << i;
        if (!hit) continue;
        ++hits;
        EXPECT_NEAR(length(point - brute.point), 0, 1e-4f) << "ray " << i;
        EXPECT_EQ(material, brute.material) << "ray " << i;
    }
    EXPECT_EQ(hits, 40);
}
