// tolvanne-bench: builds each acceleration tree over the workbench's scene, renders the window's
// image headlessly, writes it as PNG and prints the figures side by side.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/scene.h"
#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/bench_run.h"
#include "bench/embree_row.h"
#include "bench/png_file.h"
#include "bench/progress_line.h"
#include "bench/report.h"
#include "bench/sweep.h"
#include "bench/trace_pixel.h"
#include "bench/workload_run.h"
#include "core/console.h"
#include "core/memory_available.h"
#include "core/version.h"
#include "core/worker_threads.h"
#include "render/renderer.h"

namespace {

constexpr int kExitFailure = 1;        // a mesh, an image, the report or a CSV file failed
constexpr int kExitUsage = 2;          // a bad option

int fail(const std::string& message) {
    std::cerr << "tolvanne-bench: " << message << std::endl;
    return kExitFailure;
}

// renderImages, with running out of memory as one line in `message`.
bool renderWithin(Scene& scene, RenderedImages& images, TreeResult& result, ProgressLine& progress,
                  const char* label, std::string& message) {
    try {
        renderImages(scene, images, result, progress, label);
        return true;
    } catch (const std::bad_alloc& shortfall) {
        progress.clear();
        message = outOfMemoryText(shortfall,
                                  "render the " + std::to_string(scene.renderer->width) + "x" +
                                      std::to_string(scene.renderer->height) + " images",
                                  renderBytes(scene.renderer->width, scene.renderer->height));
        return false;
    }
}

}  // namespace

static int run(int argc, char** argv) {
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

    // A report from earlier runs' rows: no scene, no images.
    if (!options.reportFrom.empty()) {
        if (!checkWritableFolder(options.outputDirectory, message)) return fail(message);
        ReportRows rows;
        if (!readBenchCsv(options.reportFrom, rows, message)) return fail(message);
        ReportSource source;
        source.description = "the rows of ";
        for (size_t i = 0; i < options.reportFrom.size(); ++i) {
            source.description += (i ? ", " : "") + options.reportFrom[i];
        }
        const bool written = rows.workloads ? writeWorkloadReport(options.outputDirectory, rows, source.description, message)
                                            : writeReport(options.outputDirectory, rows, source, message);
        return written ? 0 : fail(message);
    }

    // The workbench's console lines would break up the table: drop them, or copy them to stderr.
    std::ostream discard(nullptr);
    setConsole(options.verbose ? &std::cerr : &discard);

    // The workers of every build and render; a shortfall is said once and the run goes on.
    const std::string shortfall = setSharedWorkers(options.threads).shortfallLine();
    if (!shortfall.empty()) std::cerr << "tolvanne-bench: " << shortfall << std::endl;

    // Check the output folder before the long part of the run.
    if (!checkWritableFolder(options.outputDirectory, message)) return fail(message);

    // A workload of queries: rays traced alone, no images.
    if (options.queryRun()) {
        int status = 1;
        try {
            status = runWorkload(options, std::cout, message);
        } catch (const std::bad_alloc& shortfall) {
            message = outOfMemoryText(shortfall, "trace the workloads", 0);
        }
        setConsole(nullptr);
        return status == 0 ? 0 : fail(message);
    }

    // A sweep or a shard: rows end with their parameters, images go to a folder per combination,
    // and CSV rows are printed as each combination ends.
    const SweepPlan& plan = options.sweep;
    const bool withParameters = plan.parameterColumns();
    std::vector<std::string> titles = resultTitles(options.csv);
    if (withParameters) {
        for (const std::string& t : parameterTitles()) titles.push_back(t);
    }
    const bool streamCsv = withParameters && options.csv;
    if (streamCsv && !options.noHeader) printRows(std::cout, titles, {}, true, true);

    ReportRows reportRows;
    reportRows.titles = resultTitles(true);
    for (const std::string& t : parameterTitles()) reportRows.titles.push_back(t);
    reportRows.imagesInFolders = withParameters;

    std::vector<TreeResult> results;
    RunParameters runParametersOfPlainRun;   // a run without --sweep or --shard has one scene
    std::vector<std::vector<std::string>> printed;
    ProgressLine progress;
    RenderedImages images;
    // --trace-pixel: the traces written so far (standard output then holds them, not the
    // figures), and each pixel's for the report.
    const bool tracing = !options.tracePixels.empty();
    int tracesWritten = 0;
    std::vector<ReportPixelTrace> pixelTraces;
    for (int combination = 0; combination < plan.combinationCount(); ++combination) {
        if (!plan.inShard(combination)) continue;
        const BenchOptions runOptions = plan.optionsFor(options, combination);
        const std::vector<std::string> parameters = parameterCells(combination, runOptions);

        std::string imageFolder = options.outputDirectory;
        if (withParameters) {
            imageFolder += "/" + combinationFolder(parameterTitles(), parameters);
            if (mkdir(imageFolder.c_str(), 0777) != 0 && errno != EEXIST) {
                return fail("cannot create the folder '" + imageFolder + "': " + std::strerror(errno));
            }
        }

        progress.show("loading the scene");
        // The loader's own error line is held back: a mesh that fails is reported once, below.
        setErrorConsole(&discard);
        std::unique_ptr<Scene, void (*)(Scene*)> scene(nullptr, destroyScene);
        try {
            scene.reset(buildBenchScene(runOptions, message));
        } catch (const std::bad_alloc& shortfall) {
            // Meshes catch their own loads; what is left is the scene's own lists and copies.
            setErrorConsole(nullptr);
            progress.clear();
            return fail(outOfMemoryText(shortfall, "set up the scene", 0));
        }
        setErrorConsole(nullptr);
        progress.clear();
        if (scene == nullptr) return fail(message);
        runParametersOfPlainRun = runParameters(runOptions, *scene);

        // Each row's rendered image, kept until the combination's rows are complete: every row
        // names the pixels where its image differs from the kD-tree's.
        std::vector<TreeResult> comboResults;
        std::vector<std::vector<uint8_t>> renders;
        for (TreeKind kind : options.trees) {
            const std::string name = treeKindName(kind);
            TreeResult result;
            progress.show(name + ": building the tree");
            // A build that runs out of memory has printed its line on the error stream.
            setErrorConsole(&discard);
            const bool built = buildTree(*scene, kind, result, message);
            setErrorConsole(nullptr);
            progress.clear();
            if (!built) return fail(message);
            if (!renderWithin(*scene, images, result, progress, name.c_str(), message)) return fail(message);

            const std::string base = imageFolder + "/" + name;
            if (!writePngFile(base + ".png", images.width, images.height, images.shaded, message) ||
                !writePngFile(base + "-tests.png", images.width, images.height, images.tests, message) ||
                !writePngFile(base + "-heat.png", images.width, images.height, images.heat, message) ||
                !writeGrey16PngFile(base + "-tests16.png", images.width, images.height, images.counts, message) ||
                !writeGrey16PngFile(base + "-nodes16.png", images.width, images.height, images.nodeCounts, message) ||
                !writePngFile(base + "-nodes-heat.png", images.width, images.height, images.nodesHeat, message)) {
                return fail(message);
            }
            comboResults.push_back(result);
            renders.push_back(images.shaded);

            // The pixels to trace, through this tree, as its render traced them.
            for (size_t p = 0; p < options.tracePixels.size(); ++p) {
                const PixelPosition pixel = options.tracePixels[p];
                const std::vector<TracedRay> rays = tracePixelOfScene(*scene, pixel);
                if (options.traceJson) {
                    std::cout << (tracesWritten++ == 0 ? "[\n" : ",\n") << pixelTraceJson(name.c_str(), pixel, rays);
                } else {
                    std::cout << (tracesWritten++ == 0 ? "" : "\n") << pixelTraceText(name.c_str(), pixel, rays);
                }
                if (options.report) {
                    if (pixelTraces.size() <= p) {
                        pixelTraces.emplace_back();
                        pixelTraces.back().pixel = std::to_string(pixel.x) + "," + std::to_string(pixel.y);
                    }
                    pixelTraces[p].trees.emplace_back(name, pixelTraceText(name.c_str(), pixel, rays));
                }
            }
        }
#if TOLVANNE_EMBREE
        for (size_t form = 0; options.embree && form < options.embreeBatches.size(); ++form) {
            // The reference row: the same render through Embree's hierarchy, once per batch form.
            TreeResult result;
            const std::string rowName = embreeRowName(options.embreeBatches[form]);
            progress.show(rowName + ": building the scene");
            buildEmbreeTree(*scene, result, options.embreeBatches[form]);
            progress.clear();
            if (!renderWithin(*scene, images, result, progress, rowName.c_str(), message)) return fail(message);
            if (!writePngFile(imageFolder + "/" + rowName + ".png", images.width, images.height, images.shaded,
                              message)) {
                return fail(message);
            }
            comboResults.push_back(result);
            renders.push_back(images.shaded);
        }
#endif
        const std::vector<uint8_t>* kdRender = nullptr;
        for (size_t i = 0; i < comboResults.size(); ++i) {
            if (std::string(comboResults[i].kind) == treeKindName(TreeKind::KD)) kdRender = &renders[i];
        }
        if (kdRender != nullptr) {
            for (size_t i = 0; i < comboResults.size(); ++i) {
                comboResults[i].pixelsDifferingFromKd = differingPixels(renders[i], *kdRender);
            }
        }

        for (const TreeResult& result : comboResults) {
            results.push_back(result);
            std::vector<std::string> row = resultCells(result, true);
            row.insert(row.end(), parameters.begin(), parameters.end());
            reportRows.rows.push_back(row);
            if (withParameters) {
                std::vector<std::string> shown = resultCells(result, options.csv);
                shown.insert(shown.end(), parameters.begin(), parameters.end());
                if (streamCsv) {
                    printRows(std::cout, titles, {shown}, true, false);
                } else {
                    printed.push_back(shown);
                }
            }
        }
    }

    setConsole(nullptr);
    if (tracing) {
        if (options.traceJson) std::cout << (tracesWritten == 0 ? "[]\n" : "\n]\n");
    } else if (withParameters) {
        if (!streamCsv) printRows(std::cout, titles, printed, false, !options.noHeader);
    } else if (options.csv) {
        printCsv(std::cout, results, runParametersOfPlainRun, !options.noHeader);
    } else if (options.noHeader) {
        std::vector<std::vector<std::string>> rows;
        for (const TreeResult& r : results) rows.push_back(resultCells(r, false));
        printRows(std::cout, titles, rows, false, false);
    } else {
        printTable(std::cout, results);
    }
    std::cout.flush();
    if (!std::cout) return fail(tracing ? "cannot write the traced pixels to standard output"
                                        : "cannot write the figures to standard output");

    if (options.report) {
        ReportSource source;
        source.description = "a run";
        source.pixelTraces = pixelTraces;
        source.facts.push_back({"mesh folder", options.meshDirectory.empty() ? "the working directory"
                                                                             : options.meshDirectory});
        if (withParameters) {
            std::string sweep;
            for (const SweepAxis& axis : plan.axes) {
                sweep += (sweep.empty() ? "" : "; ") + std::string(axis.parameter->name) + ":";
                for (size_t i = 0; i < axis.values.size(); ++i) sweep += (i ? "," : "") + axis.values[i];
            }
            if (!sweep.empty()) source.facts.push_back({"sweep", sweep});
            if (plan.sharded) {
                source.facts.push_back({"shard", std::to_string(plan.shardIndex) + "/" + std::to_string(plan.shardCount)});
            }
        }
        if (!writeReport(options.outputDirectory, reportRows, source, message)) return fail(message);
    }
    return 0;
}

// Whatever else runs out of memory (the report, a PNG file) ends the run with one line too.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc& shortfall) {
        return fail(outOfMemoryText(shortfall, "finish the run", 0));
    }
}
