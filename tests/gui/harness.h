// Real-window test harness: runs the real workbench in an Xvfb of its own, drives it with
// xdotool and reads its window back as pixels.
//
// Usage (inside a gtest test; every call is safe to make after a failed ASSERT, and the
// destructor always stops the program and the X server):
//
//   Workbench bench;                                   // nothing started yet
//   ASSERT_TRUE(bench.start()) << bench.output();      // Xvfb + tolvanne in data/, window found
//   ASSERT_TRUE(bench.waitForOutput("BSP tree is built in", 60)) << bench.output();
//   ASSERT_TRUE(bench.waitFrames(3));                  // the frame tick has drawn 3 more frames
//   Image before = bench.grab();                       // the window's pixels, RGB
//   bench.drag(320, 320, 420, 320);                    // left drag, window coordinates
//   Image after = bench.waitForSettle();               // until 3 frames in a row are equal
//   EXPECT_GT(Image::differingPixels(before, after, 16), 1000);
//   bench.key("h");                                    // keysym names as xdotool takes them
//   bench.save(after, "after-drag");                   // PNG kept when the test fails
//
// Options: another working directory, binary or arguments (Workbench::Options). Coordinates
// are window pixels, origin top-left, y down (GLUT's mouse coordinates). Frames are counted
// with the X DAMAGE extension (each buffer swap damages the window).
//
// Input never races the frame tick. The workbench publishes the number of ticks it has run on
// its window (property _TOLVANNE_TICKS), set at the end of each tick once its frame is on
// screen. Every input call waits until the program's main thread is idle between two ticks
// (blocked in its event wait: the last tick has ended and every earlier event was handled),
// stops it there (SIGSTOP), sends its events and lets it go on: the events of one call are all
// handled before the next tick, whatever the machine's load, and that tick is the first to see
// them. The call then waits until ticksPerEvent more ticks have ended, frames drawn or not (no
// frame is drawn while a rendered image is shown). After a render, waitForRender() waits for
// its console line and for the rendering tick to end, its image on screen.
// Artefacts (program output, Xvfb log, saved PNGs) live in a temporary directory that is
// removed after a passing test and kept (and named on stderr) after a failing one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    int brightness() const { return r + g + b; }  // 0 .. 765
    bool isBlack(int tolerance = 0) const { return r <= tolerance && g <= tolerance && b <= tolerance; }
};

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;                          // row-major, row 0 at the top

    bool empty() const { return pixels.empty(); }
    Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    int count(const std::function<bool(Rgb)>& match) const;
    int count(PixelRect area, const std::function<bool(Rgb)>& match) const;  // clipped to the image
    double meanBrightness(PixelRect area) const;      // mean of r+g+b over the (clipped) area
    bool savePng(const std::string& path) const;

    // Pixels whose channels differ by more than tolerance in any channel; different sizes
    // count every pixel of the larger image.
    static int differingPixels(const Image& a, const Image& b, int tolerance = 0);
    static int differingPixels(const Image& a, const Image& b, PixelRect area, int tolerance = 0);
};

struct WindowGeometry {
    int x = 0, y = 0;                                 // top-left on the screen
    int width = 0, height = 0;
};

class Workbench {
public:
    struct Options {
        std::string binary;                           // default: the built tolvanne
        std::string workingDirectory;                 // default: data/ (the shipped meshes)
        std::vector<std::string> arguments;
        std::vector<std::string> environment;         // NAME=value added for the program only
        std::string windowTitle = "Ray Tracer | Tolvanne";
        double windowTimeout = 120;                   // seconds until the window must be mapped
    };

    Workbench();
    ~Workbench();
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    // Starts the X server (if not yet running) and the program, then waits for its window.
    bool start();
    bool start(const Options& options);
    bool startDisplay();                              // only the X server
    void stop();                                      // program, then X server; idempotent

    // --- the program
    pid_t pid() const { return programPid_; }
    bool running();                                   // still alive (reaps it if it ended)
    bool waitForExit(double timeoutSeconds);          // true once it has ended
    int exitStatus() const { return exitStatus_; }    // wait() status once ended, else -1
    std::string output() const;                       // stdout and stderr so far
    std::vector<std::string> outputLines() const;     // complete lines only
    // Waits until the output holds `occurrences` complete lines containing text.
    bool waitForOutput(const std::string& text, double timeoutSeconds, int occurrences = 1);
    // True once the program's main thread waits idle between ticks (read from /proc).
    bool waitIdle(double timeoutSeconds = 600);
    // Stops the program while it waits idle (freeze) or wherever it is (freezeAnywhere, e.g. to
    // look at a render half done); thaw lets it go on. Input calls freeze and thaw by themselves.
    bool freeze(double timeoutSeconds = 600);
    bool freezeAnywhere();
    void thaw();
    long ticks();                                     // the ticks the program has ended, -1 unknown
    bool waitTicks(int count, double timeoutSeconds = 30);  // until `count` more ticks have ended
    // Waits for the `occurrences`-th render line ("Scene is rendered in") and for the tick that
    // rendered to end, then returns the window as it shows the image.
    Image waitForRender(int occurrences = 1, double timeoutSeconds = 600);

    // --- the window
    const std::string& display() const { return display_; }
    unsigned long window() const { return window_; }
    bool findWindow(double timeoutSeconds);           // by title; start() already does it
    WindowGeometry geometry();
    bool windowMapped();
    bool resizeWindow(int width, int height);
    bool closeWindow();                               // WM_DELETE_WINDOW, as a window manager sends it

    // --- pixels
    Image grab();                                     // whole window, RGB
    // Waits until at least `frames` more buffer swaps reached the window; false on timeout.
    bool waitFrames(int frames = 2, double timeoutSeconds = 10);
    // Grabs until more than minPixels pixels differ from reference (by > tolerance); returns
    // the last grab (compare again to know whether it changed).
    Image waitForChange(const Image& reference, double timeoutSeconds = 10, int minPixels = 1,
                        int tolerance = 0);
    // Grabs after every tick until the picture stayed the same over `quietFrames` ticks;
    // returns the settled grab.
    Image waitForSettle(int quietFrames = 3, double timeoutSeconds = 30);

    // --- input (window coordinates); each waits until the frame tick has seen the event (see
    // the top of this file), or, with waitForTicks false, only until the events were sent
    bool moveMouse(int x, int y);
    bool press(int button = 1, bool waitForTicks = true);  // 1 left, 2 middle, 3 right
    bool release(int button = 1, bool waitForTicks = true);
    bool click(int x, int y, int button = 1);         // move, press, release, each in its own tick
    bool drag(int fromX, int fromY, int toX, int toY, int button = 1, int steps = 8);
    // e.g. "h", "H", "Escape"; waitForTicks false returns as soon as the key is sent, for a
    // test that watches the frames right after it.
    bool key(const std::string& keysym, bool waitForTicks = true);
    // One xdotool command line as it is, its events all handled within one tick (the program
    // is stopped while they are sent): e.g. {"mousedown", "1", "key", "c", "mouseup", "1"}. A
    // "mousemove" in it takes screen coordinates (geometry() gives the window's top-left).
    // Keys go to the window.
    bool sendChain(const std::vector<std::string>& arguments, bool waitForTicks = true);
    int ticksPerEvent = 2;                            // ticks to wait after each input event
    std::string screenSize = "1280x1024x24";          // the X server's screen (set before start)
    double inputTimeout = 120;                        // at most this long for those ticks (a render's included)

    // --- artefacts
    std::string artefactDirectory() const { return tempDir_; }
    std::string save(const Image& image, const std::string& name);  // PNG in the artefact dir

private:
    bool runXdotool(const std::vector<std::string>& arguments);
    // Freezes the program idle, sends the xdotool command line, thaws it and (when asked) waits
    // for ticksPerEvent ticks.
    bool deliver(const std::vector<std::string>& arguments, bool waitForTicks);
    bool waitTicksAfter(long base, int count, double timeoutSeconds);
    bool openDamage();
    void drainDamage();

    std::string tempDir_;
    std::string display_;
    pid_t xvfbPid_ = -1;
    pid_t programPid_ = -1;
    int exitStatus_ = -1;
    std::string outputPath_;
    void* dpy_ = nullptr;                             // Display*
    unsigned long window_ = 0;
    unsigned long damage_ = 0;
    int damageEventBase_ = -1;
    bool frozen_ = false;
    long ticksAtFreeze_ = 0;                          // the tick count when the program last froze
    std::string windowTitle_ = "Ray Tracer | Tolvanne";
    WindowGeometry geometry_;
    bool haveGeometry_ = false;
};
