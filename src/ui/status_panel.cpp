// The status panel's board, texts and layout.
#include "ui/status_panel.h"

#include <algorithm>
#include <cstdio>

#include "scene/mesh.h"
#include "scene/scene.h"
#include "ui/bitmap_text.h"
#include "ui/ray_inspector.h"

// Works out what the status panel says and where it goes, without drawing. statusLines first calls
// syncStatusBoard, which takes a snapshot of the meshes when the scene or its rebuild count
// differs from the board's, then fills in pending tree figures and picks the lines.
// statusPanelLayout turns those lines into cut texts, origins and a box. The stale-tree hint
// compares the snapshot with the live meshes, so a sync must follow a build before any mesh
// changes. No function here clears the last error; a newer one replaces it.
StatusBoard statusBoard;

const char* const kRightClickHint = "Right click: back to the preview";
const char* const kStaleTreeHint = "Meshes changed since the tree was built: renders show them as they were";

namespace {

// All three numbers are passed whatever the pattern uses, as snprintf ignores surplus arguments. A
// pattern may hold at most three conversions, each for a double, and a result over 159 characters
// is cut.
std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// Exact comparison: a mesh moved away and back counts as unchanged only if each element returns to
// the same value.
bool sameMatrix(const Mat4& a, const Mat4& b) {
    for (int i = 0; i < 16; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace

void syncStatusBoard(const Scene& scene, StatusBoard& board) {
    // Both parts are needed: the scene alone would miss a rebuild, and the count alone would miss
    // another scene with an equal count.
    if (board.scene == &scene && board.treeRebuilds == scene.treeRebuilds) return;
    board.scene = &scene;
    board.treeRebuilds = scene.treeRebuilds;
    board.haveTree = scene.tree != nullptr;
    board.treeFiguresPending = board.haveTree;
    board.meshesAtBuild.clear();
    // The old snapshot is already cleared here, so without a tree nothing is left to compare with.
    if (!board.haveTree) return;
    if (scene.tree->reachedSizeLimit()) board.lastError = sizeLimitErrorText(scene.tree->label);
    for (const Mesh* mesh : *scene.objects) {
        // The material pointer serves only as an identity and is never dereferenced; the matrix is
        // a copy, so later moves of the mesh do not reach it.
        board.meshesAtBuild.push_back({mesh->material.get(), mesh->triangleCount, mesh->transform.matrix});
    }
}

void noteMeshLoaded(const Mesh& mesh) {
    if (!mesh.loadError.empty()) statusBoard.lastError = mesh.loadError;
}

bool meshesChangedSinceBuild(const Scene& scene, const StatusBoard& board) {
    if (!board.haveTree) return false;
    const PtrList<Mesh>& meshes = *scene.objects;
    // Equal sizes also keep the index below inside the snapshot. One mesh deleted and another
    // added leaves the count the same; the material comparison then tells them apart. Meshes are
    // compared by position, so a reordering can count as a change too.
    if (size_t(meshes.length) != board.meshesAtBuild.size()) return true;
    for (int i = 0; i < meshes.length; ++i) {
        const MeshAtBuild& built = board.meshesAtBuild[size_t(i)];
        const Mesh& mesh = *meshes[i];
        if (mesh.material.get() != built.material || mesh.triangleCount != built.triangleCount ||
            !sameMatrix(mesh.transform.matrix, built.matrix)) {
            return true;
        }
    }
    return false;
}

std::string treeFiguresText(const TreeFigures& f) {
    // Megabytes are decimal: 2,500,000 bytes read as 2.5 MB.
    std::string text = f.label + ": " + std::to_string(f.stats.nodes) + " nodes, " + std::to_string(f.stats.leaves) +
                       " leaves, depth " + std::to_string(f.stats.maxDepth) +
                       format(", %.1f MB, built in %.3f s", double(f.stats.bytes) / 1e6, double(f.buildSeconds));
    if (f.sizeLimitReached) text += " (size limit)";
    return text;
}

std::string renderFiguresText(const RenderFigures& f) {
    return "Last render (" + f.treeLabel +
           format("): %.1f tests/pixel, %.1f visits/pixel, SAH %.2f", f.testsPerPixel(), f.nodeVisitsPerPixel(),
                  f.sahCost);
}

std::string renderTimesText(const RenderFigures& f) {
    std::string text = format("Time: %.3f s wall, %.3f s CPU; ", f.wallSeconds, double(f.seconds));
    // With a wall time of zero there is no rate to give, so words replace the number.
    return text + (f.wallSeconds > 0 ? format("%.2f Mrays/s by wall time", f.millionRaysPerSecond()) : "too fast to time");
}

std::string sizeLimitErrorText(const std::string& treeLabel) {
    return treeLabel + " build stopped at its size limit: deeper nodes stay leaves";
}

std::string errorText(const std::string& message) { return "Error: " + message; }

std::vector<StatusLine> statusLines(const Scene& scene, StatusBoard& board) {
    syncStatusBoard(scene, board);
    // Runs once per tree taken in: clearing the flag lets later frames reuse the stored figures
    // instead of calling stats() again.
    if (board.treeFiguresPending && scene.tree) {
        board.tree.label = scene.tree->label;
        board.tree.buildSeconds = scene.tree->buildSeconds;
        board.tree.stats = scene.tree->stats();
        board.tree.sizeLimitReached = scene.tree->reachedSizeLimit();
        board.treeFiguresPending = false;
    }

    const Renderer* renderer = scene.renderer;
    const bool haveRender = renderer && renderer->rendered;
    std::vector<StatusLine> lines;
    // This branch returns early, so tree figures, inspector lines and the stale-tree hint stay off
    // a rendered image.
    if (scene.showingRender) {
        if (haveRender) {
            lines.push_back({renderFiguresText(renderer->lastRender), StatusTone::Figures});
            lines.push_back({renderTimesText(renderer->lastRender), StatusTone::Figures});
        }
        if (!board.lastError.empty()) lines.push_back({errorText(board.lastError), StatusTone::Error});
        lines.push_back({kRightClickHint, StatusTone::Hint});
        return lines;
    }
    if (board.haveTree && scene.tree) lines.push_back({treeFiguresText(board.tree), StatusTone::Figures});
    if (rayInspector.open) {
        // The inspected pixel's ray and step take the render's place.
        for (const StatusLine& line : inspectorStatusLines(rayInspector)) lines.push_back(line);
    } else if (haveRender) {
        lines.push_back({renderFiguresText(renderer->lastRender), StatusTone::Figures});
        lines.push_back({renderTimesText(renderer->lastRender), StatusTone::Figures});
    }
    if (scene.tree && meshesChangedSinceBuild(scene, board)) lines.push_back({kStaleTreeHint, StatusTone::Hint});
    if (!board.lastError.empty()) lines.push_back({errorText(board.lastError), StatusTone::Error});
    return lines;
}

StatusPanelLayout statusPanelLayout(int windowWidth, int windowHeight, const std::vector<StatusLine>& lines) {
    StatusPanelLayout layout;
    // A window 640 wide leaves 640 - 5 - 5 - 115 = 515 for text; below a width of 325 the text
    // minimum of 200 is not met.
    const int maxTextWidth = windowWidth - kStatusMargin - kStatusPadding - kStatusClearOfPanel;
    // Three lines give 3 * 15 + 10 - 3 = 52.
    const int height = int(lines.size()) * kStatusLineHeight + 2 * kStatusPadding - 3;
    // The default layout has no texts, which drawStatusPanel takes as nothing to draw.
    if (lines.empty() || maxTextWidth < kStatusMinTextWidth || height + kStatusMargin > windowHeight) return layout;
    int widest = 0;
    // Measured after cutting, so the box fits the text as shown and not its full length.
    for (const StatusLine& line : lines) {
        layout.texts.push_back(fitBitmapText(line.text, maxTextWidth));
        widest = std::max(widest, labelTextWidth(layout.texts.back()));
    }
    const int count = int(lines.size());
    layout.box.width = widest + 2 * kStatusPadding;
    layout.box.height = height;
    layout.box.x = kStatusMargin;
    // y grows downwards: a box 52 high in a window 480 high starts at 480 - 5 - 52 = 423.
    layout.box.y = windowHeight - kStatusMargin - layout.box.height;
    // For that box at 423 the lines start at 425, 440 and 455. Origins and texts keep the order of
    // the lines, so one index serves all three.
    for (int i = 0; i < count; ++i) {
        // Each line's glyphs reach from 3 above to 3 below the 12-pixel baseline offset.
        layout.origins.push_back({layout.box.x + kStatusPadding, layout.box.y + kStatusPadding - 3 + i * kStatusLineHeight});
    }
    return layout;
}

Vec3 statusToneColor(StatusTone tone) {
    switch (tone) {
    case StatusTone::Hint:
        return {1, 0.85f, 0.3f};
    case StatusTone::Error:
        return {1, 0.45f, 0.4f};
    case StatusTone::Figures:
        // Figures share the white below with any value outside the enumerators.
        break;
    }
    return {1, 1, 1};
}
