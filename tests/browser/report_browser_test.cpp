// Opens tolvanne-bench's report.html in a real headless browser (Debian's chromium) and checks
// that its images loaded and its charts were drawn: from the DOM after the page's own load
// check ran (--dump-dom), and from the pixels of a screenshot.
//
// With TOLVANNE_SCREENSHOT_DIR set, the screenshot of the run's report is also saved there as
// report.png (the README's picture; `make screenshots`).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "../bench/bench_process.h"

namespace fs = std::filesystem;
using namespace bench_process;

namespace {

const std::string kDataDir = TOLVANNE_DATA_DIR;

// The browser: $TOLVANNE_CHROMIUM, else chromium on the PATH.
std::string findChromium() {
    if (const char* given = std::getenv("TOLVANNE_CHROMIUM")) return given;
    const char* path = std::getenv("PATH");
    for (const std::string& folder : split(path ? path : "/usr/bin", ':')) {
        for (const char* name : {"chromium", "chromium-browser"}) {
            const std::string candidate = folder + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    return "";
}

// Runs the browser headless on a file, with a profile of its own; a hung browser is stopped
// after two minutes (a guard, not a measurement).
Result browse(const std::string& chromium, const TempDir& profile, const std::vector<std::string>& extra,
              const std::string& page) {
    std::vector<std::string> args = {"120", chromium, "--headless", "--no-sandbox", "--disable-gpu",
                                     "--no-first-run", "--hide-scrollbars", "--user-data-dir=" + profile.path(),
                                     "--virtual-time-budget=10000"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("file://" + page);
    return run("/usr/bin/timeout", args);
}

// The load check's counts from the body's data attributes in the dumped DOM.
std::map<std::string, std::string> bodyMarks(const std::string& dom) {
    std::map<std::string, std::string> marks;
    std::smatch body;
    if (!std::regex_search(dom, body, std::regex("<body([^>]*)>"))) return marks;
    const std::string attributes = body[1];
    const std::regex attribute("data-([a-z-]+)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(attributes.begin(), attributes.end(), attribute); it != std::sregex_iterator(); ++it) {
        marks[(*it)[1]] = (*it)[2];
    }
    return marks;
}

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    size_t count(uint8_t r, uint8_t g, uint8_t b) const {
        size_t n = 0;
        for (size_t i = 0; i + 2 < pixels.size(); i += 3) n += pixels[i] == r && pixels[i + 1] == g && pixels[i + 2] == b;
        return n;
    }
};

bool readRgb(const std::string& path, Rgb& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
}

class ReportInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        chromium_ = findChromium();
        ASSERT_FALSE(chromium_.empty()) << "chromium is not installed: scripts/install-deps.sh test installs it";
    }

    Result bench(std::vector<std::string> args) {
        args.insert(args.begin(), "--mesh-dir=" + kDataDir);
        return run(TOLVANNE_BENCH_BINARY, args);
    }
    std::map<std::string, std::string> loadMarks(const std::string& page) {
        TempDir profile;
        Result dom = browse(chromium_, profile, {"--dump-dom"}, page);
        EXPECT_EQ(dom.exitCode, 0) << describe(dom);
        std::map<std::string, std::string> marks = bodyMarks(dom.out);
        EXPECT_EQ(marks["checked"], "yes") << "the page's load check did not run\n" << dom.out.substr(0, 2000);
        return marks;
    }

    std::string chromium_;
};

}  // namespace

TEST_F(ReportInBrowser, ImagesLoadAndBarChartsAreDrawn) {
    // The README's command, from the top of the source tree.
    TempDir out;
    Result result = run(TOLVANNE_BENCH_BINARY,
                        {"--mesh-dir=data", "--width=128", "--height=128", "--report", "-o", out.path()},
                        kDataDir + "..");
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const std::string page = out / "report.html";

    std::map<std::string, std::string> marks = loadMarks(page);
    EXPECT_EQ(marks["images"], "12") << "each tree's image and heat map";
    EXPECT_EQ(marks["images-loaded"], "12");
    EXPECT_EQ(marks["charts"], "4");
    EXPECT_EQ(marks["charts-drawn"], "4");

    // The screenshot shows the bars in each tree's colour and the heat maps' colours.
    TempDir profile;
    const std::string shot = out / "shot.png";
    // Tall enough for six trees' images and heat maps above the charts.
    Result screenshot = browse(chromium_, profile, {"--screenshot=" + shot, "--window-size=1280,2600"}, page);
    ASSERT_EQ(screenshot.exitCode, 0) << describe(screenshot);
    Rgb image;
    ASSERT_TRUE(readRgb(shot, image)) << shot;
    EXPECT_EQ(image.width, 1280);
    const struct {
        const char* tree;
        uint8_t r, g, b;
    } bars[] = {{"oc", 0xe6, 0x9f, 0x00}, {"bsp", 0x56, 0xb4, 0xe9}, {"kd", 0x00, 0x9e, 0x73},
                {"bvh", 0xd5, 0x5e, 0x00}, {"bvh4", 0xcc, 0x79, 0xa7}, {"bvh8", 0xf0, 0xe4, 0x42}};
    for (const auto& bar : bars) {
        // Four bars of at least a few hundred pixels each, and the key's swatch.
        EXPECT_GT(image.count(bar.r, bar.g, bar.b), 4u * 300) << bar.tree;
    }
    // The heat maps' background: no tests, the colour table's first entry (#440154), over the
    // sky of all four maps and the legend's left end.
    EXPECT_GT(image.count(0x44, 0x01, 0x54), 4u * 1000);

    if (const char* folder = std::getenv("TOLVANNE_SCREENSHOT_DIR")) {
        fs::copy_file(shot, std::string(folder) + "/report.png", fs::copy_options::overwrite_existing);
    }

    // A missing image shows as not loaded: the check is the browser's, not the page's guess.
    fs::remove(out / "kd-heat.png");
    marks = loadMarks(page);
    EXPECT_EQ(marks["images"], "12");
    EXPECT_EQ(marks["images-loaded"], "11");
}

TEST_F(ReportInBrowser, SweepImagesLoadAndLineChartsAreDrawn) {
    TempDir out;
    Result result = bench({"--width=48", "--height=48", "--report", "--csv", "--sweep=depth:4,10,16",
                           "--output-dir=" + out.path()});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    std::map<std::string, std::string> marks = loadMarks(out / "report.html");
    EXPECT_EQ(marks["images"], "36") << "three depths, six trees, image and heat map";
    EXPECT_EQ(marks["images-loaded"], "36");
    EXPECT_EQ(marks["charts"], "4");
    EXPECT_EQ(marks["charts-drawn"], "4");
}
