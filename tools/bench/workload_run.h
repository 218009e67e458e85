// A run of tolvanne-bench over a workload of queries (--workload other than render, or --rays):
// the rays made or read once, every tree and the Embree row tracing them, each row's answers
// checked against a reference, one row of figures per tree.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/report.h"
#include "bench/workload.h"

// One row of a workload run.
struct WorkloadResult {
    std::string kind;                  // "oc", ..., "embree"
    std::string workload;              // "primary", ..., or "file" for --rays
    WorkloadFigures figures;
    double buildSeconds = 0;           // wall time of the tree's build
    bool hasTests = true;              // the Embree row counts no tests nor node visits
    bool isReference = false;          // the row the others are checked against
    int64_t checked = -1;              // rays whose answers were checked; -1: none
    // Of them, those whose answer differs from the reference's for no known reason
    // (AnswerCheck::Mismatch), and those whose difference is explained (at an edge).
    int64_t mismatches = 0;
    int64_t explained = 0;

    double millionRaysPerSecond() const;   // by wall time
};

// The table's (or CSV's) column titles and a row's cells.
std::vector<std::string> workloadTitles();
std::vector<std::string> workloadCells(const WorkloadResult& result, bool forCsv);

// report.html in the folder from rows of CSV cells (workloadTitles(), then in a sweep or a shard
// the parameter columns): millions of rays per second per tree for each workload side by side
// (one line per tree and setting of the other parameters), the mismatches of each, and every
// row's figures; description heads the page.
bool writeWorkloadReport(const std::string& folder, const ReportRows& rows, const std::string& description,
                         std::string& message);

// Runs the options' workloads, over every combination of a sweep in the shard; the rows go to
// out (a table, or CSV with --csv, a sweep's rows as each combination ends). Returns the exit
// status; on failure, message says what failed.
int runWorkload(const BenchOptions& options, std::ostream& out, std::string& message);
