/*
 * Runs the workbench program on a private Xvfb server and lets a test click, type, grab pixels and
 * read printed output as a user would. start() brings up the server, spawns the program with its
 * output sent to a file, finds its window by title and attaches a DAMAGE object. Input follows one
 * path: stop the process with SIGSTOP while it waits for events, let xdotool queue events at the
 * server, resume it, then wait until a tick counter published on the window has advanced. Frames
 * are counted from damage events and images are read back with XGetImage. Waits are polls with a
 * timeout, and those on the program also end when it has exited; stop() takes everything down in
 * reverse order.
 */
#include "harness.h"

// gtest before Xlib: Xlib defines macros (None, Bool, Status) that clash with gtest names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

extern char** environ;

#ifndef TOLVANNE_BINARY
// Without a path from the build, the bare name has no slash, so findInPath looks it up in PATH.
#define TOLVANNE_BINARY "tolvanne"
#endif
#ifndef TOLVANNE_DATA_DIR
// The program is started in this directory unless the options name another, so the fallback is the
// test's own current directory.
#define TOLVANNE_DATA_DIR "."
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so timeouts measured with it stay
// true.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Display* asDisplay(void* p) { return static_cast<Display*>(p); }

// X errors (a window that vanished under a grab, say) are reported by the calls' results;
// the default handler would end the whole test binary.
int lastXError = 0;
// Xlib calls this when it reads an error from the connection, which can be long after the request
// was issued. Callers therefore zero lastXError, issue the request and call XSync before they read
// it. Xlib ignores the return value.
int recordXError(Display*, XErrorEvent* event) {
    lastXError = event->error_code;
    return 0;
}

// execve does not search PATH, so the lookup is done here, before the fork, where allocating
// strings is still allowed. A name with a slash is taken as it is, and an empty PATH entry means
// the current directory. A name that is not found comes back unchanged, so that execve fails and
// the child exits with 127.
std::string findInPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

// The environment of this process with DISPLAY replaced.
std::vector<std::string> environmentWithDisplay(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // The eight characters include the equals sign, so a variable whose name merely starts
        // with DISPLAY is kept.
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    }
    // An empty display leaves the variable out altogether, which is how the X server itself is
    // started.
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
}

// The pointers refer into the caller's strings, which must stay alive and unchanged until execve
// has used them. The closing null is the end mark execve expects.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Starts a child that dies with this process (PR_SET_PDEATHSIG), so that no workbench or X
// server outlives a crashed test binary. Output goes to outputPath (or /dev/null).
// Starts argv with stdin from /dev/null and stdout and stderr into outputPath; with fd3Path,
// its descriptor 3 writes that file.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& workingDirectory,
            const std::string& outputPath, const std::string& fd3Path = "") {
    // All allocation happens from here to the fork; the child then only uses the finished
    // pointers.
    argv[0] = findInPath(argv[0]);
    std::vector<char*> cArgv = cStrings(argv);
    std::vector<char*> cEnv = cStrings(env);
    const char* out = outputPath.empty() ? "/dev/null" : outputPath.c_str();
    const char* dir = workingDirectory.empty() ? nullptr : workingDirectory.c_str();
    const char* fd3 = fd3Path.empty() ? nullptr : fd3Path.c_str();
    // Taken before the fork so the child can tell whether its parent is still the same process.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    // Child: only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal would never come. The child
    // has then been given another parent, sees a different id and leaves at once.
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);  // keep terminal signals of the test run to the test binary
    int nullIn = open("/dev/null", O_RDONLY);
    int outFd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (nullIn < 0 || outFd < 0) _exit(127);
    // The output descriptor is copied to both 1 and 2, so the two streams share one file and one
    // position and their text appears in the order it was written.
    dup2(nullIn, 0);
    dup2(outFd, 1);
    dup2(outFd, 2);
    // nullIn may itself hold descriptor 3. It has already been copied to 0, so dup2 can replace it
    // here without losing stdin.
    if (fd3) {
        int fd = open(fd3, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 3) < 0) _exit(127);
    }
    // Changed after the opens, so relative output paths are resolved in the caller's directory.
    // Exit code 126 marks a directory that could not be entered, 127 the other failures before the
    // program runs.
    if (dir && chdir(dir) != 0) _exit(126);
    execve(cArgv[0], cArgv.data(), cEnv.data());
    _exit(127);
}

// Ends a child: SIGTERM, then SIGKILL after graceSeconds; always reaps it.
int terminate(pid_t pid, double graceSeconds) {
    // The result is the raw wait status, to be read with WIFEXITED and its relatives; -1 means
    // there was no child to end.
    int status = -1;
    if (pid <= 0) return status;
    // A child that has already ended is reaped here and gets no signal.
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    kill(pid, SIGTERM);
    // A stopped process does not act on SIGTERM until it is continued, so without this a frozen
    // program would sit out the whole grace period.
    kill(pid, SIGCONT);  // a program stopped by a freeze
    auto start = Clock::now();
    while (secondsSince(start) < graceSeconds) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught or blocked, so this wait may block without a timeout.
    waitpid(pid, &status, 0);
    return status;
}

// libXdamage, loaded at run time so that the test build needs only libX11.
struct DamageLibrary {
    using QueryExtension = Bool (*)(Display*, int*, int*);
    using QueryVersion = Status (*)(Display*, int*, int*);
    using Create = XID (*)(Display*, Drawable, int);
    using Destroy = void (*)(Display*, XID);
    using Subtract = void (*)(Display*, XID, XID, XID);
    QueryExtension queryExtension = nullptr;
    QueryVersion queryVersion = nullptr;
    Create create = nullptr;
    Destroy destroy = nullptr;
    Subtract subtract = nullptr;
    bool loaded = false;

    // The library handle is never closed, because the function pointers must stay valid for the
    // rest of the process. If the library or one of the five symbols is missing, loaded stays
    // false and openDamage refuses to go on.
    DamageLibrary() {
        void* handle = dlopen("libXdamage.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        queryExtension = reinterpret_cast<QueryExtension>(dlsym(handle, "XDamageQueryExtension"));
        queryVersion = reinterpret_cast<QueryVersion>(dlsym(handle, "XDamageQueryVersion"));
        create = reinterpret_cast<Create>(dlsym(handle, "XDamageCreate"));
        destroy = reinterpret_cast<Destroy>(dlsym(handle, "XDamageDestroy"));
        subtract = reinterpret_cast<Subtract>(dlsym(handle, "XDamageSubtract"));
        loaded = queryExtension && queryVersion && create && destroy && subtract;
    }
};

// Loaded on first use and shared by all workbenches in the process.
DamageLibrary& damageLibrary() {
    static DamageLibrary library;
    return library;
}

constexpr int kDamageReportNonEmpty = 3;  // one event whenever the damage goes from empty to not
constexpr int kDamageNotify = 0;

void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// What the program's main thread is doing, from /proc: the number of the system call it is
// blocked in ("running" or "-1" when in none), and its state letter (R, S, T, ...).
std::string procText(pid_t pid, const char* file) {
    // The main thread's id equals the process id, so this path reads that thread and not a
    // driver's helper thread. If the process is gone the text is empty, which blockedInEventWait
    // takes as not waiting and threadState as '?'.
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The main loop waits for its next event or timer in select (pselect6 on 64-bit glibc); the
// X library's own waits for replies use poll, the GL driver's futexes: neither counts as idle.
bool blockedInEventWait(pid_t pid) {
    const std::string call = procText(pid, "syscall");
    // The number must stand at the very start and be followed by a space, so a longer number with
    // the same first digits, or the word "running", does not match.
    return call.rfind("270 ", 0) == 0 || call.rfind("23 ", 0) == 0;
}

char threadState(pid_t pid) {
    const std::string stat = procText(pid, "stat");
    // The line has the form "42 (name) S ...", and the name may itself contain spaces and
    // parentheses. Searching for the last ')' skips it whole; the state letter is two characters
    // further on.
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Prefers the UTF-8 title and falls back to the older WM_NAME property when the first is absent or
// empty. A window with neither gives an empty string. Both buffers belong to Xlib and are released
// with XFree.
std::string windowName(Display* dpy, Window w) {
    Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success && data) {
        std::string name(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!name.empty()) return name;
    }
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        std::string result(name);
        XFree(name);
        return result;
    }
    return "";
}

// Searches depth first and returns 0 when nothing matches. The depth counts levels below the
// direct children: with 2, children, grandchildren and great-grandchildren are looked at. A window
// with the right title that is not yet viewable is not accepted, so findWindow goes on polling
// until it is on screen.
Window findByTitle(Display* dpy, Window parent, const std::string& title, int depth) {
    Window root, parentOut, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, parent, &root, &parentOut, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (windowName(dpy, children[i]) == title && XGetWindowAttributes(dpy, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
            found = children[i];
        } else if (depth > 0) {
            found = findByTitle(dpy, children[i], title, depth - 1);
        }
    }
    if (children) XFree(children);
    return found;
}

// Counts the zero bits below a colour mask: 0xff0000 gives 16, 0xff gives 0. The test for a zero
// mask keeps the loop from running for ever.
int maskShift(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Cuts an area down to the image, so that callers can index pixels without further checks. In a
// 100 x 100 image, {-5, 10, 20, 10} becomes {0, 10, 15, 10}. An area wholly outside gets a width
// or height of 0, and loops over it do nothing.
PixelRect clip(PixelRect area, int width, int height) {
    int x0 = std::max(0, area.x), y0 = std::max(0, area.y);
    int x1 = std::min(width, area.x + area.width), y1 = std::min(height, area.y + area.height);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace

// ---------------------------------------------------------------- Image

int Image::count(const std::function<bool(Rgb)>& match) const {
    return count(PixelRect{0, 0, width, height}, match);
}

int Image::count(PixelRect area, const std::function<bool(Rgb)>& match) const {
    PixelRect r = clip(area, width, height);
    int n = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
            if (match(at(x, y))) ++n;
    return n;
}

double Image::meanBrightness(PixelRect area) const {
    PixelRect r = clip(area, width, height);
    // An area that misses the image has no mean; 0 is returned instead of dividing by zero.
    if (r.width == 0 || r.height == 0) return 0;
    double sum = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) sum += at(x, y).brightness();
    return sum / (static_cast<double>(r.width) * r.height);
}

// Images of different sizes count as different throughout: 640 x 480 against 800 x 600 gives
// 480000, the larger pixel count, so a size change cannot pass as a match.
int Image::differingPixels(const Image& a, const Image& b, int tolerance) {
    if (a.width != b.width || a.height != b.height) {
        return std::max(a.width * a.height, b.width * b.height);
    }
    return differingPixels(a, b, PixelRect{0, 0, a.width, a.height}, tolerance);
}

// The size check comes before the area is applied, so on a mismatch the result is the whole larger
// image's count, however small the area.
int Image::differingPixels(const Image& a, const Image& b, PixelRect area, int tolerance) {
    if (a.width != b.width || a.height != b.height) {
        return std::max(a.width * a.height, b.width * b.height);
    }
    PixelRect r = clip(area, a.width, a.height);
    int n = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            Rgb p = a.at(x, y), q = b.at(x, y);
            // One channel beyond the tolerance is enough, and the limit itself still matches: with
            // tolerance 2, values 10 and 12 are equal while 10 and 13 differ.
            if (std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance ||
                std::abs(p.b - q.b) > tolerance)
                ++n;
        }
    }
    return n;
}

bool Image::savePng(const std::string& path) const {
    if (empty()) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports a later write error by jumping back to this setjmp, which then returns
    // non-zero. The branch thus cleans up after both a failed setup and a failed write.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    static_assert(sizeof(Rgb) == 3, "rows are written straight from the pixel array");
    for (int y = 0; y < height; ++y) {
        png_write_row(png, reinterpret_cast<png_const_bytep>(&pixels[static_cast<size_t>(y) * width]));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only at fclose, so a full disk can first show in its
    // result.
    return std::fclose(file) == 0;
}

// ---------------------------------------------------------------- Workbench: life cycle

Workbench::Workbench() {
    // mkdtemp writes the chosen name into this array, so it must be writable and not a string
    // literal. If it fails, tempDir_ stays empty, which save() and the destructor check.
    char pattern[] = "/tmp/tolvanne-gui-XXXXXX";
    if (mkdtemp(pattern)) tempDir_ = pattern;
}

Workbench::~Workbench() {
    // Stopped first, so that neither the program nor the server is still writing into the
    // directory when it is removed.
    stop();
    if (tempDir_.empty()) return;
    if (::testing::Test::HasFailure()) {
        std::cerr << "[harness] program output, Xvfb log and saved images kept in " << tempDir_ << "\n";
    } else {
        std::error_code ignored;
        std::filesystem::remove_all(tempDir_, ignored);
    }
}

bool Workbench::startDisplay() {
    if (dpy_) return true;
    XSetErrorHandler(recordXError);
    // The server picks a free display number itself and writes it to descriptor 3 once it
    // accepts connections.
    const std::string readyPath = tempDir_ + "/xvfb.display";
    // The display number goes through descriptor 3 into readyPath. With -noreset the server does
    // not start over when its last client disconnects.
    xvfbPid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screenSize, "-nolisten", "tcp", "-noreset"},
                     environmentWithDisplay(""), "", tempDir_ + "/xvfb.log", readyPath);
    if (xvfbPid_ < 0) return false;
    auto start = Clock::now();
    for (;;) {
        std::ifstream in(readyPath);
        std::string number;
        // Reaching the end of the file without a newline means the number may be half written: "1"
        // of "12" would name another server's display. In that case the loop reads the file again.
        if (std::getline(in, number) && !in.eof()) {  // the whole line, newline included
            const std::string name = ":" + number;
            Display* dpy = XOpenDisplay(name.c_str());
            if (!dpy) break;
            dpy_ = dpy;
            display_ = name;
            return true;
        }
        int status;
        // A server that has already exited is reaped here, and clearing its id keeps the clean-up
        // below from signalling it.
        if (waitpid(xvfbPid_, &status, WNOHANG) == xvfbPid_) {
            xvfbPid_ = -1;
            break;
        }
        if (secondsSince(start) > 300) break;  // a guard against a server that hangs, not a wait
        pause(20);
    }
    if (xvfbPid_ > 0) terminate(xvfbPid_, 1);
    xvfbPid_ = -1;
    std::cerr << "[harness] could not start an Xvfb (see " << tempDir_ << "/xvfb.log)\n";
    return false;
}

bool Workbench::start() { return start(Options{}); }

bool Workbench::start(const Options& options) {
    if (!startDisplay()) return false;
    if (programPid_ > 0 && running()) return false;  // one program per workbench at a time
    std::vector<std::string> argv{options.binary.empty() ? std::string(TOLVANNE_BINARY) : options.binary};
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    std::string dir = options.workingDirectory.empty() ? std::string(TOLVANNE_DATA_DIR) : options.workingDirectory;
    outputPath_ = tempDir_ + "/output.txt";
    // -1 stands for "not reaped yet". running(), waitForExit() and stop() rely on it, so it must
    // be reset before a new program starts.
    exitStatus_ = -1;
    window_ = 0;
    std::vector<std::string> environment = environmentWithDisplay(display_);
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    programPid_ = spawn(argv, environment, dir, outputPath_);
    if (programPid_ < 0) return false;
    windowTitle_ = options.windowTitle;
    // On failure the program may still be running; its id is kept so that stop() or the destructor
    // can end it.
    if (!findWindow(options.windowTimeout)) return false;
    // Keys go to the focused window; there is no window manager to give it focus.
    XSetInputFocus(asDisplay(dpy_), window_, RevertToPointerRoot, CurrentTime);
    XSync(asDisplay(dpy_), False);
    return true;
}

void Workbench::stop() {
    // The order below matters: a resumed program can handle SIGTERM, the damage object goes while
    // the connection is open, and the program ends before its server does. Each handle is cleared
    // afterwards, so a second call finds nothing left to do, while exitStatus_ survives.
    thaw();
    Display* dpy = asDisplay(dpy_);
    if (dpy && damage_) {
        damageLibrary().destroy(dpy, damage_);
        XSync(dpy, False);
    }
    damage_ = 0;
    if (programPid_ > 0 && exitStatus_ == -1) exitStatus_ = terminate(programPid_, 2);
    programPid_ = -1;
    window_ = 0;
    // Closed before the server is ended, because Xlib's default reaction to a lost connection is
    // to exit the process.
    if (dpy) XCloseDisplay(dpy);
    dpy_ = nullptr;
    if (xvfbPid_ > 0) terminate(xvfbPid_, 3);
    xvfbPid_ = -1;
    display_.clear();
}

// ---------------------------------------------------------------- the program

bool Workbench::running() {
    if (programPid_ <= 0 || exitStatus_ != -1) return false;
    int status;
    // A child can be reaped once only, so the status is stored at once and later calls answer from
    // exitStatus_ without asking the system again.
    pid_t r = waitpid(programPid_, &status, WNOHANG);
    if (r == programPid_) {
        exitStatus_ = status;
        return false;
    }
    return r == 0;
}

bool Workbench::waitForExit(double timeoutSeconds) {
    auto start = Clock::now();
    while (running()) {
        if (secondsSince(start) > timeoutSeconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Also false when no program was ever started, since running() is then false from the outset.
    return exitStatus_ != -1;
}

std::string Workbench::output() const {
    // Reads the file from its beginning on each call, so the text covers everything since the
    // program started, not just what is new.
    std::ifstream in(outputPath_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Workbench::outputLines() const {
    std::string text = output();
    std::vector<std::string> lines;
    size_t begin = 0, end;
    // Text after the last newline is left out, so a line still being written is not seen half
    // finished: "a\nb" yields just "a".
    while ((end = text.find('\n', begin)) != std::string::npos) {
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

bool Workbench::waitForOutput(const std::string& text, double timeoutSeconds, int occurrences) {
    auto start = Clock::now();
    for (;;) {
        // Asked before the output is read. In the other order the program could print the line and
        // exit between the two steps, and the text would be missed.
        bool alive = running();
        // Counts matching lines since the program started, not matches: a line that holds the text
        // twice counts once. To wait for a further line, a caller passes the number already there
        // plus one.
        int found = 0;
        for (const auto& line : outputLines())
            if (line.find(text) != std::string::npos) ++found;
        if (found >= occurrences) return true;
        if (!alive || secondsSince(start) > timeoutSeconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// ---------------------------------------------------------------- the main loop

bool Workbench::waitIdle(double timeoutSeconds) {
    auto start = Clock::now();
    while (running()) {
        // A frozen program does not count as idle; called during a freeze, this runs into its
        // timeout and returns false.
        if (!frozen_ && blockedInEventWait(programPid_)) return true;
        if (secondsSince(start) > timeoutSeconds) return false;
        pause(1);
    }
    return false;
}

bool Workbench::freeze(double timeoutSeconds) {
    if (frozen_) return true;
    auto start = Clock::now();
    // Each round gets what is left of the timeout. Once it is used up, waitIdle still looks once
    // and then gives up.
    while (waitIdle(std::max(0.0, timeoutSeconds - secondsSince(start)))) {
        // The timer may fire between the look and the signal: only a stop inside the event
        // wait counts, otherwise go on and look again.
        if (!freezeAnywhere()) return false;
        if (blockedInEventWait(programPid_)) return true;
        thaw();
        pause(1);
    }
    return false;
}

bool Workbench::freezeAnywhere() {
    if (frozen_) return true;
    if (!running() || kill(programPid_, SIGSTOP) != 0) return false;
    frozen_ = true;
    // kill returns before the stop has taken effect, so the state is polled until the main thread
    // is really stopped. Reading the tick count earlier could miss a tick still under way.
    while (threadState(programPid_) != 'T') {
        if (!running()) return false;
        std::this_thread::yield();
    }
    // The program waits for the server to have each tick's count before it idles: frozen idle,
    // the count read now is that of the last tick, which saw none of the events sent from now on.
    ticksAtFreeze_ = ticks();
    // Damage from frames before the freeze is discarded, so a later waitFrames counts none of
    // them.
    if (dpy_ && damage_) drainDamage();
    return true;
}

void Workbench::thaw() {
    if (!frozen_) return;
    frozen_ = false;
    if (programPid_ > 0) kill(programPid_, SIGCONT);
}

long Workbench::ticks() {
    Display* dpy = asDisplay(dpy_);
    if (!dpy || !window_) return -1;
    static const Atom property = XInternAtom(dpy, "_TOLVANNE_TICKS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    lastXError = 0;
    if (XGetWindowProperty(dpy, window_, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count == 1) {
        // Xlib hands out 32-bit property items as an array of C longs, which are eight bytes wide
        // on 64-bit Linux. The value must therefore be read as an unsigned long and not as a
        // 32-bit integer.
        value = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return value;
}

bool Workbench::waitTicks(int count, double timeoutSeconds) { return waitTicksAfter(ticks(), count, timeoutSeconds); }

// Takes the starting count from the caller, so ticks that passed before this call still count.
// With base 100 and count 2 it returns as soon as the counter shows 102.
bool Workbench::waitTicksAfter(long base, int count, double timeoutSeconds) {
    auto start = Clock::now();
    for (;;) {
        if (ticks() >= base + count) return true;
        if (!running() || secondsSince(start) > timeoutSeconds) return false;
        pause(2);
    }
}

Image Workbench::waitForRender(int occurrences, double timeoutSeconds) {
    // The occurrences are counted from the program's start, so a test that renders a second time
    // must ask for 2. An empty image tells the caller that a wait failed.
    if (!waitForOutput("Scene is rendered in", timeoutSeconds, occurrences)) return {};
    // The line comes before the status panel is drawn and the buffers swapped; the tick that
    // rendered counts itself after that, so the next count seen from now on shows the image.
    if (!waitTicks(1, timeoutSeconds)) return {};
    return grab();
}

// ---------------------------------------------------------------- the window

bool Workbench::findWindow(double timeoutSeconds) {
    Display* dpy = asDisplay(dpy_);
    if (!dpy) return false;
    auto start = Clock::now();
    while (secondsSince(start) < timeoutSeconds) {
        Window w = findByTitle(dpy, DefaultRootWindow(dpy), windowTitle_, 2);
        if (w) {
            window_ = w;
            // A new window makes the cached position worthless; geometry() fills it again at once
            // for moveMouse.
            haveGeometry_ = false;
            geometry();
            if (!openDamage()) {
                std::cerr << "[harness] the X server has no DAMAGE extension (or libXdamage is missing): "
                             "frames cannot be counted\n";
                return false;
            }
            return true;
        }
        if (!running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

WindowGeometry Workbench::geometry() {
    Display* dpy = asDisplay(dpy_);
    if (!dpy || !window_) return {};
    XWindowAttributes attributes;
    lastXError = 0;
    if (!XGetWindowAttributes(dpy, window_, &attributes)) return {};
    int x = 0, y = 0;
    Window child;
    // The position in the attributes is relative to the parent window. Translating the window's
    // origin to the root gives the screen position that moveMouse adds to its coordinates.
    XTranslateCoordinates(dpy, window_, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    geometry_ = {x, y, attributes.width, attributes.height};
    haveGeometry_ = true;
    return geometry_;
}

bool Workbench::windowMapped() {
    Display* dpy = asDisplay(dpy_);
    if (!dpy || !window_) return false;
    XWindowAttributes attributes;
    lastXError = 0;
    XSync(dpy, False);
    return XGetWindowAttributes(dpy, window_, &attributes) && lastXError == 0 && attributes.map_state == IsViewable;
}

bool Workbench::resizeWindow(int width, int height) {
    Display* dpy = asDisplay(dpy_);
    if (!dpy || !window_) return false;
    lastXError = 0;
    XResizeWindow(dpy, window_, width, height);
    // XResizeWindow is merely queued. The round trip makes the server process it and deliver any
    // error before geometry() and lastXError are read. It does not wait for the program to redraw
    // at the new size.
    XSync(dpy, False);
    geometry();
    return lastXError == 0;
}

// Sends the message a window manager sends when its close button is pressed, so the program goes
// through its own closing path. True means the message was sent, not that the program has ended;
// waitForExit tells that.
bool Workbench::closeWindow() {
    Display* dpy = asDisplay(dpy_);
    if (!dpy || !window_) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    lastXError = 0;
    XSendEvent(dpy, window_, False, NoEventMask, &event);
    XSync(dpy, False);
    return lastXError == 0;
}

// ---------------------------------------------------------------- pixels and frames

Image Workbench::grab() {
    Image image;
    Display* dpy = asDisplay(dpy_);
    if (!dpy || !window_) return image;
    XWindowAttributes attributes;
    lastXError = 0;
    // Asks for the current size instead of using the cached geometry, since XGetImage fails when
    // the rectangle reaches beyond the window.
    if (!XGetWindowAttributes(dpy, window_, &attributes)) return image;
    XImage* x = XGetImage(dpy, window_, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!x) return image;
    int rs = maskShift(x->red_mask), gs = maskShift(x->green_mask), bs = maskShift(x->blue_mask);
    image.width = attributes.width;
    image.height = attributes.height;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (int row = 0; row < image.height; ++row) {
        for (int col = 0; col < image.width; ++col) {
            unsigned long p = XGetPixel(x, col, row);
            Rgb& out = image.pixels[static_cast<size_t>(row) * image.width + col];
            // Masking and shifting isolates one channel: pixel 0x336699 with red mask 0xff0000 and
            // shift 16 gives 0x33.
            out.r = static_cast<uint8_t>((p & x->red_mask) >> rs);
            out.g = static_cast<uint8_t>((p & x->green_mask) >> gs);
            out.b = static_cast<uint8_t>((p & x->blue_mask) >> bs);
        }
    }
    XDestroyImage(x);
    return image;
}

bool Workbench::openDamage() {
    Display* dpy = asDisplay(dpy_);
    DamageLibrary& lib = damageLibrary();
    if (!dpy || !window_ || !lib.loaded) return false;
    // A damage object left from an earlier window is destroyed first, so that its events are not
    // counted along with the new one's.
    if (damage_) {
        lib.destroy(dpy, damage_);
        damage_ = 0;
    }
    int eventBase = 0, errorBase = 0, major = 1, minor = 1;
    if (!lib.queryExtension(dpy, &eventBase, &errorBase) || !lib.queryVersion(dpy, &major, &minor)) return false;
    damageEventBase_ = eventBase;
    damage_ = lib.create(dpy, window_, kDamageReportNonEmpty);
    XSync(dpy, False);
    return damage_ != 0;
}

void Workbench::drainDamage() {
    Display* dpy = asDisplay(dpy_);
    // Subtracting with None for both regions empties the damage completely. The XSync brings in
    // events the server had already sent, and the loop then throws away everything queued. damage_
    // must exist; the callers check it.
    damageLibrary().subtract(dpy, damage_, None, None);
    XSync(dpy, False);
    XEvent event;
    while (XPending(dpy)) XNextEvent(dpy, &event);
}

bool Workbench::waitFrames(int frames, double timeoutSeconds) {
    Display* dpy = asDisplay(dpy_);
    if (!dpy || !window_ || !damage_) return false;
    if (!frozen_) drainDamage();  // a freeze drained it before the events were sent
    int seen = 0;
    auto start = Clock::now();
    while (seen < frames) {
        // Events may already lie in Xlib's own queue, where poll on the socket cannot see them, so
        // the queue is emptied before each poll.
        while (XPending(dpy)) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == damageEventBase_ + kDamageNotify) {
                ++seen;
                // Empty the damage again so that the next swap reports anew.
                damageLibrary().subtract(dpy, damage_, None, None);
                // The subtraction sits in Xlib's output buffer and poll does not send it. Unsent,
                // the damage would stay non-empty and no further event would come.
                XFlush(dpy);
            }
        }
        if (seen >= frames) break;
        double left = timeoutSeconds - secondsSince(start);
        if (left <= 0 || !running()) return false;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        // Waits at most about 51 ms, so that an exited program is noticed soon. The added
        // millisecond keeps a tiny remainder from becoming a zero timeout and a busy loop.
        poll(&fd, 1, static_cast<int>(std::min(left, 0.05) * 1000) + 1);
    }
    return true;
}

// Returns the last image grabbed whether or not it changed enough, so the caller has to compare
// it. A changed window size counts as a difference of the whole image.
Image Workbench::waitForChange(const Image& reference, double timeoutSeconds, int minPixels, int tolerance) {
    auto start = Clock::now();
    Image current = grab();
    while (Image::differingPixels(reference, current, tolerance) < minPixels && secondsSince(start) < timeoutSeconds &&
           running()) {
        pause(30);
        current = grab();
    }
    return current;
}

// Needs quietFrames unchanged grabs in a row, taken at least one tick apart; a single differing
// pixel starts the count again. On a timeout the latest image is returned, although it may not
// have settled.
Image Workbench::waitForSettle(int quietFrames, double timeoutSeconds) {
    auto start = Clock::now();
    Image last = grab();
    int quiet = 0;
    while (quiet < quietFrames && secondsSince(start) < timeoutSeconds && running()) {
        if (!waitTicks(1, timeoutSeconds - secondsSince(start))) break;
        Image current = grab();
        if (Image::differingPixels(last, current) != 0) {
            last = std::move(current);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return last;
}

// ---------------------------------------------------------------- input

bool Workbench::runXdotool(const std::vector<std::string>& arguments) {
    if (display_.empty()) return false;
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // xdotool's own output goes to /dev/null; its exit status is all that comes back.
    pid_t pid = spawn(argv, environmentWithDisplay(display_), "", "");
    if (pid < 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Workbench::deliver(const std::vector<std::string>& arguments, bool waitForTicks) {
    // If the caller has frozen the program already, this returns at once and the events join those
    // queued since. The thaw below then ends the caller's freeze too.
    if (!freeze()) return false;
    const bool sent = runXdotool(arguments);
    // xdotool closes its display before it exits, which waits until the server has handled its
    // requests: the events are in the program's queue, all read at once when it wakes.
    thaw();
    // Checked after the thaw, so a failed xdotool does not leave the program stopped.
    if (!sent) return false;
    return !waitForTicks || waitTicksAfter(ticksAtFreeze_, ticksPerEvent, inputTimeout);
}

bool Workbench::moveMouse(int x, int y) {
    // xdotool works in screen coordinates, so the window's origin is added. The origin is cached;
    // geometry(), also called by resizeWindow(), refreshes it.
    if (!haveGeometry_) geometry();
    return deliver({"mousemove", std::to_string(geometry_.x + x), std::to_string(geometry_.y + y)}, true);
}

bool Workbench::press(int button, bool waitForTicks) { return deliver({"mousedown", std::to_string(button)}, waitForTicks); }

bool Workbench::release(int button, bool waitForTicks) {
    return deliver({"mouseup", std::to_string(button)}, waitForTicks);
}

bool Workbench::click(int x, int y, int button) { return moveMouse(x, y) && press(button) && release(button); }

bool Workbench::drag(int fromX, int fromY, int toX, int toY, int button, int steps) {
    if (!moveMouse(fromX, fromY) || !press(button)) return false;
    bool ok = true;
    for (int i = 1; i <= std::max(1, steps) && ok; ++i) {
        // Multiplying before dividing makes the last step land exactly on the target: from 100 to
        // 200 in 4 steps gives 125, 150, 175 and 200. A step count below 1 is treated as 1.
        ok = moveMouse(fromX + (toX - fromX) * i / std::max(1, steps), fromY + (toY - fromY) * i / std::max(1, steps));
    }
    // release stands first so that the button is let go even when a move failed.
    return release(button) && ok;
}

bool Workbench::key(const std::string& keysym, bool waitForTicks) {
    Display* dpy = asDisplay(dpy_);
    if (!dpy || !window_) return false;
    XSetInputFocus(dpy, window_, RevertToPointerRoot, CurrentTime);
    // xdotool uses a connection of its own, so the focus change must have reached the server
    // before the key is sent.
    XSync(dpy, False);
    return deliver({"key", keysym}, waitForTicks);
}

// Takes several xdotool commands for one run, so their events are all queued during a single
// freeze. Focus is set as in key(), because a chain may contain keys.
bool Workbench::sendChain(const std::vector<std::string>& arguments, bool waitForTicks) {
    Display* dpy = asDisplay(dpy_);
    if (!dpy || !window_) return false;
    XSetInputFocus(dpy, window_, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
    return deliver(arguments, waitForTicks);
}

// ---------------------------------------------------------------- artefacts

std::string Workbench::save(const Image& image, const std::string& name) {
    if (tempDir_.empty()) return "";
    std::string path = tempDir_ + "/" + name + ".png";
    // The path can go straight into a failure message and is empty when nothing was written.
    // Saving under the same name again overwrites the earlier image.
    return image.savePng(path) ? path : "";
}
