#include "ui/panels.h"

#include <new>
#include <string>

#include "accel/scene_tree.h"
#include "accel/sp_tree.h"
#include "accel/tree_kinds.h"
#include "core/console.h"
#include "core/memory_available.h"
#include "core/window_size.h"
#include "render/false_color_mode.h"
#include "render/render_window.h"
#include "render/renderer.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "ui/layout.h"
#include "ui/render_overlay.h"
#include "ui/status_panel.h"
#include "ui/tree_animation.h"
#include "ui/widgets.h"

namespace {

void addAndSelectMesh(Scene& scene, const char* fileName, int normalSign) {
    Mesh* mesh = addMesh(scene, fileName, normalSign);
    noteMeshLoaded(*mesh);  // a file that failed to load becomes the status panel's error
    scene.selected = mesh;
}

// A tree button: a build that runs out of memory keeps the previous tree, and its line becomes
// the status panel's error.
void rebuildFromPanel(Scene& scene, TreeKind kind) {
    std::string shortfall;
    if (!rebuildTree(scene, kind, &shortfall)) statusBoard.lastError = shortfall;
}

// "Render": running out of memory is the status panel's error, not the end of the program.
void renderFromPanel(Renderer& renderer) {
    try {
        render(renderer, drawRenderOverlay);
    } catch (const std::bad_alloc& shortfall) {
        // About a traced sample (16 bytes) per pixel is what a render holds at once at most.
        const std::string line = outOfMemoryText(
            shortfall, "render the " + std::to_string(windowWidth) + "x" + std::to_string(windowHeight) + " image",
            int64_t(windowWidth) * windowHeight * 16);
        errorConsole() << line << std::endl;
        statusBoard.lastError = line;
    }
}

}  // namespace

// The drawing order fixes the widget numbers: it must be the same in every pass. Each panel
// begins under its owner, so that a pending click finds its widget by its place in its panel.
void drawMainPanel() {
    Scene& scene = *currentScene;
    // The model buttons under "Light" push the selected object's panel down by their rows.
    setPropertyPanelShift(static_cast<int>(scene.modelFiles.size()) * 25);
    if (scene.selected) {
        beginPanel(scene.selected);
        scene.selected->drawPanel();
    }
    if (scene.tree) {
        beginPanel(scene.tree);
        followTree(treeAnimation, scene);
        treePanel(treeAnimation);
    }
    beginPanel(&scene);

    const MainPanelLayout l = mainPanelLayout(windowWidth, windowHeight);

    // Add buttons, left column
    if (drawButton(l.bunny.x, l.bunny.y, 80, "Bunny")) addAndSelectMesh(scene, "bunny.txt", 1);
    if (drawButton(l.dragon.x, l.dragon.y, 80, "Dragon")) addAndSelectMesh(scene, "dragon.txt", -1);
    if (drawButton(l.plane.x, l.plane.y, 80, "Plane")) addAndSelectMesh(scene, "plane.txt", 1);
    if (drawButton(l.light.x, l.light.y, 80, "Light")) addLight(scene);
    for (size_t i = 0; i < scene.modelFiles.size(); ++i) {
        const PanelPoint p = modelButtonPoint(static_cast<int>(i));
        if (drawButton(p.x, p.y, 80, modelButtonCaption(scene.modelFiles[i]).c_str())) {
            Mesh* mesh = addModelCopy(scene, scene.modelFiles[i]);
            noteMeshLoaded(*mesh);
            scene.selected = mesh;
        }
    }

    // Tree parameters: the value labels come before their arrows, so a step shows next frame
    drawLabel("Tree depth", l.depthCaption.x, l.depthCaption.y);
    drawLabel(formatLabel("%d", scene.treeDepth).c_str(), l.depthValue.x, l.depthValue.y);
    drawLabel("Threshold", l.thresholdCaption.x, l.thresholdCaption.y);
    drawLabel(formatLabel("%d", scene.leafSize).c_str(), l.thresholdValue.x, l.thresholdValue.y);
    if (drawLeftArrow(l.depthDown.x, l.depthDown.y)) scene.treeDepth -= 1;
    if (drawRightArrow(l.depthUp.x, l.depthUp.y)) scene.treeDepth += 1;
    if (drawLeftArrow(l.thresholdDown.x, l.thresholdDown.y)) scene.leafSize -= 5;
    if (drawRightArrow(l.thresholdUp.x, l.thresholdUp.y)) scene.leafSize += 5;

    // Tree rebuilds: a button per row of the table of kinds, in its order
    for (const TreeKindRow& row : treeKinds()) {
        const PanelPoint p = l.treeButtons[static_cast<size_t>(row.kind)];
        if (drawButton(p.x, p.y, kTreeButtonWidth, row.caption)) rebuildFromPanel(scene, row.kind);
    }

    // Rendering: the caption shows the state before its own click; off, grey, heat map, off
    Renderer& renderer = *scene.renderer;
    if (drawButton(l.pseudoColor.x, l.pseudoColor.y, 100, falseColorCaption(renderer)))
        nextFalseColorMode(renderer);
    if (drawButton(l.render.x, l.render.y, 100, "Render") && scene.tree) renderFromPanel(renderer);

    // A tree built by any of the buttons above: the status panel takes in the meshes as it did.
    syncStatusBoard(scene, statusBoard);
}
