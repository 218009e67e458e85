// The window's render loop in a real GL context: the 8-bit colours the buffer keeps, the pixels
// render() paints into both buffers, and the progress lines it flushes on the way.
#include <GL/gl.h>
#include <GL/glu.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "accel/sp_tree.h"
#include "app/scene.h"
#include "core/console.h"
#include "core/window_size.h"
#include "gl_context.h"
#include "render/render_window.h"
#include "render/renderer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"

namespace {

// ---- watching the flushes of a render
//
// render() flushes after each progress line. This binary's own glFlush is the one the render
// loop calls (a definition in the program comes before the GL library's); while a render is
// watched it reads the front buffer at every flush, then passes the call on to the library.

struct FlushWatch {
    bool active = false;
    int width = 0, height = 0;          // image area, at the bottom-left of the window
    std::vector<int> whiteRows;         // per flush: the one completely white row, or -1
    // Per flush: the first row from which every row down to the bottom still shows `untraced`,
    // or -1.
    std::vector<int> firstUntouchedRow;
    std::vector<uint8_t> untraced;      // what the rows show before they are traced, rows from the top
};
FlushWatch flushWatch;

// Rows of the front buffer in image order (row 0 at the top of the image area).
std::vector<uint8_t> readImage(GLenum buffer, int width, int height) {
    std::vector<uint8_t> bottomUp(size_t(width) * height * 3);
    glReadBuffer(buffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<uint8_t> topDown(bottomUp.size());
    for (int row = 0; row < height; ++row) {
        std::copy_n(&bottomUp[size_t(height - 1 - row) * width * 3], size_t(width) * 3,
                    &topDown[size_t(row) * width * 3]);
    }
    return topDown;
}

void recordFlush() {
    const int w = flushWatch.width, h = flushWatch.height;
    std::vector<uint8_t> image = readImage(GL_FRONT, w, h);
    auto rowIs = [&](int row, const uint8_t* rgb) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &image[(size_t(row) * w + x) * 3];
            if (p[0] != rgb[0] || p[1] != rgb[1] || p[2] != rgb[2]) return false;
        }
        return true;
    };
    const uint8_t white[3] = {255, 255, 255};
    int whiteRow = -1;
    for (int row = 0; row < h; ++row) {
        if (!rowIs(row, white)) continue;
        EXPECT_EQ(whiteRow, -1) << "two white rows at one flush";
        whiteRow = row;
    }
    auto rowUntouched = [&](int row) {
        const size_t begin = size_t(row) * w * 3;
        return std::equal(&image[begin], &image[begin] + size_t(w) * 3, &flushWatch.untraced[begin]);
    };
    int untouched = h;
    while (untouched > 0 && rowUntouched(untouched - 1)) --untouched;
    if (untouched == h) untouched = -1;
    flushWatch.whiteRows.push_back(whiteRow);
    flushWatch.firstUntouchedRow.push_back(untouched);
}

}  // namespace

extern "C" void glFlush() {
    using Flush = void (*)();
    static Flush libraryFlush = reinterpret_cast<Flush>(dlsym(RTLD_NEXT, "glFlush"));
    libraryFlush();
    if (flushWatch.active) recordFlush();
}

namespace {

// Renders into an image area of width x height at the window's bottom-left corner, as the
// workbench's window of that size would be painted.
class RenderLoop : public ::testing::Test {
protected:
    void SetUp() override {
        gltest::ensureWindow();
        savedWidth_ = windowWidth;
        savedHeight_ = windowHeight;
        setConsole(&console_);
    }
    void TearDown() override {
        setConsole(nullptr);
        flushWatch = FlushWatch();
        if (scene_) destroyScene(scene_);
        windowWidth = savedWidth_;
        windowHeight = savedHeight_;
        glViewport(0, 0, gltest::kWindowWidth, gltest::kWindowHeight);
        glDrawBuffer(GL_BACK);
    }

    // The default scene with its camera placed by one tick without input.
    Scene& defaultScene(int width, int height) {
        windowWidth = width;
        windowHeight = height;
        glViewport(0, 0, width, height);
        scene_ = createScene(TOLVANNE_DATA_DIR);
        scene_->camera->update();
        return *scene_;
    }

    // Both buffers filled with one colour that no traced pixel of the default scene has.
    void clearBothBuffers(float r, float g, float b) {
        glDrawBuffer(GL_FRONT_AND_BACK);
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawBuffer(GL_BACK);
    }

    // The image the library computes for this scene, as 8-bit RGB rows from the top; its average
    // tests per pixel go to libraryTestsPerPixel.
    std::vector<uint8_t> libraryImage(Scene& scene, bool falseColour, int width, int height) {
        Renderer renderer(&scene, width, height);
        renderer.pseudoColor = falseColour;
        setupImagePlane(renderer);
        buildLightSamples(renderer);
        std::vector<uint8_t> image(size_t(width) * height * 3);
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                toRgb8(pixelColor(renderer, renderer.context, row, column),
                       &image[(size_t(row) * width + column) * 3]);
            }
        }
        libraryTestsPerPixel = renderer.context.testsPerPixel;
        return image;
    }

    static int differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        int count = 0;
        for (size_t i = 0; i + 2 < a.size(); i += 3) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++count;
        }
        return count;
    }

    std::ostringstream console_;
    Scene* scene_ = nullptr;
    int savedWidth_ = 0, savedHeight_ = 0;
    float libraryTestsPerPixel = 0;   // of the last libraryImage
};

}  // namespace

TEST_F(RenderLoop, ToRgb8StoresColoursAsTheColourBufferDoes) {
    // Every level's exact value and the values around each rounding boundary, plus random
    // colours in and beyond [0, 1], drawn as render() draws pixels, then read back.
    const int width = 500, height = 400;
    windowWidth = width;
    windowHeight = height;
    glViewport(0, 0, width, height);
    std::vector<float> values;
    for (int level = 0; level <= 255; ++level) {
        float exact = level / 255.0f;
        float boundary = (level + 0.5f) / 255.0f;
        for (float v : {exact, boundary, std::nextafter(boundary, 0.0f), std::nextafter(boundary, 2.0f),
                        boundary - 1e-5f, boundary + 1e-5f}) {
            values.push_back(v);
        }
    }
    std::mt19937 random(20240611);
    std::uniform_real_distribution<float> anywhere(-0.5f, 1.5f), inside(0.0f, 1.0f);
    while (values.size() < size_t(width) * height * 3) {
        values.push_back(values.size() % 2 ? inside(random) : anywhere(random));
    }
    // Shuffle the boundary values across the channels too.
    std::shuffle(values.begin() + 3 * 256 * 6, values.end(), random);

    beginScreenDrawing();
    std::vector<uint8_t> expected(size_t(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        glBegin(GL_POINTS);
        for (int column = 0; column < width; ++column) {
            size_t i = (size_t(row) * width + column) * 3;
            Vec3 color(values[i], values[i + 1], values[i + 2]);
            glColor3f(color.x, color.y, color.z);
            glVertex2i(column, row + 1);
            toRgb8(color, &expected[i]);
        }
        glEnd();
    }
    glFinish();
    glDrawBuffer(GL_BACK);

    for (GLenum buffer : {GL_FRONT, GL_BACK}) {
        SCOPED_TRACE(buffer == GL_FRONT ? "front buffer" : "back buffer");
        std::vector<uint8_t> actual = readImage(buffer, width, height);
        int mismatches = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            if (actual[i] == expected[i]) continue;
            if (++mismatches <= 5) {
                ADD_FAILURE() << "value " << values[i] << " (pixel " << i / 3 << ") stored as "
                              << int(actual[i]) << ", toRgb8 gives " << int(expected[i]);
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(RenderLoop, PaintsTheLibrarysPixelsIntoBothBuffers) {
    struct Row {
        const char* name;
        bool falseColour;
        int width, height;
    };
    const Row rows[] = {{"shaded, square", false, 160, 160},
                        {"false colour, wide", true, 200, 120},
                        {"shaded, tall", false, 90, 150}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene& scene = defaultScene(row.width, row.height);
        scene.renderer->pseudoColor = row.falseColour;
        std::vector<uint8_t> expected = libraryImage(scene, row.falseColour, row.width, row.height);
        float expectedTestsPerPixel = libraryTestsPerPixel;

        clearBothBuffers(0, 0.5f, 0);
        console_.str("");
        render(*scene.renderer);
        glFinish();

        EXPECT_TRUE(scene.showingRender);
        EXPECT_EQ(scene.renderer->width, row.width);
        EXPECT_EQ(scene.renderer->height, row.height);
        GLint drawBuffer = 0;
        glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
        EXPECT_EQ(drawBuffer, GL_BACK);
        EXPECT_EQ(differingPixels(readImage(GL_FRONT, row.width, row.height), expected), 0);
        EXPECT_EQ(differingPixels(readImage(GL_BACK, row.width, row.height), expected), 0);

        // The console: the time, then in false colour the average tests per pixel.
        std::string out = console_.str();
        std::smatch match;
        ASSERT_TRUE(std::regex_match(
            out, match,
            std::regex("Scene is rendered in ([0-9.e+-]+) seconds\n"
                       "(Intersection test count per pixel: ([0-9.e+-]+)\n)?")))
            << out;
        EXPECT_EQ(match[2].matched, row.falseColour) << out;
        if (row.falseColour) {
            const float testsPerPixel = scene.renderer->context.testsPerPixel;
            EXPECT_GT(testsPerPixel, 1.0f);
            EXPECT_FLOAT_EQ(testsPerPixel, expectedTestsPerPixel);
            std::ostringstream printed;
            printed << testsPerPixel;
            EXPECT_EQ(match[3].str(), printed.str());
        }

        // A second render of the unchanged scene paints the same image.
        clearBothBuffers(0, 0.5f, 0);
        render(*scene.renderer);
        glFinish();
        EXPECT_EQ(differingPixels(readImage(GL_FRONT, row.width, row.height), expected), 0);

        destroyScene(scene_);
        scene_ = nullptr;
    }
}

TEST_F(RenderLoop, ProgressLineFollowsEveryThirtyNinthRow) {
    // A 640 x 640 window: lines after rows 0, 39, ..., 624, each flushed across the row below
    // the finished one while the rows further down still show what was there before.
    const int size = 640;
    Scene& scene = defaultScene(size, size);
    clearBothBuffers(0, 0.5f, 0);
    flushWatch = FlushWatch();
    flushWatch.width = size;
    flushWatch.height = size;
    flushWatch.untraced.assign(size_t(size) * size * 3, 0);
    for (size_t i = 1; i < flushWatch.untraced.size(); i += 3) flushWatch.untraced[i] = 128;
    flushWatch.active = true;
    render(*scene.renderer);
    flushWatch.active = false;

    std::vector<int> expectedWhite, expectedUntouched;
    for (int finished = 0; finished < size; finished += 39) {
        expectedWhite.push_back(finished + 1);
        expectedUntouched.push_back(finished + 2);
    }
    ASSERT_EQ(expectedWhite.size(), 17u);
    // The last flush, after the final row, shows the whole image and no line.
    expectedWhite.push_back(-1);
    expectedUntouched.push_back(-1);
    EXPECT_EQ(flushWatch.whiteRows, expectedWhite);
    EXPECT_EQ(flushWatch.firstUntouchedRow, expectedUntouched);
}

TEST_F(RenderLoop, RowsNotYetTracedShowTheFrameInTheBackBuffer) {
    // The back buffer holds the frame that the tick which ran the render has drawn; the front
    // buffer holds something else, as where the front buffer is a copy kept apart from the
    // window (a black start, the last render). At every flush the rows not yet traced show the
    // back buffer's frame, pixel for pixel: a picture with a different colour in every pixel, so
    // that a copy shifted by one row or column shows too.
    const int width = 200, height = 160;
    Scene& scene = defaultScene(width, height);
    std::vector<uint8_t> frame(size_t(width) * height * 3);
    beginScreenDrawing();
    glDrawBuffer(GL_BACK);
    for (int row = 0; row < height; ++row) {
        glBegin(GL_POINTS);
        for (int column = 0; column < width; ++column) {
            uint8_t* rgb = &frame[(size_t(row) * width + column) * 3];
            rgb[0] = uint8_t(column);
            rgb[1] = uint8_t(row);
            rgb[2] = 60;
            glColor3ub(rgb[0], rgb[1], rgb[2]);
            glVertex2i(column, row + 1);
        }
        glEnd();
    }
    glDrawBuffer(GL_FRONT);
    glClearColor(0.8f, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawBuffer(GL_BACK);
    glFinish();
    ASSERT_EQ(differingPixels(readImage(GL_BACK, width, height), frame), 0) << "the frame is drawn as planned";

    flushWatch = FlushWatch();
    flushWatch.width = width;
    flushWatch.height = height;
    flushWatch.untraced = frame;
    flushWatch.active = true;
    render(*scene.renderer);
    flushWatch.active = false;

    std::vector<int> expectedWhite, expectedUntouched;
    for (int finished = 0; finished < height; finished += 39) {
        expectedWhite.push_back(finished + 1);
        expectedUntouched.push_back(finished + 2);
    }
    expectedWhite.push_back(-1);
    expectedUntouched.push_back(-1);
    EXPECT_EQ(flushWatch.whiteRows, expectedWhite);
    EXPECT_EQ(flushWatch.firstUntouchedRow, expectedUntouched);

    // The finished image is the library's in both buffers.
    std::vector<uint8_t> expected = libraryImage(scene, false, width, height);
    EXPECT_EQ(differingPixels(readImage(GL_FRONT, width, height), expected), 0);
    EXPECT_EQ(differingPixels(readImage(GL_BACK, width, height), expected), 0);
}
