// The report and sweep tests' helpers: the shared folder, file and process helpers
// (tests/support), and lines and cells of the bench's output.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "../support/process.h"
#include "../support/test_files.h"

namespace bench_process {

using test_files::entriesOf;
using test_files::readFile;
using test_files::TempDir;
using test_files::writeFile;
using test_process::describe;
using test_process::Result;
using test_process::run;

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) result.push_back(line);
    }
    return result;
}

inline std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, separator)) cells.push_back(cell);
    return cells;
}

// How often `needle` occurs in `text`.
inline size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

}  // namespace bench_process
