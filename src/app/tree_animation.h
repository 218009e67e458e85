// The level-by-level construction animation over the preview (needs OpenGL); its panel is in
// ui/panels.h.
#pragma once

struct Scene;
struct TreeNode;
class SPTree;

void drawTreeAnimation(Scene& scene);
void drawNodeBoxes(SPTree& tree, TreeNode* node, int depth);
