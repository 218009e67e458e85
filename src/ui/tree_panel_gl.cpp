// The tree panel (top right): the controls of the construction animation.
#include "accel/sp_tree.h"
#include "core/window_size.h"
#include "ui/layout.h"
#include "ui/panels.h"
#include "ui/widgets.h"

namespace {

constexpr float kRevealSpeed = 0.025f;  // levels per frame: one more level about every 40 frames

}  // namespace

void treePanel(SPTree& tree) {
    const TreePanelLayout l = treePanelLayout(windowWidth);
    if (drawButton(l.start.x, l.start.y, 48, "Start")) tree.animSpeed = kRevealSpeed;
    if (drawButton(l.stop.x, l.stop.y, 48, "Stop")) tree.animSpeed = 0;
    if (drawButton(l.show.x, l.show.y, 48, "Show")) tree.animVisible = !tree.animVisible;
    if (drawButton(l.reset.x, l.reset.y, 48, "Reset")) tree.animDepth = 0;
}
