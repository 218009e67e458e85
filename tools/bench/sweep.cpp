// The sweepable parameters, the combinations of a sweep and its shards.
#include "bench/sweep.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "bench/bench_options.h"

namespace {

// A whole-string decimal integer in [lo, hi], written back in its plain spelling.
bool parseWhole(const std::string& text, int lo, int hi, std::string& canonical, std::string& message) {
    // INT_MAX as the upper limit stands for "no limit" in the wording only; the range test below
    // still applies it, so an accepted value fits an int and the later atoi calls cannot overflow.
    const std::string wanted = hi == INT_MAX ? "a whole number of at least " + std::to_string(lo)
                                             : "a whole number from " + std::to_string(lo) + " to " +
                                                   std::to_string(hi);
    // strtol would skip leading blanks, so the first character is checked here: " 8" is refused,
    // while "+8" passes.
    if (text.empty() || std::strchr("+-0123456789", text[0]) == nullptr) {
        message = "needs " + wanted + ", not '" + text + "'";
        return false;
    }
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno != 0 || value < lo || value > hi) {
        message = "needs " + wanted + ", not '" + text + "'";
        return false;
    }
    // Both "08" and "+8" become "8", which lets parseSweepAxis find duplicates by comparing
    // strings.
    canonical = std::to_string(value);
    return true;
}

bool parseCount(const std::string& text, std::string& canonical, std::string& message) {
    return parseWhole(text, 0, INT_MAX, canonical, message);
}

// An image size: "N" for N x N or "WxH".
bool parseSize(const std::string& text, std::string& canonical, std::string& message) {
    // Without an 'x' the position is npos, and substr(0, npos) below takes the whole text as the
    // width.
    const size_t x = text.find('x');
    std::string width, height;
    if (!parseWhole(text.substr(0, x), 1, kMaxImageSide, width, message) ||
        (x != std::string::npos && !parseWhole(text.substr(x + 1), 1, kMaxImageSide, height, message))) {
        // Replaces the message parseWhole left about one side, so that the user sees the whole
        // size as typed. "640x" also ends here, its height being empty.
        message = "needs N or WxH with sides from 1 to " + std::to_string(kMaxImageSide) + ", not '" + text + "'";
        return false;
    }
    // "512" becomes "512x512". applySize relies on this form, and a list holding both spellings is
    // caught as a duplicate.
    canonical = width + "x" + (x == std::string::npos ? width : height);
    return true;
}

bool parseYesNo(const std::string& text, std::string& canonical, std::string& message) {
    if (text == "yes" || text == "no") {
        canonical = text;
        return true;
    }
    message = "needs yes or no, not '" + text + "'";
    return false;
}

// A workload of queries; the render is a run of its own, with other columns.
bool parseQueryWorkload(const std::string& text, std::string& canonical, std::string& message) {
    Workload workload;
    if (parseWorkload(text, workload) && workload != Workload::Render) {
        canonical = workloadName(workload);
        return true;
    }
    message = "needs primary, shadow, ao or diffuse, not '" + text + "'";
    return false;
}

// Takes a name parseQueryWorkload has already accepted, so the parse result is not checked. The
// single workload and the list are set together to keep them in agreement, which drops any
// workloads the base options listed.
void applyWorkload(BenchOptions& options, const std::string& value) {
    parseWorkload(value, options.workload);
    options.workloads = {options.workload};
}

void applySize(BenchOptions& options, const std::string& value) {
    const size_t x = value.find('x');
    options.width = std::atoi(value.substr(0, x).c_str());
    options.height = std::atoi(value.substr(x + 1).c_str());
}

// A parameter column: its title and its cell for a combination's options.
struct ParameterColumn {
    const char* title;
    std::string (*cell)(const BenchOptions& options);
};

const char* yesNo(bool value) { return value ? "yes" : "no"; }

// The order here is the order of the CSV's parameter columns. parameterTitles and parameterCells
// both walk this table, which keeps titles and cells aligned; readBenchCsv compares whole title
// lines, so adding, renaming or moving an entry makes it refuse files with the earlier titles.
const std::vector<ParameterColumn>& parameterColumns() {
    static const std::vector<ParameterColumn> columns = {
        {"width", [](const BenchOptions& o) { return std::to_string(o.width); }},
        {"height", [](const BenchOptions& o) { return std::to_string(o.height); }},
        {"depth", [](const BenchOptions& o) { return std::to_string(o.treeDepth); }},
        {"threshold", [](const BenchOptions& o) { return std::to_string(o.leafSize); }},
        {"dragon", [](const BenchOptions& o) { return std::string(yesNo(o.dragon)); }},
        {"area_lights", [](const BenchOptions& o) { return std::string(yesNo(o.areaLights)); }},
    };
    return columns;
}

}  // namespace

// Each entry pairs a parser with the function that stores the value. The second is given only the
// canonical text the first produced, which is why it converts with atoi or compares with "yes"
// without checking again.
const std::vector<SweepParameter>& sweepParameters() {
    static const std::vector<SweepParameter> parameters = {
        {"depth", "a whole number", parseCount,
         [](BenchOptions& o, const std::string& v) { o.treeDepth = std::atoi(v.c_str()); }, {"depth"}},
        {"threshold", "a whole number", parseCount,
         [](BenchOptions& o, const std::string& v) { o.leafSize = std::atoi(v.c_str()); }, {"threshold"}},
        {"size", "N or WxH", parseSize, applySize, {"width", "height"}},
        {"dragon", "yes or no", parseYesNo,
         [](BenchOptions& o, const std::string& v) { o.dragon = v == "yes"; }, {"dragon"}},
        {"area-lights", "yes or no", parseYesNo,
         [](BenchOptions& o, const std::string& v) { o.areaLights = v == "yes"; }, {"area_lights"}},
        // A workload row names its workload in a column of its own, before the parameters.
        {"workload", "primary, shadow, ao or diffuse", parseQueryWorkload, applyWorkload, {"workload"}},
    };
    return parameters;
}

// The match is exact, and null means an unknown name. The pointer leads into the static table, so
// a SweepAxis can keep it for the rest of the program.
const SweepParameter* findSweepParameter(const std::string& name) {
    for (const SweepParameter& p : sweepParameters()) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

// Turns "depth:8,12" into the depth parameter and the values "8" and "12". On failure the axis may
// be left partly filled, with the parameter set and the values before the bad one, so it is usable
// only after true.
bool parseSweepAxis(const std::string& text, SweepAxis& axis, std::string& message) {
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    axis.parameter = findSweepParameter(name);
    if (axis.parameter == nullptr) {
        std::string known;
        for (const SweepParameter& p : sweepParameters()) known += std::string(known.empty() ? "" : ", ") + p.name;
        message = "unknown parameter '" + name + "' in --sweep (choose from " + known + ")";
        return false;
    }
    // Catches both "depth" and "depth:". The name was looked up first, so a misspelt one is
    // reported as unknown rather than as lacking values.
    if (colon == std::string::npos || colon + 1 == text.size()) {
        message = "option '--sweep' needs a list of values after '" + name + ":'";
        return false;
    }
    axis.values.clear();
    const std::string list = text.substr(colon + 1);
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        const std::string value = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string canonical, why;
        // An empty piece, as after the last comma of "depth:8,", goes through the parser like any
        // other value and is refused there.
        if (!axis.parameter->parse(value, canonical, why)) {
            message = "--sweep parameter '" + name + "' " + why;
            return false;
        }
        // Compares canonical spellings, so "threshold:4,04" is refused; the same combination would
        // otherwise run twice and readBenchCsv would reject its repeated rows.
        for (const std::string& seen : axis.values) {
            if (seen == canonical) {
                message = "--sweep parameter '" + name + "' lists '" + value + "' twice";
                return false;
            }
        }
        axis.values.push_back(canonical);
        // The only successful exit comes after a value was added, so an accepted axis has at least
        // one. optionsFor needs that, as it divides by the number of values.
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool parseShard(const std::string& text, int& index, int& count, std::string& message) {
    const size_t slash = text.find('/');
    std::string k, n, ignored;
    if (slash == std::string::npos || !parseWhole(text.substr(0, slash), 1, INT_MAX, k, ignored) ||
        !parseWhole(text.substr(slash + 1), 1, INT_MAX, n, ignored)) {
        message = "option '--shard' needs K/N with 1 <= K <= N, not '" + text + "'";
        return false;
    }
    index = std::atoi(k.c_str());
    count = std::atoi(n.c_str());
    // Shards count from 1, so "3/3" is valid and "4/3" is not. Both outputs are already
    // overwritten when this fails.
    if (index > count) {
        message = "option '--shard' value '" + text + "': shard " + k + " is outside 1.." + n;
        return false;
    }
    return true;
}

bool SweepPlan::sweeps(const char* name) const {
    for (const SweepAxis& axis : axes) {
        if (std::strcmp(axis.parameter->name, name) == 0) return true;
    }
    return false;
}

// The product of the axes' sizes; with no axes it is 1, the base options alone.
int SweepPlan::combinationCount() const {
    long count = 1;
    for (const SweepAxis& axis : axes) count *= static_cast<long>(axis.values.size());
    return static_cast<int>(count);
}

// Reads the combination, counted from 0, as a number whose digits are the value indices, one digit
// per axis. Options no axis names keep their base values.
BenchOptions SweepPlan::optionsFor(const BenchOptions& base, int combination) const {
    BenchOptions options = base;
    // The last axis varies fastest.
    for (size_t a = axes.size(); a-- > 0;) {
        // With axes of 2 and 3 values, combination 4 gives 4 % 3 = 1, the last axis's second
        // value, then 4 / 3 = 1 and 1 % 2 = 1, the first axis's second value.
        const int n = static_cast<int>(axes[a].values.size());
        axes[a].parameter->apply(options, axes[a].values[static_cast<size_t>(combination % n)]);
        combination /= n;
    }
    return options;
}

// "combination" must stay first: readBenchCsv expects a number in that column, sorts by it and
// leaves it out when looking for repeated rows.
std::vector<std::string> parameterTitles() {
    std::vector<std::string> titles = {"combination"};
    for (const ParameterColumn& column : parameterColumns()) titles.push_back(column.title);
    return titles;
}

std::vector<std::string> parameterCells(int combination, const BenchOptions& options) {
    std::vector<std::string> cells = {std::to_string(combination)};
    for (const ParameterColumn& column : parameterColumns()) cells.push_back(column.cell(options));
    return cells;
}

// Builds names such as "width-640_height-480". The combination number is left out, so the name
// depends on the parameters and not on a row's place in the sweep.
std::string combinationFolder(const std::vector<std::string>& titles, const std::vector<std::string>& cells) {
    std::string name;
    for (size_t i = 0; i < titles.size() && i < cells.size(); ++i) {
        if (titles[i] == "combination") continue;
        if (!name.empty()) name += '_';
        name += titles[i] + '-';
        for (char c : cells[i]) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               c == '.' || c == '-';
            // Replacing other characters keeps path separators in a cell from splitting the name
            // into nested folders.
            name += plain ? c : '+';
        }
    }
    return name;
}

void printRows(std::ostream& out, const std::vector<std::string>& titles,
               const std::vector<std::vector<std::string>>& rows, bool csv, bool header) {
    // Cells are written without quoting, and splitCsv cuts at every comma, so a cell must not
    // contain one.
    if (csv) {
        auto line = [&](const std::vector<std::string>& cells) {
            for (size_t c = 0; c < cells.size(); ++c) out << (c > 0 ? "," : "") << cells[c];
            out << '\n';
        };
        if (header) line(titles);
        for (const auto& row : rows) line(row);
        out.flush();
        return;
    }
    std::vector<size_t> widths(titles.size(), 0);
    for (size_t c = 0; c < titles.size(); ++c) {
        // A title that is not printed must not widen its column.
        if (header) widths[c] = titles[c].size();
        for (const auto& row : rows) widths[c] = std::max(widths[c], c < row.size() ? row[c].size() : 0);
    }
    auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (size_t c = 0; c < titles.size(); ++c) {
            const std::string cell = c < cells.size() ? cells[c] : "";
            // Cannot wrap below zero, because the widths were taken over these same rows and over
            // the titles when shown. A short row gets blank cells, and cells beyond the titles are
            // dropped, unlike in the CSV form.
            const std::string padding(widths[c] - cell.size(), ' ');
            if (c > 0) text += "  ";
            // The first column is aligned left and the others right, so that figures line up by
            // their last digit.
            text += c == 0 ? cell + padding : padding + cell;
        }
        out << text << '\n';
    };
    if (header) line(titles);
    for (const auto& row : rows) line(row);
    out.flush();
}
