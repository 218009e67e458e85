// The workload run: rays, each tree's trace, the check against the reference, the rows.
#include "bench/workload_run.h"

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
            "Mrays/s", "tests/ray", "visits/ray", "hits", "checked", "mismatches", "at_edges"};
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
            r.hasTests ? format(forCsv ? "%.4f" : "%.2f", double(f.tests) / rays) : "-",
            r.hasTests ? format(forCsv ? "%.4f" : "%.2f", double(f.nodeVisits) / rays) : "-",
            std::to_string(f.hits),
            r.isReference ? "reference" : r.checked < 0 ? "-" : std::to_string(r.checked),
            r.isReference || r.checked < 0 ? "-" : std::to_string(r.mismatches),
            r.isReference || r.checked < 0 ? "-" : std::to_string(r.atEdges)};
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

    // The rays: from the file, or made over the image plane and the light samples as the render
    // sets them up, the primary hits through the start-up scene's tree.
    std::vector<WorkRay> rays;
    std::string workload = workloadName(options.workload);
    if (!options.raysFile.empty()) {
        if (!readRayFile(options.raysFile, rays, message)) return 1;
        workload = "file";
    } else {
        Renderer& renderer = *scene->renderer;
        renderer.width = windowWidth;
        renderer.height = windowHeight;
        setupImagePlane(renderer);
        buildLightSamples(renderer);
        WorkloadSettings settings;
        settings.workload = options.workload;
        settings.seed = options.seed;
        settings.aoRays = options.aoRays;
        settings.aoDistance = options.aoDistance;
        progress.show("making the " + workload + " rays");
        rays = makeWorkloadRays(renderer, *scene->tree, scene->bounds, settings);
        progress.clear();
    }
    if (!options.writeRays.empty() && !writeRayFile(options.writeRays, rays, message)) return 1;

    std::vector<WorkloadResult> results;
    std::vector<std::vector<WorkHit>> answers;
    std::vector<size_t> sample;                 // the rays searched, where no Embree row is run
    std::vector<WorkHit> searched;
    auto traceRow = [&](const char* kind, bool embree) {
        WorkloadResult result;
        result.kind = kind;
        result.workload = workload;
        result.hasTests = !embree;
        TreeResult built;
        progress.show(result.kind + ": building");
#if TOLVANNE_EMBREE
        if (embree) buildEmbreeTree(*scene, built);
#endif
        if (!embree) {
            TreeKind treeKind = TreeKind::KD;
            for (TreeKind k : options.trees) {
                if (result.kind == treeKindName(k)) treeKind = k;
            }
            buildTree(*scene, treeKind, built);
        }
        result.buildSeconds = built.buildWallSeconds;
        progress.show(result.kind + ": tracing " + std::to_string(rays.size()) + " " + workload + " rays");
        std::vector<WorkHit> hits;
        traceWorkload(*scene->tree, rays, sharedWorkers(), hits, result.figures);
        if (!options.embree && sample.empty() && !rays.empty()) {
            progress.show("searching all triangles for " + std::to_string(std::min(rays.size(), kSearchedRays)) + " rays");
            sample = sampleRays(rays.size(), kSearchedRays);
            searched = searchReference(triangleCorners(*scene->tree), rays, sample);
        }
        progress.clear();
        results.push_back(result);
        answers.push_back(std::move(hits));
    };
    for (TreeKind kind : options.trees) traceRow(treeKindName(kind), false);
    if (options.embree) traceRow("embree", true);

    // The check: every ray against the Embree row, or the sample against the search.
    const std::vector<Vec3> corners = results.empty() ? std::vector<Vec3>() : triangleCorners(*scene->tree);
    auto check = [&](WorkloadResult& result, size_t ray, const WorkHit& reference, const WorkHit& answer) {
        if (sameAnswer(reference, answer)) return;
        ++result.mismatches;
        if (differenceAtEdge(corners, rays[ray], reference, answer)) ++result.atEdges;
    };
    for (size_t row = 0; row < results.size(); ++row) {
        WorkloadResult& result = results[row];
        if (options.embree) {
            const std::vector<WorkHit>& reference = answers.back();
            if (row + 1 == results.size()) {
                result.isReference = true;
                continue;
            }
            result.checked = int64_t(rays.size());
            for (size_t i = 0; i < rays.size(); ++i) check(result, i, reference[i], answers[row][i]);
        } else {
            result.checked = int64_t(sample.size());
            for (size_t k = 0; k < sample.size(); ++k) {
                check(result, sample[k], searched[k], answers[row][sample[k]]);
            }
        }
    }

    if (!options.writeHits.empty() && !answers.empty() && !writeHitFile(options.writeHits, answers.front(), message)) {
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
    return 0;
}
