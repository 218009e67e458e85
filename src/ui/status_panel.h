// The status panel in the window's bottom-left corner: the current tree's figures, the last
// render's, hints where the user needs them and the last error. What it remembers is kept in
// the one StatusBoard (the meshes as the tree took them, the last error); the last render's
// figures are the Renderer's. The lines and their layout are plain functions, which the drawing
// (status_panel_gl.cpp) and the tests share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "accel/sp_tree.h"
#include "render/renderer.h"
#include "scene/math.h"
#include "ui/layout.h"
#include "ui/pixel_font.h"

struct Scene;
class Mesh;

struct TreeFigures {
    std::string label;                  // the tree's label, as its build line prints it
    float buildSeconds = 0;             // as the build line prints it
    TreeStats stats;
    bool sizeLimitReached = false;      // the build stopped splitting at its size limit
};

// A mesh as the current tree took its triangles: its material (which the tree keeps alive, so
// no later mesh can have it), its size and its model matrix.
struct MeshAtBuild {
    const void* material = nullptr;
    int triangleCount = 0;
    Mat4 matrix;
};

struct StatusBoard {
    const Scene* scene = nullptr;       // the scene and tree the board has seen (none yet)
    int treeRebuilds = -1;
    bool haveTree = false;
    bool treeFiguresPending = false;    // the stats of a new tree are gathered when first shown
    TreeFigures tree;
    std::vector<MeshAtBuild> meshesAtBuild;
    std::string lastError;              // empty: none yet
};
extern StatusBoard statusBoard;         // the window's one board

// Takes in a tree built since the board last looked (the scene's first tree, or one counted in
// its treeRebuilds by any tree button): the meshes as the tree took them, and a build stopped by
// its size limit as the last error. The main panel calls it right after its buttons act, so the
// meshes are taken as the build saw them; statusLines calls it too.
void syncStatusBoard(const Scene& scene, StatusBoard& board);
// A mesh was loaded; if it failed, its loader's message becomes the last error.
void noteMeshLoaded(const Mesh& mesh);
// Meshes moved, turned, added or deleted since the current tree was built (as the board last
// took it in): renders still show the scene as it was at the build.
bool meshesChangedSinceBuild(const Scene& scene, const StatusBoard& board);

// The texts
std::string treeFiguresText(const TreeFigures& figures);
// The last render's figures take two lines: what its queries counted and the tree's cost, then
// its times (wall and processor seconds, labelled) and rays per second by the wall time.
std::string renderFiguresText(const RenderFigures& figures);
std::string renderTimesText(const RenderFigures& figures);
std::string sizeLimitErrorText(const std::string& treeLabel);
std::string errorText(const std::string& message);
extern const char* const kRightClickHint;
extern const char* const kStaleTreeHint;

enum class StatusTone { Figures, Hint, Error };
struct StatusLine {
    std::string text;
    StatusTone tone = StatusTone::Figures;
};
// The lines for the scene as it is, top to bottom. Over the preview: the tree's figures, the
// last render's (while the ray inspector is open, its lines instead), the stale-tree hint, the
// last error. Over a rendered image: the render's
// figures, the last error, and that a right click returns to the preview. Gathers the stats of
// a tree built since the last call.
std::vector<StatusLine> statusLines(const Scene& scene, StatusBoard& board);

constexpr int kStatusLineHeight = 15;
constexpr int kStatusMargin = 5;            // from the window's left and bottom edges
constexpr int kStatusPadding = 5;           // backing around the text
constexpr int kStatusClearOfPanel = 115;    // text stays left of the parameter block (W - 105)
constexpr int kStatusMinTextWidth = 200;    // a narrower window shows no panel (lines would be cut
                                            // to a few letters)

struct StatusPanelLayout {
    PixelBox box;                           // the dark backing; empty when there is no line or room
    std::vector<PanelPoint> origins;        // top-left of each line's text (baseline + 12)
    std::vector<std::string> texts;         // each line, cut with "..." where too wide
};
StatusPanelLayout statusPanelLayout(int windowWidth, int windowHeight, const std::vector<StatusLine>& lines);

// The line colours (r, g, b in 0 .. 1) and the backing's grey.
Vec3 statusToneColor(StatusTone tone);
constexpr float kStatusBackingGrey = 0.1f;

// Draws the panel for the scene in overlay pixels, with its own projection (needs OpenGL): in
// every visible frame before the main panel, and over a finished rendered image.
void drawStatusPanel(const Scene& scene);
