// tolvanne-bench: builds each acceleration tree over the workbench's scene, renders the window's
// image headlessly, writes it as PNG and prints the figures side by side.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/scene.h"
#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/bench_run.h"
#include "bench/png_file.h"
#include "bench/progress_line.h"
#include "core/console.h"
#include "core/version.h"

namespace {

constexpr int kExitFailure = 1;        // a mesh or an image file failed
constexpr int kExitUsage = 2;          // a bad option

int fail(const std::string& message) {
    std::cerr << "tolvanne-bench: " << message << std::endl;
    return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    BenchOptions options;
    std::string message;
    switch (parseBenchOptions(argc, argv, options, message)) {
        case ParseResult::Help:
            std::cout << benchUsage();
            std::cout.flush();
            if (!std::cout) return fail("cannot write the help text to standard output");
            return 0;
        case ParseResult::Version:
            std::cout << "tolvanne-bench " << kTolvanneVersion << std::endl;
            return 0;
        case ParseResult::Error:
            std::cerr << "tolvanne-bench: " << message << "\n"
                      << "Try 'tolvanne-bench --help' for more information." << std::endl;
            return kExitUsage;
        case ParseResult::Run:
            break;
    }

    // The workbench's console lines would break up the table: drop them, or copy them to stderr.
    std::ostream discard(nullptr);
    setConsole(options.verbose ? &std::cerr : &discard);

    // Check the output folder before the long part of the run.
    if (!checkWritableFolder(options.outputDirectory, message)) return fail(message);

    ProgressLine progress;
    progress.show("loading the scene");
    // The loader's own error line is held back: a mesh that fails is reported once, below.
    setErrorConsole(&discard);
    std::unique_ptr<Scene, void (*)(Scene*)> scene(buildBenchScene(options, message), destroyScene);
    setErrorConsole(nullptr);
    progress.clear();
    if (scene == nullptr) return fail(message);

    std::vector<TreeResult> results;
    RenderedImages images;
    for (TreeKind kind : options.trees) {
        const std::string name = treeKindName(kind);
        TreeResult result;
        progress.show(name + ": building the tree");
        buildTree(*scene, kind, result);
        progress.clear();
        renderImages(*scene, images, result, progress, name.c_str());

        const std::string base = options.outputDirectory + "/" + name;
        if (!writePngFile(base + ".png", images.width, images.height, images.shaded, message) ||
            !writePngFile(base + "-tests.png", images.width, images.height, images.tests, message) ||
            !writePngFile(base + "-heat.png", images.width, images.height, images.heat, message) ||
            !writeGrey16PngFile(base + "-tests16.png", images.width, images.height, images.counts, message)) {
            return fail(message);
        }
        results.push_back(result);
    }

    setConsole(nullptr);
    if (options.csv) {
        printCsv(std::cout, results, runParameters(options, *scene), !options.noHeader);
    } else {
        printTable(std::cout, results);
    }
    std::cout.flush();
    if (!std::cout) return fail("cannot write the figures to standard output");
    return 0;
}
