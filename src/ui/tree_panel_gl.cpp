// The tree panel (top right): the controls of the construction animation.
#include "core/window_size.h"
#include "ui/layout.h"
#include "ui/panels.h"
#include "ui/tree_animation.h"
#include "ui/widgets.h"

void treePanel(TreeAnimation& animation) {
    const TreePanelLayout l = treePanelLayout(windowWidth);
    // Start leaves the depth alone, so after Stop the animation resumes where it halted.
    if (drawButton(l.start.x, l.start.y, 48, "Start")) animation.speed = TreeAnimation::kRevealSpeed;
    if (drawButton(l.stop.x, l.stop.y, 48, "Stop")) animation.speed = 0;
    if (drawButton(l.show.x, l.show.y, 48, "Show")) animation.visible = !animation.visible;
    // The speed is kept: a running animation grows again from 0, a stopped one stays there until
    // Start.
    if (drawButton(l.reset.x, l.reset.y, 48, "Reset")) animation.depth = 0;
}
