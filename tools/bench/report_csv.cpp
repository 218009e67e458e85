// Reading the bench's own CSV output back for a report: joined shards, with or without headers.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "bench/bench_report.h"
#include "bench/report.h"
#include "bench/sweep.h"
#include "bench/workload_run.h"

namespace {

std::vector<std::string> splitCsv(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.push_back("");
    return cells;
}

std::string joinCsv(const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + cells[i];
    return line;
}

bool isNumber(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(value);
}

bool isName(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool readBenchCsv(const std::vector<std::string>& files, ReportRows& rows, std::string& error) {
    const std::vector<std::string> resultColumns = resultTitles(true);
    std::vector<std::string> sweepColumns = resultColumns;
    for (const std::string& t : parameterTitles()) sweepColumns.push_back(t);
    // A plain run's rows end with its own parameters (meshes, triangles, ...): the report reads
    // them as plain rows, those cells telling rows apart only.
    std::vector<std::string> runColumns = resultColumns;
    for (const std::string& t : runParameterTitles()) runColumns.push_back(t);
    // A workload run's rows: the workload columns, with the sweep's parameter columns after them
    // in a sweep or a shard.
    const std::vector<std::string> workloadColumns = workloadTitles();
    std::vector<std::string> workloadSweepColumns = workloadColumns;
    for (const std::string& t : parameterTitles()) workloadSweepColumns.push_back(t);
    const std::string plainHeader = joinCsv(resultColumns);
    const std::string runHeader = joinCsv(runColumns);
    const std::string sweepHeader = joinCsv(sweepColumns);
    const std::string workloadHeader = joinCsv(workloadColumns);
    const std::string workloadSweepHeader = joinCsv(workloadSweepColumns);
    // Workload CSVs written before the differences were told apart: their mismatches counted
    // every difference, and at_edges the explained ones among them. Read in today's form, the
    // mismatches being the unexplained ones, so that old and new files join.
    const size_t mismatchColumn = size_t(std::find(workloadColumns.begin(), workloadColumns.end(), "mismatches") -
                                         workloadColumns.begin());
    const size_t explainedColumn = mismatchColumn + 1;
    auto olderForm = [&](std::vector<std::string> columns) {
        columns[explainedColumn] = "at_edges";
        return joinCsv(columns);
    };
    const std::string olderWorkloadHeader = olderForm(workloadColumns);
    const std::string olderWorkloadSweepHeader = olderForm(workloadSweepColumns);
    // The result columns a form begins with.
    auto resultCount = [&](const std::vector<std::string>* form) {
        return form == &workloadColumns || form == &workloadSweepColumns ? workloadColumns.size() : resultColumns.size();
    };

    rows.titles.clear();
    rows.rows.clear();
    const std::vector<std::string>* form = nullptr;   // the columns every row has, once known
    std::string formSource;
    std::set<std::string> seen;                        // tree and parameters of every row so far

    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            error = "cannot read '" + file + "': " + std::strerror(errno);
            return false;
        }
        std::string line;
        int lineNumber = 0;
        bool olderCounts = false;   // the file's title line is the older form's
        while (std::getline(in, line)) {
            ++lineNumber;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            const std::string where = "'" + file + "' line " + std::to_string(lineNumber);
            const std::vector<std::string>* lineForm = nullptr;
            if (line == plainHeader || line == runHeader || line == sweepHeader) {
                lineForm = line == sweepHeader ? &sweepColumns : &resultColumns;
            } else if (line == workloadHeader || line == workloadSweepHeader) {
                lineForm = line == workloadHeader ? &workloadColumns : &workloadSweepColumns;
            } else if (line == olderWorkloadHeader || line == olderWorkloadSweepHeader) {
                lineForm = line == olderWorkloadHeader ? &workloadColumns : &workloadSweepColumns;
                olderCounts = true;
            } else {
                std::vector<std::string> cells = splitCsv(line);
                std::string runParameters;
                if (cells.size() == runColumns.size()) {
                    runParameters = joinCsv(std::vector<std::string>(cells.begin() + resultColumns.size(), cells.end()));
                    cells.resize(resultColumns.size());
                }
                if (cells.size() == resultColumns.size()) lineForm = &resultColumns;
                if (cells.size() == sweepColumns.size()) lineForm = &sweepColumns;
                if (cells.size() == workloadColumns.size()) lineForm = &workloadColumns;
                if (cells.size() == workloadSweepColumns.size()) lineForm = &workloadSweepColumns;
                if (lineForm == nullptr) {
                    error = where + " is not tolvanne-bench CSV: " + std::to_string(cells.size()) +
                            " columns, not " + std::to_string(resultColumns.size()) + ", " +
                            std::to_string(runColumns.size()) + " or " + std::to_string(sweepColumns.size()) +
                            " (the render's), nor " + std::to_string(workloadColumns.size()) + " or " +
                            std::to_string(workloadSweepColumns.size()) + " (a workload's)" +
                            " (first line: the title line '" + sweepHeader + "')";
                    return false;
                }
                // The tree's name, then numbers or empty cells (a figure a row does not have, such
                // as the reference row's tests or a run without a kd row's pixel comparison);
                // a workload row names its workload second and has "-" for a figure it lacks and
                // "reference" for the reference row's check; the parameter columns hold words or
                // numbers.
                const size_t results = resultCount(lineForm);
                const bool workloadRow = results == workloadColumns.size();
                bool ok = isName(cells[0]) && (!workloadRow || isName(cells[1]));
                for (size_t c = workloadRow ? 2 : 1; ok && c < results; ++c) {
                    ok = workloadRow ? isNumber(cells[c]) || cells[c] == "-" || cells[c] == "reference"
                                     : cells[c].empty() || isNumber(cells[c]);
                }
                for (size_t c = results; ok && c < cells.size(); ++c) {
                    ok = c == results ? isNumber(cells[c]) : !cells[c].empty();
                }
                if (!ok) {
                    error = where + " is not tolvanne-bench CSV: a cell is not what its column holds";
                    return false;
                }
                // A row is its tree (and workload) under its parameters, the combination aside.
                const std::string key = cells[0] + (workloadRow ? "|" + cells[1] : "") + "|" +
                    (cells.size() > results
                         ? joinCsv(std::vector<std::string>(cells.begin() + results + 1, cells.end()))
                         : runParameters);
                if (!seen.insert(key).second) {
                    error = where + " repeats the row of tree '" + cells[0] +
                            (workloadRow ? "' and workload '" + cells[1] : "") +
                            "' with the same parameters (a file or shard joined twice?)";
                    return false;
                }
                if (workloadRow && olderCounts && isNumber(cells[mismatchColumn]) && isNumber(cells[explainedColumn])) {
                    cells[mismatchColumn] = std::to_string(std::stoll(cells[mismatchColumn]) -
                                                           std::stoll(cells[explainedColumn]));
                }
                rows.rows.push_back(cells);
            }
            if (form != nullptr && lineForm != form) {
                error = where + " does not have the columns of " + formSource + " (rows with and without parameter columns)";
                return false;
            }
            if (form == nullptr) {
                form = lineForm;
                formSource = where;
            }
        }
        if (in.bad()) {
            error = "cannot read '" + file + "': " + std::strerror(errno);
            return false;
        }
    }
    if (rows.rows.empty()) {
        error = "no rows of figures in " + std::string(files.size() == 1 ? "'" + files[0] + "'" : "the CSV files");
        return false;
    }
    rows.titles = *form;
    rows.workloads = form == &workloadColumns || form == &workloadSweepColumns;
    if (form == &sweepColumns || form == &workloadSweepColumns) {
        // Joined shards come back into the sweep's order.
        const size_t c = resultCount(form);
        std::stable_sort(rows.rows.begin(), rows.rows.end(), [c](const auto& a, const auto& b) {
            return std::atol(a[c].c_str()) < std::atol(b[c].c_str());
        });
        rows.imagesInFolders = form == &sweepColumns;
    }
    return true;
}
