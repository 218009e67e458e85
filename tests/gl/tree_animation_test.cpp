// The construction animation drawn for real: which node boxes reach the screen, frame by frame,
// and the tree panel's four buttons clicked through the pick pass.
#include <gtest/gtest.h>

#include <GL/glu.h>

#include <sstream>
#include <string>
#include <vector>

#include "accel/node_memory.h"
#include "accel/sp_tree.h"
#include "app/scene.h"
#include "core/console.h"
#include "gl_context.h"
#include "ui/tree_animation.h"
#include "ui/widgets.h"

using namespace gltest;

namespace {

// A tree of hand-made nodes. Each node's box sits in a column of its own on screen (the boxes
// need not nest for drawing), so every node's outline can be looked for separately.
class HandTree : public SPTree {
public:
    std::vector<TreeNode*> nodes;  // in creation order; column i is nodes[i]

    explicit HandTree(int children) { childCount = children; }
    bool intersect(const Ray&, Vec3&, Vec3&, Material*&, QueryContext&) const override { return false; }

    TreeNode* node(TreeNode* parent, int slot) {
        TreeNode* n = nodeMemory().makeNode(childCount, 0);
        const float column = static_cast<float>(nodes.size());
        n->box = Box{Vec3(column + 0.2f, 4, 0), Vec3(column + 0.8f, 6, 1)};
        nodes.push_back(n);
        if (parent) parent->children[slot] = n;
        else root = n;
        return n;
    }
};

// Binary tree: root; A, B; A0, A1 under A; A00, A01 under A0 (B and A1 are leaves).
//   columns: 0 root, 1 A, 2 B, 3 A0, 4 A1, 5 A00, 6 A01
HandTree* binaryTree() {
    HandTree* t = new HandTree(2);
    TreeNode* root = t->node(nullptr, 0);
    TreeNode* a = t->node(root, 0);
    t->node(root, 1);
    TreeNode* a0 = t->node(a, 0);
    t->node(a, 1);
    t->node(a0, 0);
    t->node(a0, 1);
    return t;
}
const int kNodeDepth[] = {0, 1, 1, 2, 2, 3, 3};

// Projection: 10 x 10 world units over the window, looking down -z.
void setView() {
    glViewport(0, 0, kWindowWidth, kWindowHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 10, 0, 10, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// One preview frame of the animation over a black background.
void animationFrame(Scene& scene, TreeAnimation& animation) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    setView();
    drawTreeAnimation(scene, animation);
}

// Green 0.8 at alpha 0.6 over black, once or twice blended (edges that coincide on screen).
bool boxGreen(const uint8_t* c) { return c[0] < 10 && c[1] > 90 && c[2] < 10; }

// Whether column i's box outline is on screen: its left edge crosses the window's middle row.
bool nodeDrawn(int column) {
    const int x = static_cast<int>((column + 0.2f) * kWindowWidth / 10);
    const Pixels p = readPixels(x - 2, kWindowHeight / 2 - 2, 5, 5);
    for (int y = p.y; y < p.y + p.height; ++y)
        for (int px = p.x; px < p.x + p.width; ++px)
            if (boxGreen(p.at(px, y))) return true;
    return false;
}

std::string drawnColumns(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += nodeDrawn(i) ? '#' : '.';
    return s;
}

class TreeAnimationFrames : public ::testing::Test {
protected:
    Scene scene;
    HandTree* tree = nullptr;
    TreeAnimation animation;

    void SetUp() override {
        ensureWindow();
        resetOverlayState();
        tree = binaryTree();
        scene.tree = tree;
        followTree(animation, scene);
    }
    void TearDown() override { delete tree; }
    void drawFrame() { animationFrame(scene, animation); }
};

}  // namespace

TEST_F(TreeAnimationFrames, HiddenTreeDrawsNothingAndDoesNotAdvance) {
    for (int frame = 0; frame < 5; ++frame) drawFrame();
    EXPECT_EQ(drawnColumns(7), ".......");
    EXPECT_EQ(animation.depth, 0);
    scene.tree = nullptr;
    drawFrame();  // no tree: nothing at all
    EXPECT_EQ(drawnColumns(7), ".......");
}

TEST_F(TreeAnimationFrames, RevealsOneLevelAboutEveryFortyFrames) {
    animation.visible = true;
    // The frame in which each level first shows: float additions of 0.025, as the tree does.
    int expectedFirst[4] = {1, 0, 0, 0};
    float depth = 0;
    for (int frame = 1, level = 1; level < 4; ++frame) {
        depth += 0.025f;
        if (depth >= level) expectedFirst[level++] = frame;
    }
    EXPECT_EQ(expectedFirst[1], 41) << "forty additions of 0.025 stay below 1";

    int firstSeen[7] = {0, 0, 0, 0, 0, 0, 0};
    for (int frame = 1; frame <= expectedFirst[3] + 1; ++frame) {
        drawFrame();
        for (int column = 0; column < 7; ++column)
            if (!firstSeen[column] && nodeDrawn(column)) firstSeen[column] = frame;
    }
    for (int column = 0; column < 7; ++column) {
        SCOPED_TRACE("node in column " + std::to_string(column));
        EXPECT_EQ(firstSeen[column], expectedFirst[kNodeDepth[column]]);
    }
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "the animation switches its blending off again";
}

TEST_F(TreeAnimationFrames, DepthLimitsWhichNodesAreDrawn) {
    animation.visible = true;
    animation.speed = 0;
    struct Case { float depth; const char* drawn; } cases[] = {
        {0, "#......"}, {0.99f, "#......"}, {1, "###...."}, {2.5f, "#####.."},
        {3, "#######"}, {40, "#######"}, {-0.5f, "......."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth));
        animation.depth = c.depth;
        drawFrame();
        EXPECT_EQ(drawnColumns(7), c.drawn);
    }
}

TEST_F(TreeAnimationFrames, EightChildNodesShowEveryChild) {
    HandTree* octree = new HandTree(8);
    TreeNode* root = octree->node(nullptr, 0);
    for (int i = 0; i < 8; ++i) octree->node(root, i);
    scene.tree = octree;
    followTree(animation, scene);
    animation.visible = true;
    animation.speed = 0;
    animation.depth = 1;
    drawFrame();
    EXPECT_EQ(drawnColumns(9), "#########");
    animation.depth = 0.5f;
    drawFrame();
    EXPECT_EQ(drawnColumns(9), "#........");
    delete octree;
}

// The tree panel through real picks: Start, Stop, Show, Reset at the window's top right.
class TreePanel : public ::testing::Test {
protected:
    Scene* scene = nullptr;
    std::ostringstream consoleText;

    void SetUp() override {
        ensureWindow();
        setConsole(&consoleText);
        scene = makeScene();
        currentScene = scene;
        treeAnimation = TreeAnimation();
        resetOverlayState();
    }
    void TearDown() override {
        currentScene = nullptr;
        destroyScene(scene);
        setConsole(nullptr);
    }

    void click(float x, float y) {
        resetOverlayState();
        pickAt(x, y);
        ASSERT_TRUE(clickConsumed);
        overlayPass();
    }
    void clickStart() { click(919, 15); }
    void clickStop() { click(971, 15); }
    void clickShow() { click(919, 40); }
    void clickReset() { click(971, 40); }

    void frames(int n) {
        for (int i = 0; i < n; ++i) drawTreeAnimation(*scene);
    }
};

TEST_F(TreePanel, ButtonsStartStopShowAndReset) {
    const TreeAnimation& shown = treeAnimation;
    clickShow();
    EXPECT_TRUE(shown.visible);
    frames(10);
    EXPECT_NEAR(shown.depth, 0.25, 1e-6);

    // Stop freezes the depth while the boxes stay visible.
    clickStop();
    EXPECT_EQ(shown.speed, 0);
    frames(10);
    EXPECT_NEAR(shown.depth, 0.25, 1e-6);
    EXPECT_TRUE(shown.visible);

    // Show twice: nothing advanced while hidden.
    clickStart();
    clickShow();
    EXPECT_FALSE(shown.visible);
    frames(10);
    clickShow();
    EXPECT_NEAR(shown.depth, 0.25, 1e-6);
    frames(4);
    EXPECT_NEAR(shown.depth, 0.35, 1e-6);

    // Reset while hidden: the next Show starts from the root again.
    clickShow();
    clickReset();
    EXPECT_EQ(shown.depth, 0);
    clickShow();
    frames(1);
    EXPECT_NEAR(shown.depth, 0.025, 1e-6);
}

TEST_F(TreePanel, RebuiltTreeStartsHiddenAtTheRoot) {
    clickShow();
    frames(50);
    click(895 + 16, 720 + 10);  // "Oc"
    ASSERT_NE(scene->tree, nullptr);
    followTree(treeAnimation, *scene);  // as the next frame does
    EXPECT_EQ(treeAnimation.tree, scene->tree);
    EXPECT_FALSE(treeAnimation.visible);
    EXPECT_EQ(treeAnimation.depth, 0);
    EXPECT_FLOAT_EQ(treeAnimation.speed, 0.025f);
}
