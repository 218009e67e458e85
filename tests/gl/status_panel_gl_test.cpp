// The status panel drawn in a real GL context: GLUT's font has the widths the layout counts
// with, and every line's text lies where the layout puts it, inside the dark backing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/scene.h"
#include "gl_context.h"
#include "ui/bitmap_text.h"
#include "ui/status_panel.h"

using namespace gltest;

TEST(StatusPanelGl, DrawsEachLineWhereTheLayoutPutsItOverItsBacking) {
    resetOverlayState();
    Scene* scene = makeScene();
    currentScene = scene;
    statusBoard = StatusBoard{};
    statusBoard.lastError = "Cannot load mesh file \"dragon.txt\": it cannot be opened or read";
    syncStatusBoard(*scene, statusBoard);

    // Over a white window, as over a bright floor.
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    drawStatusPanel(*scene);
    const std::vector<StatusLine> lines = statusLines(*scene, statusBoard);
    ASSERT_EQ(lines.size(), 2u);
    const StatusPanelLayout l = statusPanelLayout(kWindowWidth, kWindowHeight, lines);
    const Pixels p = readPixels(0, 0, kWindowWidth, kWindowHeight);

    auto isBacking = [](const uint8_t* c) { return c[0] == 26 && c[1] == 26 && c[2] == 26; };
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].text);
        const Vec3 tone = statusToneColor(lines[i].tone);
        const int width = labelTextWidth(l.texts[i]);
        int textPixels = 0, left = kWindowWidth, right = -1, stray = 0;
        for (int y = l.origins[i].y; y < l.origins[i].y + kStatusLineHeight; ++y) {
            for (int x = l.box.x; x < l.box.x + l.box.width; ++x) {
                const uint8_t* c = p.at(x, y);
                if (isBacking(c)) continue;
                // Text pixels are the line's colour (the red channel is full in every tone).
                if (c[0] == 255 && std::abs(c[1] - int(tone.y * 255)) <= 1) {
                    ++textPixels;
                    left = std::min(left, x);
                    right = std::max(right, x);
                } else {
                    ++stray;
                }
            }
        }
        EXPECT_EQ(stray, 0);
        EXPECT_GT(textPixels, 8 * int(l.texts[i].size()));
        EXPECT_GE(left, l.origins[i].x);
        EXPECT_LE(left, l.origins[i].x + 2);
        EXPECT_LT(right, l.origins[i].x + width);
        EXPECT_GE(right, l.origins[i].x + width - 4);
    }
    // The backing covers its box; outside it the window stays white.
    EXPECT_TRUE(isBacking(p.at(l.box.x, l.box.y)));
    EXPECT_TRUE(isBacking(p.at(l.box.x + l.box.width - 1, l.box.y + l.box.height - 1)));
    const uint8_t* outside = p.at(l.box.x + l.box.width, l.box.y - 1);
    EXPECT_EQ(outside[0] + outside[1] + outside[2], 765);

    statusBoard = StatusBoard{};
    currentScene = nullptr;
    destroyScene(scene);
}
