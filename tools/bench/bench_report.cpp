// Table and CSV output: the same columns in the same order in both.
#include "bench/bench_report.h"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <string>

namespace {

// Pairs the two headings of one figure. Both live in a single entry so that the table and the CSV
// can't drift apart in column order.
struct Column {
    const char* tableTitle;
    const char* csvTitle;
};

// One entry per column, in printing order; cells() below fills them in the same order.
constexpr Column kColumns[] = {
    {"tree", "tree"},
    {"build s", "build_seconds"},
    {"nodes", "nodes"},
    {"leaves", "leaves"},
    {"max depth", "max_depth"},
    {"tris/leaf", "triangles_per_leaf"},
    {"memory bytes", "memory_bytes"},
    {"render s", "render_seconds"},
    {"primary rays", "primary_rays"},
    {"reflection rays", "reflection_rays"},
    {"shadow rays", "shadow_rays"},
    {"Mrays/s", "million_rays_per_second"},
    {"tests/pixel", "tests_per_pixel"},
    {"pixels != kd", "pixels_differing_from_kd"},
    // Added later, so at the end: scripts that read the columns above by position keep working.
    {"build wall s", "build_wall_seconds"},
    {"render wall s", "render_wall_seconds"},
    {"threads", "threads"},
    // Where a tree's time goes: node visits and box tests beside the triangle tests, per pixel and
    // per ray of each kind (primary, shadow, mirror), and the tree's surface-area cost.
    {"visits/pixel", "node_visits_per_pixel"},
    {"boxes/pixel", "box_tests_per_pixel"},
    {"primary tests/ray", "primary_tests_per_ray"},
    {"primary visits/ray", "primary_node_visits_per_ray"},
    {"shadow tests/ray", "shadow_tests_per_ray"},
    {"shadow visits/ray", "shadow_node_visits_per_ray"},
    {"mirror tests/ray", "mirror_tests_per_ray"},
    {"mirror visits/ray", "mirror_node_visits_per_ray"},
    {"SAH cost", "sah_cost"},
    {"EPO", "end_point_overlap"},
};
// Taken from the array, so a new entry in kColumns is counted by itself. The printing loops index
// each row up to this count, so cells() must return exactly as many strings, and a column is added
// in both places at once.
constexpr size_t kColumnCount = sizeof(kColumns) / sizeof(kColumns[0]);

// Fixed notation with the given number of decimals: 2.5 with 3 gives "2.500". snprintf never
// writes past the buffer, so a result longer than 63 characters would be cut short.
std::string formatFixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// The cells of a row; the table rounds for reading, CSV keeps more digits for scripts. A figure
// the row does not have is an empty CSV cell and a "-" in the table.
std::vector<std::string> cells(const TreeResult& r, bool forCsv) {
    const int secondsDigits = forCsv ? 6 : 3;
    const int ratioDigits = forCsv ? 6 : 2;
    // The text argument is built before the flag is looked at, so the expressions passed in are
    // evaluated even for a row that lacks the figure; the flag only decides whether the result is
    // shown.
    auto known = [forCsv](bool has, std::string text) { return has ? text : forCsv ? "" : "-"; };
    // Position is all that ties a value to its title. Two figures use a negative value for "not
    // known" instead of a flag: pixelsDifferingFromKd and endPointOverlap, where 0 is a real
    // result and is printed.
    return {
        r.kind,
        formatFixed(r.buildSeconds, secondsDigits),
        known(r.hasShape, std::to_string(r.stats.nodes)),
        known(r.hasShape, std::to_string(r.stats.leaves)),
        known(r.hasShape, std::to_string(r.stats.maxDepth)),
        known(r.hasShape, formatFixed(r.stats.averageTrianglesPerLeaf, ratioDigits)),
        std::to_string(r.stats.bytes),
        formatFixed(r.renderSeconds, secondsDigits),
        std::to_string(r.rays.primary),
        std::to_string(r.rays.reflection),
        std::to_string(r.rays.shadow),
        formatFixed(r.millionRaysPerSecond(), forCsv ? 6 : 3),
        known(r.hasTests, formatFixed(r.testsPerPixel(), ratioDigits)),
        known(r.pixelsDifferingFromKd >= 0, std::to_string(r.pixelsDifferingFromKd)),
        formatFixed(r.buildWallSeconds, secondsDigits),
        formatFixed(r.renderWallSeconds, secondsDigits),
        std::to_string(r.threads),
        known(r.hasTests, formatFixed(r.nodeVisitsPerPixel(), ratioDigits)),
        known(r.hasTests, formatFixed(r.boxTestsPerPixel(), ratioDigits)),
        known(r.hasTests, formatFixed(TreeResult::perRay(r.rays.primaryWork.tests, r.rays.primary), ratioDigits)),
        known(r.hasTests, formatFixed(TreeResult::perRay(r.rays.primaryWork.nodeVisits, r.rays.primary), ratioDigits)),
        known(r.hasTests, formatFixed(TreeResult::perRay(r.rays.shadowWork.tests, r.rays.shadow), ratioDigits)),
        known(r.hasTests, formatFixed(TreeResult::perRay(r.rays.shadowWork.nodeVisits, r.rays.shadow), ratioDigits)),
        known(r.hasTests, formatFixed(TreeResult::perRay(r.rays.reflectionWork.tests, r.rays.reflection), ratioDigits)),
        known(r.hasTests,
              formatFixed(TreeResult::perRay(r.rays.reflectionWork.nodeVisits, r.rays.reflection), ratioDigits)),
        known(r.hasShape, formatFixed(r.sahCost, forCsv ? 6 : 2)),
        known(r.endPointOverlap >= 0, formatFixed(r.endPointOverlap, forCsv ? 6 : 2)),
    };
}

}  // namespace

// Compares two images of three bytes per pixel. A pixel counts once however many of its channels
// differ, and only the length both buffers share is compared, so extra pixels in the longer one
// add nothing.
int64_t differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int64_t count = 0;
    // Adding 2 to i, rather than taking 2 from the size, keeps the unsigned arithmetic from
    // wrapping on an empty buffer. With 7 bytes i takes 0 and 3, then 6 + 2 is not below 7, so the
    // odd byte is left out.
    for (size_t i = 0; i + 2 < std::min(a.size(), b.size()); i += 3) {
        count += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    }
    return count;
}

// Divides by the wall time of the render, not by renderSeconds: 3,000,000 rays in 1.5 s of wall
// time give 2.0. A time of zero yields 0 instead of a division by zero.
double TreeResult::millionRaysPerSecond() const {
    return renderWallSeconds > 0 ? static_cast<double>(totalRays()) / renderWallSeconds / 1e6 : 0.0;
}

double TreeResult::testsPerPixel() const {
    return pixels > 0 ? static_cast<double>(totalTests) / static_cast<double>(pixels) : 0.0;
}

// perRay serves here as a plain quotient, with the pixel count in place of the rays.
double TreeResult::nodeVisitsPerPixel() const { return perRay(totalNodeVisits, pixels); }

double TreeResult::boxTestsPerPixel() const { return perRay(totalBoxTests, pixels); }

// Same order as resultCells() for the same forCsv, so title i belongs to cell i.
std::vector<std::string> resultTitles(bool forCsv) {
    std::vector<std::string> titles;
    for (const Column& column : kColumns) titles.push_back(forCsv ? column.csvTitle : column.tableTitle);
    return titles;
}

std::vector<std::string> resultCells(const TreeResult& result, bool forCsv) { return cells(result, forCsv); }

// Works in two passes, since a column's width is known only once every row has been formatted.
// With no results the title line is still printed.
void printTable(std::ostream& out, const std::vector<TreeResult>& results) {
    std::vector<std::vector<std::string>> rows;
    for (const TreeResult& r : results) rows.push_back(cells(r, false));

    size_t widths[kColumnCount];
    for (size_t c = 0; c < kColumnCount; ++c) {
        // Starting from the title's length keeps a heading whole when all its figures are shorter.
        widths[c] = std::string(kColumns[c].tableTitle).size();
        for (const auto& row : rows) widths[c] = std::max(widths[c], row[c].size());
    }
    // First column left-aligned (names), the figures right-aligned under their titles.
    auto printRow = [&](const std::vector<std::string>& row) {
        std::string line;
        for (size_t c = 0; c < kColumnCount; ++c) {
            // The subtraction is unsigned, so no cell may be wider than its column. That holds
            // because widths covers the titles and all the rows, the only things passed to
            // printRow. Under "max depth", 9 wide, the cell "17" gets 7 spaces.
            std::string padding(widths[c] - row[c].size(), ' ');
            if (c > 0) line += "  ";
            line += c == 0 ? row[c] + padding : padding + row[c];
        }
        out << line << '\n';
    };
    std::vector<std::string> titles;
    for (const Column& column : kColumns) titles.push_back(column.tableTitle);
    printRow(titles);
    for (const auto& row : rows) printRow(row);
    out.flush();
}

namespace {

// Must match the order of parameterCells(); printCsv puts these after the result columns.
constexpr const char* kParameterColumns[] = {"meshes", "triangles", "depth", "threshold", "size", "light_kind"};

// A CSV cell as it is, or quoted when it holds a comma, a quote or a line end.
std::string csvCell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    // An inner quote is doubled, so a,"b" comes out as "a,""b""".
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Only the mesh text goes through csvCell, because the other cells are numbers, a size such as
// 640x480 or a fixed word, none of which needs quoting.
std::vector<std::string> parameterCells(const RunParameters& p) {
    return {csvCell(p.meshes), std::to_string(p.triangles), std::to_string(p.depth), std::to_string(p.threshold),
            std::to_string(p.width) + "x" + std::to_string(p.height), p.areaLights ? "area" : "point"};
}

}  // namespace

std::vector<std::string> runParameterTitles() {
    return std::vector<std::string>(std::begin(kParameterColumns), std::end(kParameterColumns));
}

// Passing false for header lets a later call add rows below those already in the stream.
void printCsv(std::ostream& out, const std::vector<TreeResult>& results, const RunParameters& parameters,
              bool header) {
    if (header) {
        for (size_t c = 0; c < kColumnCount; ++c) out << (c > 0 ? "," : "") << kColumns[c].csvTitle;
        for (const char* title : kParameterColumns) out << "," << title;
        out << '\n';
    }
    // Built once, as the parameters are the same for the whole call, and repeated at the end of
    // each row so that every line can be read on its own.
    const std::vector<std::string> extra = parameterCells(parameters);
    for (const TreeResult& r : results) {
        std::vector<std::string> row = cells(r, true);
        for (size_t c = 0; c < kColumnCount; ++c) out << (c > 0 ? "," : "") << row[c];
        for (const std::string& cell : extra) out << "," << cell;
        out << '\n';
    }
    out.flush();
}
