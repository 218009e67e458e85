#include "app/tree_animation.h"

#include <GL/gl.h>

#include "accel/sp_tree.h"
#include "scene/gizmo.h"
#include "scene/scene.h"

namespace {

const Vec3 kBoxColor{0, 0.8f, 0};
constexpr float kBoxAlpha = 0.6f;

}  // namespace

void drawTreeAnimation(Scene& scene) {
    SPTree* tree = scene.tree;
    if (!tree || !tree->animVisible) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    tree->animDepth += tree->animSpeed;
    // Children before their parent; a node deeper than animDepth is not drawn, nor its subtree.
    tree->forEachNodeBox(tree->animDepth, [](const Box& box) { drawBox(kBoxColor, box, kBoxAlpha); });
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
