#include "accel/tree_animation.h"

#include <GL/gl.h>

#include "accel/sp_tree.h"
#include "app/scene.h"
#include "scene/gizmo.h"
#include "ui/layout.h"
#include "ui/widgets.h"

namespace {

constexpr float kRevealSpeed = 0.025f;  // levels per frame: one more level about every 40 frames
const Vec3 kBoxColor{0, 0.8f, 0};
constexpr float kBoxAlpha = 0.6f;

}  // namespace

void treePanel(SPTree& tree) {
    const TreePanelLayout l = treePanelLayout(windowWidth);
    if (drawButton(l.start.x, l.start.y, 48, "Start")) tree.animSpeed = kRevealSpeed;
    if (drawButton(l.stop.x, l.stop.y, 48, "Stop")) tree.animSpeed = 0;
    if (drawButton(l.show.x, l.show.y, 48, "Show")) tree.animVisible = !tree.animVisible;
    if (drawButton(l.reset.x, l.reset.y, 48, "Reset")) tree.animDepth = 0;
}

void drawTreeAnimation(Scene& scene) {
    SPTree* tree = scene.tree;
    if (!tree || !tree->animVisible) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    tree->animDepth += tree->animSpeed;
    TreeNode* root = tree->root;
    if (root && tree->animDepth >= 0) {
        if (!root->isLeaf()) {
            for (int i = 0; i < root->childCount; ++i) drawNodeBoxes(*tree, root->children[i], 1);
        }
        drawBox(kBoxColor, root->box, kBoxAlpha);
    }
    glDisable(GL_BLEND);
}

// Children before their parent; a node deeper than animDepth is not drawn, nor its subtree.
void drawNodeBoxes(SPTree& tree, TreeNode* node, int depth) {
    if (!node || tree.animDepth < depth) return;
    if (!node->isLeaf()) {
        for (int i = 0; i < node->childCount; ++i) drawNodeBoxes(tree, node->children[i], depth + 1);
    }
    drawBox(kBoxColor, node->box, kBoxAlpha);
}
