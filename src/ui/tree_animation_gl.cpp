/*
 * Draws the tree's node boxes, blended, down to a depth that grows by the current speed with each
 * visible draw; a changed tree resets the animation.
 */
#include "ui/tree_animation.h"

#include <GL/gl.h>

#include "accel/sp_tree.h"
#include "scene/gizmo.h"
#include "scene/scene.h"

namespace {

const Vec3 kBoxColor{0, 0.8f, 0};
constexpr float kBoxAlpha = 0.6f;

}  // namespace

TreeAnimation treeAnimation;

void followTree(TreeAnimation& animation, const Scene& scene) {
    // The count also tells apart a new tree that sits at the old one's address.
    if (animation.tree == scene.tree && animation.treeRebuilds == scene.treeRebuilds) return;
    animation = TreeAnimation();
    animation.tree = scene.tree;
    animation.treeRebuilds = scene.treeRebuilds;
}

void drawTreeAnimation(Scene& scene, TreeAnimation& animation) {
    followTree(animation, scene);
    const SPTree* tree = scene.tree;
    if (!tree || !animation.visible) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Reached only while visible, so hiding the boxes pauses the depth where it is.
    animation.depth += animation.speed;
    // Children before their parent; a node deeper than the depth is not drawn, nor its subtree.
    tree->forEachNodeBox(animation.depth, [](const Box& box) { drawBox(kBoxColor, box, kBoxAlpha); });
    glDisable(GL_BLEND);
}
