// The workload run: rays, each tree's trace, the check against the reference, the rows.
#include "bench/workload_run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "accel/scene_tree.h"
#include "accel/sp_tree.h"
#include "app/scene.h"
#include "bench/bench_report.h"
#include "bench/bench_run.h"
#include "bench/embree_row.h"
#include "bench/progress_line.h"
#include "bench/ray_file.h"
#include "bench/sweep.h"
#include "core/console.h"
#include "core/window_size.h"
#include "core/worker_threads.h"
#include "render/renderer.h"

namespace {

// Rays checked by a search of all triangles where no Embree row is run.
constexpr size_t kSearchedRays = 1000;

// Traces sets of rays through each requested tree, checks the answers and turns the figures into
// table rows, CSV and an HTML page. runWorkload goes over the sweep's combinations; for each,
// traceWorkloads makes or reads the rays once, then builds one tree after another in the same
// scene and traces every ray set through it. Answers are kept until the last tree is done, because
// the Embree row, when asked for, is traced last and serves as reference for the rows before it.
// The report works from the finished text cells alone and finds them by column title.
std::string format(const char* pattern, double value) {
    char text[64];
    // The pattern must take exactly one double. snprintf never writes past the buffer: a text
    // longer than 63 characters would be cut, not overflow.
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The reference answers of the sampled rays, by a search of all the tree's triangles on the workers.
std::vector<Vec3> triangleCorners(const SPTree& tree) {
    // Corner k of triangle i lands at 3 * i + k, so triangle 2 fills entries 6 to 8. checkAnswer
    // and searchAllTriangles rely on this order to get from a triangle number to its corners.
    std::vector<Vec3> corners;
    corners.reserve(size_t(tree.triangleCount) * 3);
    for (int i = 0; i < tree.triangleCount; ++i) {
        for (int k = 0; k < 3; ++k) corners.push_back(tree.allTriangles[i]->vertex[k]);
    }
    return corners;
}

// answers[k] belongs to ray sample[k], not to ray k; checkRows has to go through the sample in the
// same way.
std::vector<WorkHit> searchReference(const std::vector<Vec3>& corners, const std::vector<WorkRay>& rays,
                                     const std::vector<size_t>& sample) {
    std::vector<WorkHit> answers(sample.size());
    std::atomic<size_t> next{0};
    sharedWorkers().run([&](int) {
        // The atomic counter gives each index to one worker only, so every slot of answers has a
        // single writer and needs no lock. With 3 samples and 2 workers, the indices 0, 1 and 2
        // are worked on, and the values 3 and 4 end the two loops. The lambda holds references to
        // locals, so run must not return before the workers are done.
        for (size_t i = next++; i < sample.size(); i = next++) answers[i] = searchAllTriangles(corners, rays[sample[i]]);
    });
    return answers;
}

}  // namespace

double WorkloadResult::millionRaysPerSecond() const {
    // For example, 2,000,000 rays in 0.5 s give 4. A trace with no measured time gives 0 instead
    // of a division by zero.
    return figures.wallSeconds > 0 ? double(figures.rays) / figures.wallSeconds / 1e6 : 0;
}

std::vector<std::string> workloadTitles() {
    // workloadCells must return its cells in this same order and number. The report looks up
    // "tree", "workload", "Mrays/s", "checked", "mismatches" and "explained" by these exact words,
    // so a renamed title has to change there too.
    return {"tree",  "workload",  "threads", "rays",    "build_s",   "wall_s",   "cpu_s",
            "Mrays/s", "Mrays/cpu_s", "tests/ray", "visits/ray", "hits", "checked", "mismatches", "explained"};
}

std::vector<std::string> workloadCells(const WorkloadResult& r, bool forCsv) {
    const WorkloadFigures& f = r.figures;
    // An empty workload divides by 1, so its per-ray figures come out as 0 and not as NaN.
    const double rays = f.rays > 0 ? double(f.rays) : 1;
    // CSV cells keep more digits because they are read back as numbers, by writeWorkloadReport
    // among others: 0.0123456 s is "0.012346" in CSV and "0.012" in the table.
    const char* seconds = forCsv ? "%.6f" : "%.3f";
    return {r.kind,
            r.workload,
            std::to_string(f.threads),
            std::to_string(f.rays),
            format(seconds, r.buildSeconds),
            format(seconds, f.wallSeconds),
            format(seconds, f.processorSeconds),
            format(forCsv ? "%.4f" : "%.2f", r.millionRaysPerSecond()),
            format(forCsv ? "%.4f" : "%.2f", f.processorSeconds > 0 ? double(f.rays) / f.processorSeconds / 1e6 : 0),
            r.hasTests ? format(forCsv ? "%.4f" : "%.2f", double(f.tests) / rays) : "-",
            r.hasTests ? format(forCsv ? "%.4f" : "%.2f", double(f.nodeVisits) / rays) : "-",
            std::to_string(f.hits),
            r.isReference ? "reference" : r.checked < 0 ? "-" : std::to_string(r.checked),
            r.isReference || r.checked < 0 ? "-" : std::to_string(r.mismatches),
            r.isReference || r.checked < 0 ? "-" : std::to_string(r.explained)};
}

namespace {

// The reference answers and the check of every row of one workload against them.
void checkRows(std::vector<WorkloadResult>& results, const std::vector<std::vector<WorkHit>>& answers,
               const std::vector<WorkRay>& rays, const std::vector<Vec3>& corners, bool embree,
               const std::vector<size_t>& sample, const std::vector<WorkHit>& searched) {
    // Counts one answer into its row. An answer that is the same adds to neither count, so the
    // agreeing rays are checked - mismatches - explained.
    auto check = [&](WorkloadResult& result, size_t ray, const WorkHit& reference, const WorkHit& answer) {
        switch (checkAnswer(corners, rays[ray], reference, answer)) {
            case AnswerCheck::Same: break;
            case AnswerCheck::Explained: ++result.explained; break;
            case AnswerCheck::Mismatch: ++result.mismatches; break;
        }
    };
    for (size_t row = 0; row < results.size(); ++row) {
        WorkloadResult& result = results[row];
        if (embree) {
            const std::vector<WorkHit>& reference = answers.back();
            // The last row is the reference itself: it is marked as such and not compared, and its
            // checked stays at -1.
            if (row + 1 == results.size()) {
                result.isReference = true;
                continue;
            }
            result.checked = int64_t(rays.size());
            for (size_t i = 0; i < rays.size(); ++i) check(result, i, reference[i], answers[row][i]);
        } else {
            result.checked = int64_t(sample.size());
            // k numbers the searched answers and sample[k] the ray, so the tree's full answer list
            // is indexed by sample[k] while searched is indexed by k.
            for (size_t k = 0; k < sample.size(); ++k) check(result, sample[k], searched[k], answers[row][sample[k]]);
        }
    }
}

// Rows of CSV cells seen through their titles, with the parameter columns other than the
// combination that differ between rows: a row's setting.
class WorkloadRows {
public:
    // Keeps a reference to the rows, which must outlive this view. Each row needs a cell for every
    // title, since the cells are indexed by the title's position.
    explicit WorkloadRows(const ReportRows& rows) : rows_(rows) {
        const std::vector<std::string> parameters = parameterTitles();
        for (size_t c = 0; c < rows.titles.size(); ++c) {
            const std::string& title = rows.titles[c];
            index_.push_back(title);
            // The combination's number is left out because it only counts the settings; the
            // parameters that differ already tell them apart.
            if (title == "combination" ||
                std::find(parameters.begin(), parameters.end(), title) == parameters.end()) {
                continue;
            }
            for (const auto& row : rows.rows) {
                // Comparing with the first row is enough to find a column that varies: depths 10,
                // 10, 20 differ at the third row, widths 64, 64, 64 never do. Without rows the
                // loop does not run, so front() is not reached.
                if (row[c] != rows.rows.front()[c]) {
                    varying_.push_back(c);
                    break;
                }
            }
        }
    }
    std::string cell(const std::vector<std::string>& row, const char* title) const {
        // A title that is not found gives the position past the end, and the test below turns that
        // into an empty cell.
        const size_t c = size_t(std::find(index_.begin(), index_.end(), title) - index_.begin());
        return c < row.size() ? row[c] : "";
    }
    // "depth 10, width 64" for the parameters that vary; empty when none does.
    std::string setting(const std::vector<std::string>& row) const {
        // Rows with the same varying values get the same text, character for character, which lets
        // the report use it as a key for grouping and lookup.
        std::string text;
        for (size_t c : varying_) text += (text.empty() ? "" : ", ") + rows_.titles[c] + " " + row[c];
        return text;
    }
    bool settingsVary() const { return !varying_.empty(); }

private:
    const ReportRows& rows_;
    std::vector<std::string> index_;
    std::vector<size_t> varying_;
};

// One line of the side-by-side tables: a tree under one setting.
struct TreeLine {
    std::string tree, setting;
    bool operator==(const TreeLine& other) const { return tree == other.tree && setting == other.setting; }
};

// A table of one line per tree and setting, one column per workload; `cell` gives the <td> of a
// line's row of a workload (null where there is none).
std::string sideBySide(const char* id, const WorkloadRows& view, const std::vector<TreeLine>& lines,
                       const std::vector<std::string>& workloads,
                       const std::function<std::string(const std::vector<std::string>*)>& cell,
                       const std::function<const std::vector<std::string>*(const TreeLine&, const std::string&)>& find) {
    std::string html = std::string("<table id=\"") + id + "\">\n<tr><th>tree</th>";
    // The setting column appears in the heading and in each line under the same condition;
    // changing one alone would shift the workload columns.
    if (view.settingsVary()) html += "<th>setting</th>";
    for (const std::string& w : workloads) html += "<th>" + htmlEscape(w) + "</th>";
    html += "</tr>\n";
    for (const TreeLine& line : lines) {
        html += "<tr><td>" + htmlEscape(line.tree) + "</td>";
        if (view.settingsVary()) html += "<td>" + htmlEscape(line.setting) + "</td>";
        // A tree may have no row for a workload, so cell is called with null too and must still
        // return a <td> to keep the columns lined up.
        for (const std::string& w : workloads) html += cell(find(line, w));
        html += "</tr>\n";
    }
    return html + "</table>\n";
}

// Text that does not start with a number, such as "-", reads as 0.
double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace

bool writeWorkloadReport(const std::string& folder, const ReportRows& rows, const std::string& description,
                         std::string& message) {
    const WorkloadRows view(rows);
    std::vector<std::string> workloads;
    std::vector<TreeLine> lines;
    // The setting is part of the key, so trees compete only with trees run under the same
    // parameters.
    std::map<std::pair<std::string, std::string>, double> best;   // by setting and workload
    for (const auto& row : rows.rows) {
        const std::string workload = view.cell(row, "workload");
        const TreeLine line{view.cell(row, "tree"), view.setting(row)};
        // Searching the list, rather than using a set, keeps workloads and lines in the order in
        // which the rows first name them.
        if (std::find(workloads.begin(), workloads.end(), workload) == workloads.end()) workloads.push_back(workload);
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
        // A new key starts at 0, so the first speed read replaces it. Speeds of 3.1 and 4.25 leave
        // 4.25.
        double& fastest = best[{line.setting, workload}];
        fastest = std::max(fastest, number(view.cell(row, "Mrays/s")));
    }
    auto find = [&](const TreeLine& line, const std::string& workload) -> const std::vector<std::string>* {
        for (const auto& row : rows.rows) {
            if (view.cell(row, "tree") == line.tree && view.cell(row, "workload") == workload &&
                view.setting(row) == line.setting) {
                // The pointer goes into rows.rows, which does not change while the page is built.
                // Of several rows that match, the first is taken.
                return &row;
            }
        }
        return nullptr;
    };

    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>tolvanne-bench: workloads</title>\n<style>\n"
        "body { font-family: sans-serif; margin: 2em; }\n"
        "table { border-collapse: collapse; margin-bottom: 2em; }\n"
        "th, td { border: 1px solid #999; padding: 0.3em 0.8em; text-align: right; }\n"
        "th:first-child, td:first-child { text-align: left; }\n"
        "td.best { font-weight: bold; }\n"
        "</style>\n</head>\n<body>\n<h1>tolvanne-bench: workloads</h1>\n<p>" + htmlEscape(description) + "</p>\n";
    html += "<h2>Millions of rays per second</h2>\n<p>Each tree's nearest-hit queries alone, by wall time; "
            "the fastest of each workload in bold.</p>\n";
    html += sideBySide("rays-per-second", view, lines, workloads, [&](const std::vector<std::string>* row) {
        if (row == nullptr) return std::string("<td></td>");
        const double value = number(view.cell(*row, "Mrays/s"));
        // Exact comparison works because both numbers were parsed from the same cell text. It uses
        // the CSV's four decimals while the page shows two: 4.2512 and 4.2541 both read 4.25, and
        // only the second is bold. Equal speeds are all bold.
        const bool isBest = value == best[{view.setting(*row), view.cell(*row, "workload")}];
        return std::string("<td") + (isBest ? " class=\"best\"" : "") + ">" + format("%.2f", value) + "</td>";
    }, find);
    html += "<h2>Answers checked against the reference</h2>\n<p>Mismatches (differences from the reference "
            "with no known reason) of the rays checked; in brackets the explained differences, at an edge "
            "(a ray through the shared edge of two triangles).</p>\n";
    html += sideBySide("mismatches", view, lines, workloads, [&](const std::vector<std::string>* row) {
        if (row == nullptr) return std::string("<td></td>");
        const std::string checked = view.cell(*row, "checked");
        // A compared row reads like "2 (5) of 1000": 2 mismatches and 5 explained differences
        // among 1000 rays checked. The words "reference" and "-" pass through unchanged.
        const std::string text = checked == "reference" || checked == "-"
                                     ? checked
                                     : view.cell(*row, "mismatches") + " (" + view.cell(*row, "explained") + ") of " + checked;
        return "<td>" + htmlEscape(text) + "</td>";
    }, find);
    html += "<h2>All figures</h2>\n<table id=\"figures\">\n<tr>";
    for (const std::string& title : rows.titles) html += "<th>" + htmlEscape(title) + "</th>";
    html += "</tr>\n";
    for (const auto& row : rows.rows) {
        html += "<tr>";
        for (const std::string& cell : row) html += "<td>" + htmlEscape(cell) + "</td>";
        html += "</tr>\n";
    }
    html += "</table>\n</body>\n</html>\n";

    const std::string path = folder + "/report.html";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(html.data(), 1, html.size(), file) == html.size();
    // fclose writes out what is still buffered, so a full disk may show up only here. It is a
    // statement of its own so that the file is closed even when the write came up short.
    const bool closed = file != nullptr && std::fclose(file) == 0;
    if (!written || !closed) {
        message = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

namespace {

// One run's rows: the scene of `options`, its workloads made (or read), every tree and the embree
// row tracing them, each row checked; false with `message` when something fails.
bool traceWorkloads(const BenchOptions& options, ProgressLine& progress, std::vector<WorkloadResult>& results,
                    std::string& message) {
    progress.show("loading the scene");
    std::ostream discard(nullptr);
    // A stream without a buffer drops what is written to it, which keeps messages from the loading
    // off the console. The pointer to this local is taken back right after the build, before the
    // stream goes out of scope.
    setErrorConsole(&discard);
    // The deleter frees the scene on every return below, the failing ones included; it is not
    // called for a null scene.
    std::unique_ptr<Scene, void (*)(Scene*)> scene(buildBenchScene(options, message), destroyScene);
    setErrorConsole(nullptr);
    progress.clear();
    if (scene == nullptr) return false;
    // Each workload's rays: from the file, or made over the image plane and the light samples as
    // the render sets them up, the primary hits through the start-up scene's tree.
    struct Rays {
        // results[i] and answers[i] belong to the same tree: traceRow appends to both together and
        // checkRows pairs them by position.
        std::string name;
        std::vector<WorkRay> rays;
        std::vector<WorkloadResult> results;
        std::vector<std::vector<WorkHit>> answers;
        std::vector<size_t> sample;             // the rays searched, where no Embree row is run
        std::vector<WorkHit> searched;
    };
    std::vector<Rays> workloads;
    if (!options.raysFile.empty()) {
        // Rays from a file need no image plane, light samples or primary hits, so this branch sets
        // up none of them and leaves the scene's tree as it is.
        workloads.push_back(Rays{"file", {}, {}, {}, {}, {}});
        if (!readRayFile(options.raysFile, workloads.back().rays, message)) return false;
    } else {
        // The primary hits come from a tree: the start-up one where the run has it, else the
        // first the run asks for (every kind gives the same nearest hits).
        if (scene->tree == nullptr) {
            const TreeKind first = options.trees.empty() ? TreeKind::BSP : options.trees.front();
            if (!rebuildTree(*scene, first, &message)) return false;
        }
        Renderer& renderer = *scene->renderer;
        // The size must be set before setupImagePlane, and both setup calls must come before
        // makeWorkloadRays, which reads the image plane and the light samples.
        renderer.width = windowWidth;
        renderer.height = windowHeight;
        setupImagePlane(renderer);
        buildLightSamples(renderer);
        std::vector<Workload> kinds = options.workloads;
        // The list of workloads wins over the single one, which is used only when the list is
        // empty.
        if (kinds.empty()) kinds.push_back(options.workload);
        for (Workload kind : kinds) {
            WorkloadSettings settings;
            settings.workload = kind;
            settings.seed = options.seed;
            settings.aoRays = options.aoRays;
            settings.aoDistance = options.aoDistance;
            workloads.push_back(Rays{workloadName(kind), {}, {}, {}, {}, {}});
            progress.show("making the " + workloads.back().name + " rays");
            workloads.back().rays = makeWorkloadRays(renderer, *scene->tree, scene->bounds, settings);
            progress.clear();
        }
    }
    // Only the first workload's rays are written. This happens before any tree is built, so an
    // unwritable path fails early.
    if (!options.writeRays.empty() && !writeRayFile(options.writeRays, workloads.front().rays, message)) return false;

    // Each tree built once, then tracing every workload.
    // False, with the line in `message`, when the tree does not fit in memory.
    auto traceRow = [&](const char* kind, bool embree) {
        TreeResult built;
        progress.show(std::string(kind) + ": building");
#if TOLVANNE_EMBREE
        if (embree) buildEmbreeTree(*scene, built);
#endif
        if (!embree) {
            TreeKind treeKind = TreeKind::KD;
            for (TreeKind k : options.trees) {
                // Names are compared as text because kind is a C string, and == on two of those
                // would compare addresses. The callers below take the name from options.trees, so
                // one entry matches.
                if (std::string(kind) == treeKindName(k)) treeKind = k;
            }
            if (!buildTree(*scene, treeKind, built, message)) return false;
        }
        // The tree is built once for all workloads, so each of its rows carries the same build
        // time.
        for (Rays& w : workloads) {
            WorkloadResult result;
            result.kind = kind;
            result.workload = w.name;
            result.hasTests = !embree;
            result.buildSeconds = built.buildWallSeconds;
            progress.show(result.kind + ": tracing " + std::to_string(w.rays.size()) + " " + w.name + " rays");
            std::vector<WorkHit> hits;
            traceWorkload(*scene->tree, w.rays, sharedWorkers(), hits, result.figures);
            // The sample is searched once per workload, after the first tree's trace, and the
            // later trees are held against the same answers. It runs after traceWorkload has
            // filled the figures, so its time is not in them. With 1000 rays or fewer, all of them
            // are searched.
            if (!options.embree && w.sample.empty() && !w.rays.empty()) {
                progress.show("searching all triangles for " + std::to_string(std::min(w.rays.size(), kSearchedRays)) + " rays");
                w.sample = sampleRays(w.rays.size(), kSearchedRays);
                w.searched = searchReference(triangleCorners(*scene->tree), w.rays, w.sample);
            }
            progress.clear();
            w.results.push_back(result);
            // The move avoids copying one hit per ray; hits is not used again in this round.
            w.answers.push_back(std::move(hits));
        }
        return true;
    };
    for (TreeKind kind : options.trees) {
        if (!traceRow(treeKindName(kind), false)) return false;
    }
    // Must stay after the loop over the trees, since checkRows takes the last row as the
    // reference.
    if (options.embree && !traceRow("embree", true)) return false;

    // The check: every ray against the Embree row, or the sample against the search.
    const std::vector<Vec3> corners = scene->tree != nullptr ? triangleCorners(*scene->tree) : std::vector<Vec3>();
    for (Rays& w : workloads) {
        checkRows(w.results, w.answers, w.rays, corners, options.embree, w.sample, w.searched);
        results.insert(results.end(), w.results.begin(), w.results.end());
    }

    // Only one answer list is written: the first workload's, from the first row traced, which is
    // the first tree of the options or Embree when there is none.
    if (!options.writeHits.empty() && !workloads.front().answers.empty() &&
        !writeHitFile(options.writeHits, workloads.front().answers.front(), message)) {
        return false;
    }
    return true;
}

}  // namespace

int runWorkload(const BenchOptions& options, std::ostream& out, std::string& message) {
    // A sweep or a shard: rows end with their combination and parameters, and CSV rows are
    // printed as each combination ends.
    const SweepPlan& plan = options.sweep;
    const bool withParameters = plan.parameterColumns();
    ReportRows reportRows;
    reportRows.titles = workloadTitles();
    reportRows.workloads = true;
    if (withParameters) {
        for (const std::string& t : parameterTitles()) reportRows.titles.push_back(t);
    }
    const bool streamCsv = withParameters && options.csv;
    // Streamed CSV prints its heading here once, with no rows, because each later call prints a
    // single row without one.
    if (streamCsv && !options.noHeader) printRows(out, reportRows.titles, {}, true, true);

    ProgressLine progress;
    std::vector<std::vector<std::string>> shown;
    for (int combination = 0; combination < plan.combinationCount(); ++combination) {
        if (!plan.inShard(combination)) continue;
        // Each combination gets its own copy of the options, and traceWorkloads loads a scene
        // afresh for it, so no tree or setting carries over to the next.
        const BenchOptions runOptions = plan.optionsFor(options, combination);
        std::vector<WorkloadResult> results;
        // A failure ends the whole run, without a report; CSV rows already streamed from earlier
        // combinations stay in the output.
        if (!traceWorkloads(runOptions, progress, results, message)) return 1;
        const std::vector<std::string> parameters =
            withParameters ? parameterCells(combination, runOptions) : std::vector<std::string>();
        for (const WorkloadResult& result : results) {
            // Each result is formatted twice: always as CSV for the report, which reads numbers
            // back from the cells, and once more in the form chosen for the output.
            std::vector<std::string> row = workloadCells(result, true);
            row.insert(row.end(), parameters.begin(), parameters.end());
            reportRows.rows.push_back(row);
            std::vector<std::string> cells = workloadCells(result, options.csv);
            cells.insert(cells.end(), parameters.begin(), parameters.end());
            if (streamCsv) {
                printRows(out, reportRows.titles, {cells}, true, false);
            } else {
                shown.push_back(cells);
            }
        }
    }
    if (!streamCsv) printRows(out, reportRows.titles, shown, options.csv, !options.noHeader);
    out.flush();
    // Output may be buffered, so the stream is tested only after the flush; a closed pipe or full
    // disk then gives exit status 1.
    if (!out) {
        message = "cannot write the figures to standard output";
        return 1;
    }
    if (options.report) {
        std::string description = "Rays traced as nearest-hit queries alone on " +
                                  std::to_string(sharedWorkers().width()) + " thread(s)";
        // Size and light kind are named here only when they are the same for every row; a swept
        // one is listed with its values below.
        if (!plan.sweeps("size")) description += "; image " + std::to_string(options.width) + " x " + std::to_string(options.height);
        if (!plan.sweeps("area-lights")) description += options.areaLights ? ", area lights" : ", point lights";
        description += ", seed " + std::to_string(options.seed);
        description += options.embree ? "; checked against the embree row" : "; checked against a search of all triangles on a sample";
        for (const SweepAxis& axis : plan.axes) {
            description += std::string("; sweep ") + axis.parameter->name + ":";
            // The values are joined by commas, as in "; sweep depth:10,20".
            for (size_t i = 0; i < axis.values.size(); ++i) description += (i ? "," : "") + axis.values[i];
        }
        if (plan.sharded) description += "; shard " + std::to_string(plan.shardIndex) + "/" + std::to_string(plan.shardCount);
        if (!writeWorkloadReport(options.outputDirectory, reportRows, description + ".", message)) return 1;
    }
    return 0;
}
