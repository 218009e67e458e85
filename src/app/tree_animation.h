// The tree panel and the level-by-level construction animation (needs OpenGL).
#pragma once

struct Scene;
struct TreeNode;
class SPTree;

void treePanel(SPTree& tree);
void drawTreeAnimation(Scene& scene);
void drawNodeBoxes(SPTree& tree, TreeNode* node, int depth);
