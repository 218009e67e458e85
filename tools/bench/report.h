// report.html: one self-contained page comparing the trees of a run or of joined sweep rows.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The rows a report shows, as the bench's CSV has them: the result columns, then (for a sweep,
// a shard or a run) "combination" and the parameter columns.
struct ReportRows {
    std::vector<std::string> titles;                 // CSV titles
    std::vector<std::vector<std::string>> rows;      // one per tree and combination
    bool imagesInFolders = false;                    // each combination's images in its own folder
    bool workloads = false;                          // a workload run's rows (workloadTitles), no images
};

// A pixel traced with --trace-pixel: each tree's rays and steps for it, as text.
struct ReportPixelTrace {
    std::string pixel;                                        // "X,Y"
    std::vector<std::pair<std::string, std::string>> trees;   // the tree's name, its trace
};

struct ReportSource {
    std::string description;                                  // "a run", or the CSV files' names
    std::vector<std::pair<std::string, std::string>> facts;   // further lines for the parameters
    std::vector<ReportPixelTrace> pixelTraces;                // shown side by side, tree by tree
};

// Writes `folder`/report.html through a temporary file in the same folder, renamed into place
// once complete; on failure nothing is left under either name and `error` says why. Images are
// referenced relative to the folder and shown where they exist.
bool writeReport(const std::string& folder, const ReportRows& rows, const ReportSource& source,
                 std::string& error);

// The page itself (writeReport's content), for the given folder.
std::string reportHtml(const std::string& folder, const ReportRows& rows, const ReportSource& source);

// Text made safe for HTML element content and attribute values.
std::string htmlEscape(const std::string& text);

// Reads the rows of CSV files the bench wrote (headers optional, repeated headers skipped), a
// render's or a workload run's, in the order of their combination numbers; false with `error` naming the file when one cannot
// be read or is not the bench's own output.
bool readBenchCsv(const std::vector<std::string>& files, ReportRows& rows, std::string& error);
