// The level-by-level construction animation over the preview: its state, which its panel's
// buttons (treePanel in ui/panels.h) set and each preview frame advances, and its drawing
// (needs OpenGL). The state is the window's, not the tree's: a new tree starts it over.
#pragma once

struct Scene;
class SPTree;

struct TreeAnimation {
    static constexpr float kRevealSpeed = 0.025f;  // levels per frame: one more level about every 40 frames
    float depth = 0;                    // levels shown (the root is level 0)
    bool visible = false;               // "Show"
    float speed = kRevealSpeed;         // "Start" sets it, "Stop" zeroes it
    const SPTree* tree = nullptr;       // the tree it shows, and that tree's rebuild count
    int treeRebuilds = 0;
};

extern TreeAnimation treeAnimation;     // the window's

// Starts the animation over (hidden at the root, at the reveal speed) when the scene's tree is
// not the one it last showed: the scene's first tree, or one built since.
void followTree(TreeAnimation& animation, const Scene& scene);

// One preview frame: follows the scene's tree, and while visible advances the depth by the
// speed and draws the boxes of the nodes down to it, children before their parent.
void drawTreeAnimation(Scene& scene, TreeAnimation& animation = treeAnimation);
