// The workload run: rays, each tree's trace, the check against the reference, the rows.
#include "bench/workload_run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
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

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The reference answers of the sampled rays, by a search of all the tree's triangles on the workers.
std::vector<Vec3> triangleCorners(const SPTree& tree) {
    std::vector<Vec3> corners;
    corners.reserve(size_t(tree.triangleCount) * 3);
    for (int i = 0; i < tree.triangleCount; ++i) {
        for (int k = 0; k < 3; ++k) corners.push_back(tree.allTriangles[i]->vertex[k]);
    }
    return corners;
}

std::vector<WorkHit> searchReference(const std::vector<Vec3>& corners, const std::vector<WorkRay>& rays,
                                     const std::vector<size_t>& sample) {
    std::vector<WorkHit> answers(sample.size());
    std::atomic<size_t> next{0};
    sharedWorkers().run([&](int) {
        for (size_t i = next++; i < sample.size(); i = next++) answers[i] = searchAllTriangles(corners, rays[sample[i]]);
    });
    return answers;
}

}  // namespace

double WorkloadResult::millionRaysPerSecond() const {
    return figures.wallSeconds > 0 ? double(figures.rays) / figures.wallSeconds / 1e6 : 0;
}

std::vector<std::string> workloadTitles() {
    return {"tree",  "workload",  "threads", "rays",    "build_s",   "wall_s",   "cpu_s",
            "Mrays/s", "Mrays/cpu_s", "tests/ray", "visits/ray", "hits", "checked", "mismatches", "at_edges"};
}

std::vector<std::string> workloadCells(const WorkloadResult& r, bool forCsv) {
    const WorkloadFigures& f = r.figures;
    const double rays = f.rays > 0 ? double(f.rays) : 1;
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
            r.isReference || r.checked < 0 ? "-" : std::to_string(r.atEdges)};
}

namespace {

// The reference answers and the check of every row of one workload against them.
void checkRows(std::vector<WorkloadResult>& results, const std::vector<std::vector<WorkHit>>& answers,
               const std::vector<WorkRay>& rays, const std::vector<Vec3>& corners, bool embree,
               const std::vector<size_t>& sample, const std::vector<WorkHit>& searched) {
    auto check = [&](WorkloadResult& result, size_t ray, const WorkHit& reference, const WorkHit& answer) {
        if (sameAnswer(reference, answer)) return;
        ++result.mismatches;
        if (differenceAtEdge(corners, rays[ray], reference, answer)) ++result.atEdges;
    };
    for (size_t row = 0; row < results.size(); ++row) {
        WorkloadResult& result = results[row];
        if (embree) {
            const std::vector<WorkHit>& reference = answers.back();
            if (row + 1 == results.size()) {
                result.isReference = true;
                continue;
            }
            result.checked = int64_t(rays.size());
            for (size_t i = 0; i < rays.size(); ++i) check(result, i, reference[i], answers[row][i]);
        } else {
            result.checked = int64_t(sample.size());
            for (size_t k = 0; k < sample.size(); ++k) check(result, sample[k], searched[k], answers[row][sample[k]]);
        }
    }
}

std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

}  // namespace

bool writeWorkloadReport(const std::string& folder, const std::vector<WorkloadResult>& results,
                         const std::string& description, std::string& message) {
    std::vector<std::string> workloads, trees;
    for (const WorkloadResult& r : results) {
        if (std::find(workloads.begin(), workloads.end(), r.workload) == workloads.end()) workloads.push_back(r.workload);
        if (std::find(trees.begin(), trees.end(), r.kind) == trees.end()) trees.push_back(r.kind);
    }
    auto find = [&](const std::string& tree, const std::string& workload) -> const WorkloadResult* {
        for (const WorkloadResult& r : results) {
            if (r.kind == tree && r.workload == workload) return &r;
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
        "</style>\n</head>\n<body>\n<h1>tolvanne-bench: workloads</h1>\n<p>" + escapeHtml(description) + "</p>\n";
    html += "<h2>Millions of rays per second</h2>\n<p>Each tree's nearest-hit queries alone, by wall time; "
            "the fastest of each workload in bold.</p>\n<table id=\"rays-per-second\">\n<tr><th>tree</th>";
    for (const std::string& w : workloads) html += "<th>" + escapeHtml(w) + "</th>";
    html += "</tr>\n";
    for (const std::string& t : trees) {
        html += "<tr><td>" + escapeHtml(t) + "</td>";
        for (const std::string& w : workloads) {
            const WorkloadResult* r = find(t, w);
            double best = 0;
            for (const std::string& other : trees) {
                const WorkloadResult* o = find(other, w);
                if (o != nullptr) best = std::max(best, o->millionRaysPerSecond());
            }
            if (r == nullptr) {
                html += "<td></td>";
            } else {
                const bool isBest = r->millionRaysPerSecond() == best;
                html += std::string("<td") + (isBest ? " class=\"best\"" : "") + ">" +
                        format("%.2f", r->millionRaysPerSecond()) + "</td>";
            }
        }
        html += "</tr>\n";
    }
    html += "</table>\n<h2>Answers checked against the reference</h2>\n<p>Mismatches of the rays checked; "
            "in brackets those at an edge (a ray through the shared edge of two triangles).</p>\n"
            "<table id=\"mismatches\">\n<tr><th>tree</th>";
    for (const std::string& w : workloads) html += "<th>" + escapeHtml(w) + "</th>";
    html += "</tr>\n";
    for (const std::string& t : trees) {
        html += "<tr><td>" + escapeHtml(t) + "</td>";
        for (const std::string& w : workloads) {
            const WorkloadResult* r = find(t, w);
            std::string cell;
            if (r != nullptr) {
                cell = r->isReference ? "reference"
                       : r->checked < 0 ? "-"
                                        : std::to_string(r->mismatches) + " (" + std::to_string(r->atEdges) + ") of " +
                                              std::to_string(r->checked);
            }
            html += "<td>" + cell + "</td>";
        }
        html += "</tr>\n";
    }
    html += "</table>\n<h2>All figures</h2>\n<table id=\"figures\">\n<tr>";
    for (const std::string& title : workloadTitles()) html += "<th>" + escapeHtml(title) + "</th>";
    html += "</tr>\n";
    for (const WorkloadResult& r : results) {
        html += "<tr>";
        for (const std::string& cell : workloadCells(r, false)) html += "<td>" + escapeHtml(cell) + "</td>";
        html += "</tr>\n";
    }
    html += "</table>\n</body>\n</html>\n";

    const std::string path = folder + "/report.html";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(html.data(), 1, html.size(), file) == html.size();
    const bool closed = file != nullptr && std::fclose(file) == 0;
    if (!written || !closed) {
        message = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

int runWorkload(const BenchOptions& options, std::ostream& out, std::string& message) {
    ProgressLine progress;
    progress.show("loading the scene");
    std::ostream discard(nullptr);
    setErrorConsole(&discard);
    std::unique_ptr<Scene, void (*)(Scene*)> scene(buildBenchScene(options, message), destroyScene);
    setErrorConsole(nullptr);
    progress.clear();
    if (scene == nullptr) return 1;

    // Each workload's rays: from the file, or made over the image plane and the light samples as
    // the render sets them up, the primary hits through the start-up scene's tree.
    struct Rays {
        std::string name;
        std::vector<WorkRay> rays;
        std::vector<WorkloadResult> results;
        std::vector<std::vector<WorkHit>> answers;
        std::vector<size_t> sample;             // the rays searched, where no Embree row is run
        std::vector<WorkHit> searched;
    };
    std::vector<Rays> workloads;
    if (!options.raysFile.empty()) {
        workloads.push_back(Rays{"file", {}, {}, {}, {}, {}});
        if (!readRayFile(options.raysFile, workloads.back().rays, message)) return 1;
    } else {
        // The primary hits come from a tree: the start-up one where the run has it, else the
        // first the run asks for (every kind gives the same nearest hits).
        if (scene->tree == nullptr) {
            const TreeKind first = options.trees.empty() ? TreeKind::BSP : options.trees.front();
            if (!rebuildTree(*scene, first, &message)) return 1;
        }
        Renderer& renderer = *scene->renderer;
        renderer.width = windowWidth;
        renderer.height = windowHeight;
        setupImagePlane(renderer);
        buildLightSamples(renderer);
        std::vector<Workload> kinds = options.workloads;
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
    if (!options.writeRays.empty() && !writeRayFile(options.writeRays, workloads.front().rays, message)) return 1;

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
                if (std::string(kind) == treeKindName(k)) treeKind = k;
            }
            if (!buildTree(*scene, treeKind, built, message)) return false;
        }
        for (Rays& w : workloads) {
            WorkloadResult result;
            result.kind = kind;
            result.workload = w.name;
            result.hasTests = !embree;
            result.buildSeconds = built.buildWallSeconds;
            progress.show(result.kind + ": tracing " + std::to_string(w.rays.size()) + " " + w.name + " rays");
            std::vector<WorkHit> hits;
            traceWorkload(*scene->tree, w.rays, sharedWorkers(), hits, result.figures);
            if (!options.embree && w.sample.empty() && !w.rays.empty()) {
                progress.show("searching all triangles for " + std::to_string(std::min(w.rays.size(), kSearchedRays)) + " rays");
                w.sample = sampleRays(w.rays.size(), kSearchedRays);
                w.searched = searchReference(triangleCorners(*scene->tree), w.rays, w.sample);
            }
            progress.clear();
            w.results.push_back(result);
            w.answers.push_back(std::move(hits));
        }
        return true;
    };
    for (TreeKind kind : options.trees) {
        if (!traceRow(treeKindName(kind), false)) return 1;
    }
    if (options.embree && !traceRow("embree", true)) return 1;

    // The check: every ray against the Embree row, or the sample against the search.
    const std::vector<Vec3> corners = scene->tree != nullptr ? triangleCorners(*scene->tree) : std::vector<Vec3>();
    std::vector<WorkloadResult> results;
    for (Rays& w : workloads) {
        checkRows(w.results, w.answers, w.rays, corners, options.embree, w.sample, w.searched);
        results.insert(results.end(), w.results.begin(), w.results.end());
    }

    if (!options.writeHits.empty() && !workloads.front().answers.empty() &&
        !writeHitFile(options.writeHits, workloads.front().answers.front(), message)) {
        return 1;
    }

    std::vector<std::vector<std::string>> rows;
    for (const WorkloadResult& result : results) rows.push_back(workloadCells(result, options.csv));
    printRows(out, workloadTitles(), rows, options.csv, !options.noHeader);
    out.flush();
    if (!out) {
        message = "cannot write the figures to standard output";
        return 1;
    }
    if (options.report) {
        const std::string description =
            "Rays traced as nearest-hit queries alone on " + std::to_string(sharedWorkers().width()) +
            " thread(s); image " + std::to_string(options.width) + " x " + std::to_string(options.height) +
            (options.areaLights ? ", area lights" : ", point lights") + ", seed " + std::to_string(options.seed) +
            (options.embree ? "; checked against the embree row." : "; checked against a search of all triangles on a sample.");
        if (!writeWorkloadReport(options.outputDirectory, results, description, message)) return 1;
    }
    return 0;
}
