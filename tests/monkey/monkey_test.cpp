// A seeded monkey: random real X events against the workbench built with AddressSanitizer and
// UndefinedBehaviorSanitizer (leak checks on at exit), in an Xvfb of its own.
//
// The events: clicks on the panels' widgets (found with the same layout functions the panels
// draw with, at the window's current size) and anywhere else, drags with each button, keys,
// wheel notches, renders left with a right click, and resizes from 1 x 1 to 1900 x 1150. The
// test fails on a sanitizer report, a process that dies, or a window that stops answering.
//
//   TOLVANNE_MONKEY_SEED=N     replays a run (every run prints its seed)
//   TOLVANNE_MONKEY_EVENTS=N   events in the run (default 300; scripts/monkey.sh runs longer)
//   TOLVANNE_MONKEY_BINARY=P   another build of the workbench (scripts/monkey.sh measures the
//                              release build's memory with it)
//   TOLVANNE_MONKEY_KEEP_SCENE=1  the scene and its tree stay as they are (no adding, deleting,
//                              other tree kinds or depths), so that only leaks would grow
//
// Every 100 events the run prints the program's resident memory (VmRSS), so that a long run
// shows whether memory stays flat.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "ui/layout.h"

namespace {

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

unsigned long environmentNumber(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return end && *end == '\0' ? value : fallback;
}

// The lines of the program's output that a sanitizer wrote, with the reason (none: clean).
std::vector<std::string> sanitizerReports(const std::string& output) {
    static const char* const kMarks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                                         "SUMMARY: AddressSanitizer", "SUMMARY: UndefinedBehaviorSanitizer"};
    std::vector<std::string> found;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        for (const char* mark : kMarks) {
            if (line.find(mark) != std::string::npos) {
                found.push_back(line);
                break;
            }
        }
        start = end + 1;
    }
    return found;
}

class Monkey {
public:
    Monkey(Workbench& bench, unsigned long seed, bool keepScene)
        : bench_(bench), random_(seed), keepScene_(keepScene) {}

    // One random event; returns a short description for the log of the last events.
    std::string step() {
        const WindowGeometry g = bench_.geometry();
        width_ = std::max(1, g.width);
        height_ = std::max(1, g.height);
        const int roll = pick(100);
        if (roll < 34) return clickWidget();
        if (roll < 40) return clickTreePanel();
        if (roll < 55) return clickAnywhere();
        if (roll < 74) return dragAnywhere();
        if (roll < 84) return pressKey();
        if (roll < 88) return wheel();
        if (roll < 95) return resize();
        return renderAndLeave();
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    int pickX() { return pick(width_ + 40) - 20; }   // a little outside the window too
    int pickY() { return pick(height_ + 40) - 20; }

    std::string clickWidget() {
        const MainPanelLayout l = mainPanelLayout(width_, height_);
        struct Target {
            PanelPoint at;
            int width, height;
            const char* name;
        };
        // Render is left to renderAndLeave, which returns to the preview afterwards.
        const Target targets[] = {
            {l.bunny, 80, kButtonHeight, "Bunny"},     {l.dragon, 80, kButtonHeight, "Dragon"},
            {l.plane, 80, kButtonHeight, "Plane"},     {l.light, 80, kButtonHeight, "Light"},
            {l.depthDown, kArrowSize, kArrowSize, "depth down"},
            {l.depthUp, kArrowSize, kArrowSize, "depth up"},
            {l.thresholdDown, kArrowSize, kArrowSize, "threshold down"},
            {l.thresholdUp, kArrowSize, kArrowSize, "threshold up"},
            {l.treeButtons[0], 32, kButtonHeight, "Oc"},  {l.treeButtons[1], 32, kButtonHeight, "BSP"},
            {l.treeButtons[2], 32, kButtonHeight, "kD"},  {l.pseudoColor, 100, kButtonHeight, "P. Color"},
            {l.treeButtons[3], 32, kButtonHeight, "BVH"},
        };
        // The dragon is large: adding it often makes every later build slow under the sanitizers.
        int index = pick(int(sizeof(targets) / sizeof(targets[0])));
        if (index == 1 && pick(4) != 0) index = 0;
        // Keeping the scene: of the main panel only "P. Color" (adds, arrows and tree buttons
        // change what the scene holds).
        if (keepScene_) index = 11;
        const Target& t = targets[index];
        const int x = t.at.x + pick(std::max(1, t.width)), y = t.at.y + pick(std::max(1, t.height));
        bench_.click(x, y, 1);
        return std::string("click ") + t.name;
    }

    std::string clickTreePanel() {
        const TreePanelLayout l = treePanelLayout(width_);
        const PanelPoint buttons[] = {l.start, l.stop, l.show, l.reset};
        const PanelPoint at = buttons[pick(4)];
        bench_.click(at.x + pick(48), at.y + pick(kButtonHeight), 1);
        return "click tree panel";
    }

    std::string clickAnywhere() {
        const int x = pickX(), y = pickY(), button = 1 + pick(3);
        bench_.click(x, y, button);
        return "click " + std::to_string(button) + " at " + std::to_string(x) + "," + std::to_string(y);
    }

    // Half the drags start near the middle of the window, where the meshes and their gizmo lie.
    std::string dragAnywhere() {
        int x = pickX(), y = pickY();
        if (pick(2) == 0) {
            x = width_ / 2 + pick(121) - 60;
            y = height_ / 2 + pick(121) - 60;
        }
        const int toX = x + pick(401) - 200, toY = y + pick(401) - 200, button = 1 + pick(3);
        bench_.drag(x, y, toX, toY, button, 2 + pick(6));
        return "drag " + std::to_string(button);
    }

    std::string pressKey() {
        static const char* const kKeys[] = {"c", "d", "f", "h", "C", "D", "F", "H", "a", "z",
                                            "space", "Return", "Escape", "Delete", "BackSpace", "Up"};
        const char* key = kKeys[pick(int(sizeof(kKeys) / sizeof(kKeys[0])))];
        if (keepScene_ && (*key == 'd' || *key == 'D')) key = "h";  // no deleting either
        bench_.key(key);
        return std::string("key ") + key;
    }

    std::string wheel() {
        const int button = 4 + pick(2);
        bench_.click(pickX(), pickY(), button);
        return "wheel " + std::to_string(button);
    }

    std::string resize() {
        int w, h;
        switch (pick(4)) {
        case 0: w = 1, h = 1; break;
        case 1: w = 1 + pick(40), h = 1 + pick(40); break;
        case 2: w = 1900, h = 1150; break;
        default: w = 200 + pick(1101), h = 200 + pick(801); break;
        }
        // Renders of the largest windows are slow under the sanitizers: most resizes stay moderate.
        bench_.resizeWindow(w, h);
        bench_.waitTicks(2, 300);
        return "resize " + std::to_string(w) + "x" + std::to_string(h);
    }

    // A render where the "Render" button lies inside the window and the image is small enough to
    // be quick under the sanitizers; then a right click returns to the preview.
    std::string renderAndLeave() {
        const MainPanelLayout l = mainPanelLayout(width_, height_);
        const bool buttonInside = l.render.x >= 0 && l.render.y >= 0 && l.render.x + 100 <= width_ &&
                                  l.render.y + kButtonHeight <= height_;
        if (!buttonInside || long(width_) * height_ > 700L * 700L) return clickWidget();
        const std::string done = "Scene is rendered in";
        int before = 0;
        for (const std::string& line : bench_.outputLines()) before += line.find(done) != std::string::npos;
        bench_.click(0, 0, 3);  // from a rendered image, where the panel takes no click, first
        bench_.click(l.render.x + 10 + pick(80), l.render.y + 2 + pick(kButtonHeight - 4), 1);
        const bool rendered = bench_.waitForOutput(done, 120, before + 1);
        bench_.click(pickX(), pickY(), 3);
        return rendered ? "render" : "render (no image)";
    }

    Workbench& bench_;
    std::mt19937 random_;
    bool keepScene_;
    int width_ = 1, height_ = 1;
};

TEST(Monkey, RandomEventsLeaveNoSanitizerReportAndAWindowThatAnswers) {
    const unsigned long seed = environmentNumber("TOLVANNE_MONKEY_SEED", std::random_device{}());
    const unsigned long events = environmentNumber("TOLVANNE_MONKEY_EVENTS", 300);
    std::printf("monkey seed %lu, %lu events (replay: TOLVANNE_MONKEY_SEED=%lu)\n", seed, events, seed);
    std::fflush(stdout);

    // Leaks inside the GL driver and the X libraries under it are the driver's own, suppressed by
    // library name. The driver is unloaded when the display closes, before the leak check runs,
    // which could then name none of its frames: preloaded, it stays until the process ends.
    Workbench::Options options;
    options.environment = {
        "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:verify_asan_link_order=0",
        "LSAN_OPTIONS=suppressions=" TOLVANNE_MONKEY_SUPPRESSIONS ":print_suppressions=1",
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1",
        "LD_PRELOAD=" TOLVANNE_GL_DRIVER,
    };

    Workbench bench;
    bench.screenSize = "1920x1200x24";
    bench.ticksPerEvent = 1;
    bench.inputTimeout = 2;
    const char* binary = std::getenv("TOLVANNE_MONKEY_BINARY");
    options.binary = binary && *binary ? binary : TOLVANNE_SANITIZED_BINARY;
    options.windowTimeout = 300;
    ASSERT_TRUE(bench.start(options)) << bench.output();
    ASSERT_TRUE(bench.waitForOutput("is built in", 300)) << bench.output();

    Monkey monkey(bench, seed, environmentNumber("TOLVANNE_MONKEY_KEEP_SCENE", 0) != 0);
    std::vector<std::string> recent;
    const long startKb = residentKilobytes(bench.pid());
    long peakKb = startKb;
    for (unsigned long i = 1; i <= events; ++i) {
        recent.push_back(monkey.step());
        if (recent.size() > 12) recent.erase(recent.begin());
        ASSERT_TRUE(bench.running()) << "the program ended after event " << i << " (seed " << seed
                                     << "), last events: " << ::testing::PrintToString(recent) << "\n"
                                     << bench.output();
        peakKb = std::max(peakKb, residentKilobytes(bench.pid()));
        if (i % 25 == 0) {
            // Answering: back from any rendered image, the frame tick draws again.
            bench.click(0, 0, 3);
            ASSERT_TRUE(bench.waitFrames(2, 300)) << "no frame for 300 s after event " << i << " (seed " << seed
                                                  << "), last events: " << ::testing::PrintToString(recent);
        }
        if (i % 100 == 0) {
            std::printf("  event %lu: resident %ld kB (start %ld kB, peak %ld kB)\n", i,
                        residentKilobytes(bench.pid()), startKb, peakKb);
            std::fflush(stdout);
        }
    }

    // Closed as a window manager closes it: the program exits, and the leak check runs.
    ASSERT_TRUE(bench.closeWindow());
    ASSERT_TRUE(bench.waitForExit(300)) << "the program did not exit after its window was closed";
    const std::vector<std::string> reports = sanitizerReports(bench.output());
    EXPECT_TRUE(reports.empty()) << "seed " << seed << ": " << ::testing::PrintToString(reports) << "\n"
                                 << bench.output();
    EXPECT_TRUE(WIFEXITED(bench.exitStatus()) && WEXITSTATUS(bench.exitStatus()) == 0)
        << "exit status " << bench.exitStatus() << " (seed " << seed << ")";
    std::printf("monkey seed %lu: %lu events, resident %ld kB at start, peak %ld kB\n", seed, events, startKb,
                peakKb);
}

}  // namespace
