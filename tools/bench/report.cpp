// The report page: parameters, images and heat maps, charts drawn as inline SVG, and the table.
// Everything is in the one file but the PNG images, which sit beside it; nothing is fetched.
#include "bench/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "accel/tree_kinds.h"
#include "bench/bench_report.h"
#include "bench/png_file.h"
#include "bench/sweep.h"
#include "core/version.h"
#include "render/heat_map.h"

namespace {

// The figures the charts show: CSV column, caption.
struct Figure {
    // Looked up by title through RowView. A title the rows don't carry reads as 0, so a misspelt
    // name here gives a chart of zeros and no error.
    const char* column;
    const char* caption;
};
// Each entry becomes one chart, in this order, within a set of charts; barChart and lineChart take
// an entry as it is, so a new figure needs only a new row here and a matching CSV column.
constexpr Figure kFigures[] = {
    {"build_seconds", "Build (processor s)"},
    {"render_seconds", "Render (processor s)"},
    {"memory_bytes", "Memory (bytes)"},
    {"tests_per_pixel", "Tests per pixel"},
};

// The report's palette (Okabe-Ito, colour-blind safe): the tree kinds' colours (their rows in
// accel/tree_kinds.h) are its first five.
constexpr const char* kTreeColours[] = {"#e69f00", "#56b4e9", "#009e73", "#d55e00",
                                        "#cc79a7", "#0072b2", "#f0e442", "#000000"};

// The pattern must take exactly one double. Text beyond 63 characters is cut off by snprintf
// rather than overrunning the buffer.
std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// SVG positions go out with one decimal, a tenth of a pixel, which keeps the page's text short.
std::string coordinate(double v) { return format("%.1f", v); }

// A number for an axis or a bar label: short, with k, M, G for large values.
std::string shortNumber(double value) {
    // The size is judged on the absolute value, so negative numbers get the same suffixes: 12345
    // gives 12.3k and 2500000 gives 2.5M. The exact cell text is kept for the marks' tooltips.
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e9) return format("%.3g", value / 1e9) + "G";
    if (magnitude >= 1e6) return format("%.3g", value / 1e6) + "M";
    if (magnitude >= 1e4) return format("%.3g", value / 1e3) + "k";
    // Caught apart because negative zero would print as -0.
    if (magnitude == 0) return "0";
    return format("%.3g", value);
}

// True only when the whole text is one finite number: an empty cell, trailing characters such as
// "12 ms", "inf", "nan" and a value that overflows a double all fail. On failure `value` may
// already have been overwritten, so callers must go by the result and not rely on a default they
// put there.
bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(value);
}

// Symbolic links are followed, and a directory of that name does not count as a file.
bool fileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The rows seen through their column titles.
class RowView {
public:
    // Builds the lookups that the other methods use. If a title occurs twice, the later column
    // wins in index_. The tree list keeps the order of first appearance, which then fixes the
    // order of the key, the gallery's columns and the chart lines.
    explicit RowView(const ReportRows& rows) : rows_(rows) {
        for (size_t c = 0; c < rows.titles.size(); ++c) index_[rows.titles[c]] = c;
        const std::vector<std::string> params = parameterTitles();
        for (size_t c = 0; c < rows.titles.size(); ++c) {
            // The "combination" column is left out, so two rows belong to the same combination
            // when their other parameter cells agree, whatever that column says.
            if (std::find(params.begin(), params.end(), rows.titles[c]) != params.end() &&
                rows.titles[c] != "combination") {
                parameterColumns_.push_back(c);
            }
        }
        for (const auto& row : rows.rows) {
            // Without a "tree" column every row reads as an empty name, and the list then holds
            // that one empty name.
            const std::string& tree = cell(row, "tree");
            if (std::find(trees_.begin(), trees_.end(), tree) == trees_.end()) trees_.push_back(tree);
        }
    }

    bool has(const std::string& title) const { return index_.count(title) > 0; }
    // An unknown title and a row too short for the column both give an empty string. The result is
    // a reference, either into `row` or to the static empty string, so it lasts only as long as
    // the row passed in.
    const std::string& cell(const std::vector<std::string>& row, const std::string& title) const {
        static const std::string empty;
        auto it = index_.find(title);
        return it == index_.end() || it->second >= row.size() ? empty : row[it->second];
    }
    // Cells that aren't finite numbers count as 0, and the caller can't tell them from a real 0.
    // Where that difference matters, as in sahScatter, parseNumber is called on the cell directly.
    double number(const std::vector<std::string>& row, const std::string& title) const {
        double value = 0;
        return parseNumber(cell(row, title), value) ? value : 0.0;
    }
    const std::vector<std::string>& trees() const { return trees_; }
    // A tree kind's own colour (its row in the table of kinds); any other row (embree) takes
    // the palette's colours that no kind has, in the order those rows first appear.
    const char* colour(const std::string& tree) const {
        // Colours of the known kinds come from their table and don't depend on which rows are
        // present, so a kind looks the same in every report.
        if (const TreeKindRow* row = findTreeKind(tree)) return row->colour;
        std::vector<const char*> free;
        for (const char* c : kTreeColours) {
            bool taken = false;
            // Colours are compared by their text, so a kind's colour must be spelt exactly as in
            // the palette, lower case included, to count as taken.
            for (const TreeKindRow& row : treeKinds()) taken = taken || std::strcmp(row.colour, c) == 0;
            if (!taken) free.push_back(c);
        }
        // If the kinds use up the whole palette, the rest share it from the start, since the
        // modulo below needs a list that isn't empty.
        if (free.empty()) free.assign(std::begin(kTreeColours), std::end(kTreeColours));
        size_t i = 0;
        // Counts the rows without a kind that come before this one. If the kinds hold the
        // palette's first five colours, the first such tree gets #0072b2, the second #f0e442, the
        // third #000000, and a fourth starts over at #0072b2.
        for (const std::string& other : trees_) {
            if (other == tree) break;
            if (findTreeKind(other) == nullptr) ++i;
        }
        return free[i % free.size()];
    }

    // A row's parameter cells, which name its combination.
    std::vector<std::string> parameters(const std::vector<std::string>& row) const {
        // A short row is padded with empty cells, so the result has the same length and order as
        // parameterNames(). Callers index the two side by side and compare whole vectors to tell
        // combinations apart.
        std::vector<std::string> cells;
        for (size_t c : parameterColumns_) cells.push_back(c < row.size() ? row[c] : "");
        return cells;
    }
    std::vector<std::string> parameterNames() const {
        std::vector<std::string> names;
        for (size_t c : parameterColumns_) names.push_back(rows_.titles[c]);
        return names;
    }

    // A sweep parameter's value in a row: its columns' cells, joined by "x" (a size is WxH).
    std::string value(const std::vector<std::string>& row, const SweepParameter& p) const {
        std::string text;
        // For a size of 640 by 480 the cells "640" and "480" become "640x480"; a parameter with
        // one column gives its cell unchanged. reportHtml takes this form apart again at the "x"
        // when it sorts the axis values.
        for (const char* column : p.columns) text += (text.empty() ? "" : "x") + cell(row, column);
        return text;
    }
    // The sweep parameters whose value differs between rows, in the table's order.
    std::vector<const SweepParameter*> varying() const {
        // The pointers lead into the table that sweepParameters() hands back and are valid only
        // while it lives. The order matters: reportHtml takes the first entry as the horizontal
        // axis and groups the charts by the rest.
        std::vector<const SweepParameter*> result;
        for (const SweepParameter& p : sweepParameters()) {
            bool recorded = true;
            for (const char* column : p.columns) recorded = recorded && has(column);
            // A parameter is skipped unless each of its columns is in the rows; half a size could
            // not be compared. The test for no rows also guards the front() below.
            if (!recorded || rows_.rows.empty()) continue;
            // Comparing with the first row is enough: if no row differs from it, all are equal.
            // The comparison is by text, so "1" and "1.0" count as different values.
            const std::string first = value(rows_.rows.front(), p);
            for (const auto& row : rows_.rows) {
                if (value(row, p) != first) {
                    result.push_back(&p);
                    break;
                }
            }
        }
        return result;
    }

private:
    // Held by reference, so the ReportRows must outlive the view and keep its titles unchanged, as
    // index_ and parameterColumns_ are positions in them.
    const ReportRows& rows_;
    std::map<std::string, size_t> index_;
    std::vector<size_t> parameterColumns_;
    std::vector<std::string> trees_;
};

// ---------------------------------------------------------------------------------------------
// Charts

constexpr double kChartWidth = 280, kChartHeight = 220;
// Margins around the plot: tick labels go to the left, the title above, and the value labels and
// axis name below. They leave a plot area of 204 by 144 pixels, from x 62 to 266 and from y 30 to
// 174.
constexpr double kLeft = 62, kRight = 14, kTop = 30, kBottom = 46;

// Axis ticks from 0 to above `top` (room for the value labels): 1, 2 or 5 times a power of ten
// apart.
std::vector<double> ticksUpTo(double top) {
    // Written as a negation so that NaN is caught along with zero. The last tick is then above
    // zero, which the divisions by ticks.back() in the charts need.
    if (!(top > 0)) top = 1;
    // With a tenth added, the highest value sits at most 1/1.1 of the way up, which leaves about
    // 13 of the 144 pixels for the label above a bar.
    top *= 1.1;
    const double rough = top / 4;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    // Picks the smallest round step that covers the range in four. For a top of 0.7: raised to
    // 0.77, rough is 0.1925 and power 0.1; 0.1 is too small, 0.2 is enough, and the ticks are 0,
    // 0.2, 0.4, 0.6, 0.8.
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * power;
        if (step >= rough) break;
    }
    std::vector<double> ticks;
    // A step is at least a quarter of the range, so the loop normally ends by i = 4; the limit of
    // 6 only bounds it.
    for (int i = 0; i <= 6; ++i) {
        ticks.push_back(step * i);
        if (step * i >= top) break;
    }
    return ticks;
}

// Opens the SVG element and draws title, grid lines and tick labels; the caller adds its marks and
// must close the element. `ticks` must not be empty and must end above zero. The class "chart" is
// what the page's script counts, and a chart counts as drawn only if it holds elements of class
// "mark" with a visible extent.
void chartStart(std::string& out, const std::string& title, const std::vector<double>& ticks) {
    out += "<svg class=\"chart\" width=\"" + coordinate(kChartWidth) +
           "\" height=\"" + coordinate(kChartHeight) + "\" viewBox=\"0 0 " + coordinate(kChartWidth) + " " +
           coordinate(kChartHeight) + "\" role=\"img\" aria-label=\"" + htmlEscape(title) + "\">\n";
    out += "<text class=\"title\" x=\"" + coordinate(kChartWidth / 2) + "\" y=\"18\">" + htmlEscape(title) +
           "</text>\n";
    const double plotHeight = kChartHeight - kTop - kBottom;
    for (double t : ticks) {
        // The same mapping as yOf with the last tick as top, so that marks and grid lines agree.
        // SVG's y grows downwards, hence the 1 minus.
        const double y = kTop + plotHeight * (1 - t / ticks.back());
        out += "<line class=\"grid\" x1=\"" + coordinate(kLeft) + "\" x2=\"" + coordinate(kChartWidth - kRight) +
               "\" y1=\"" + coordinate(y) + "\" y2=\"" + coordinate(y) + "\"/>";
        // The text's y is its baseline; 4 pixels lower puts the 11-pixel digits about level with
        // the grid line.
        out += "<text class=\"tick\" x=\"" + coordinate(kLeft - 6) + "\" y=\"" + coordinate(y + 4) + "\">" +
               shortNumber(t) + "</text>\n";
    }
}

// Maps 0 to the plot's bottom edge at 174 and `top` to its upper edge at 30, so half of `top`
// lands at 102. Pass the last tick as `top`, not the largest value, or the marks won't match the
// grid.
double yOf(double value, double top) {
    const double plotHeight = kChartHeight - kTop - kBottom;
    return kTop + plotHeight * (1 - value / top);
}

// One bar per tree.
std::string barChart(const RowView& view, const std::vector<const std::vector<std::string>*>& rows,
                     const Figure& figure) {
    double top = 0;
    for (const auto* row : rows) top = std::max(top, view.number(*row, figure.column));
    const std::vector<double> ticks = ticksUpTo(top);
    std::string out;
    chartStart(out, figure.caption, ticks);
    const double plotWidth = kChartWidth - kLeft - kRight;
    // The lower bound of 1 avoids dividing by zero when there are no rows; the chart then shows
    // just its grid.
    const double slot = plotWidth / std::max<size_t>(rows.size(), 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& tree = view.cell(*rows[i], "tree");
        const double value = view.number(*rows[i], figure.column);
        // A bar takes the middle 60 per cent of its slot. With four rows a slot is 51 pixels wide,
        // so the first bar starts at 72.2, is 30.6 wide, and its labels are centred at 87.5, the
        // middle of the slot.
        const double x = kLeft + slot * i + slot * 0.2;
        const double y = yOf(value, ticks.back());
        // The bar reaches from y down to the plot's bottom edge, as an SVG rectangle is given by
        // its top corner and a height.
        const double height = kTop + (kChartHeight - kTop - kBottom) - y;
        out += "<rect class=\"mark bar\" x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" width=\"" +
               coordinate(slot * 0.6) + "\" height=\"" + coordinate(height) + "\" fill=\"" + view.colour(tree) +
               "\"><title>" + htmlEscape(tree) + ": " + htmlEscape(view.cell(*rows[i], figure.column)) +
               "</title></rect>";
        out += "<text class=\"value\" x=\"" + coordinate(x + slot * 0.3) + "\" y=\"" + coordinate(y - 4) + "\">" +
               shortNumber(value) + "</text>";
        out += "<text class=\"label\" x=\"" + coordinate(x + slot * 0.3) + "\" y=\"" +
               coordinate(kChartHeight - kBottom + 16) + "\">" + htmlEscape(tree) + "</text>\n";
    }
    out += "</svg>\n";
    return out;
}

// One line per tree through the values of the axis parameter, evenly spaced in their order.
std::string lineChart(const RowView& view, const std::vector<const std::vector<std::string>*>& rows,
                      const SweepParameter& axis, const std::vector<std::string>& axisValues, const Figure& figure) {
    // The scale comes from the rows passed in, so charts of different groups can have different
    // vertical scales and must be read by their tick labels.
    double top = 0;
    for (const auto* row : rows) top = std::max(top, view.number(*row, figure.column));
    const std::vector<double> ticks = ticksUpTo(top);
    std::string out;
    chartStart(out, figure.caption, ticks);
    const double plotWidth = kChartWidth - kLeft - kRight;
    // Positions go by index, not by value: 1, 2 and 100 are equally far apart. Ten pixels stay
    // free at each side, so three values land at 72, 164 and 256. A single value goes in the
    // middle, which also avoids dividing by zero.
    auto xOf = [&](size_t i) {
        return axisValues.size() < 2 ? kLeft + plotWidth / 2 : kLeft + 10 + (plotWidth - 20) * i / (axisValues.size() - 1);
    };
    for (size_t i = 0; i < axisValues.size(); ++i) {
        out += "<text class=\"label\" x=\"" + coordinate(xOf(i)) + "\" y=\"" + coordinate(kChartHeight - kBottom + 16) +
               "\">" + htmlEscape(axisValues[i]) + "</text>";
    }
    out += "<text class=\"axis\" x=\"" + coordinate(kLeft + plotWidth / 2) + "\" y=\"" +
           coordinate(kChartHeight - 8) + "\">" + htmlEscape(axis.name) + "</text>\n";
    for (const std::string& tree : view.trees()) {
        std::string points, dots;
        for (size_t i = 0; i < axisValues.size(); ++i) {
            // The first row with this tree and axis value gives the point, and the break ignores
            // further matches. If none matches, the value is skipped and the line runs straight
            // from the point before to the one after.
            for (const auto* row : rows) {
                if (view.cell(*row, "tree") != tree || view.value(*row, axis) != axisValues[i]) continue;
                const double x = xOf(i), y = yOf(view.number(*row, figure.column), ticks.back());
                points += (points.empty() ? "" : " ") + coordinate(x) + "," + coordinate(y);
                // The dots are collected apart and written after the line so that they are painted
                // on top of it. Their tooltips give the cell's own text, not the shortened number.
                dots += "<circle cx=\"" + coordinate(x) + "\" cy=\"" + coordinate(y) + "\" r=\"3\" fill=\"" +
                        view.colour(tree) + "\"><title>" + htmlEscape(tree) + ", " + htmlEscape(axis.name) + " " +
                        htmlEscape(axisValues[i]) + ": " + htmlEscape(view.cell(*row, figure.column)) +
                        "</title></circle>";
                break;
            }
        }
        // A tree with no rows in this group gets no line; an empty polyline would also make the
        // page's script count the chart as not drawn.
        if (points.empty()) continue;
        out += "<polyline class=\"mark line\" fill=\"none\" stroke-width=\"2\" stroke=\"" +
               std::string(view.colour(tree)) + "\" points=\"" + points + "\"/>" + dots + "\n";
    }
    out += "</svg>\n";
    return out;
}

// One key serves the whole charts section. It takes its colours from the same view.colour() as the
// marks, so the two can't drift apart.
std::string treeKey(const RowView& view) {
    std::string out = "<p class=\"key\">";
    for (const std::string& tree : view.trees()) {
        out += "<span><svg width=\"14\" height=\"14\"><rect width=\"14\" height=\"14\" fill=\"" +
               std::string(view.colour(tree)) + "\"/></svg> " + htmlEscape(tree) + "</span> ";
    }
    return out + "</p>\n";
}

// The heat maps' colour scale: the viridis table along the logarithmic count axis.
std::string heatLegend() {
    // Wider than the bar and its left margin, so that the last label, centred on the bar's right
    // end at 410, isn't cut off.
    const double width = 460, left = 10, barWidth = 400;
    std::string out = "<svg class=\"legend\" width=\"" + coordinate(width) +
                      "\" height=\"58\" role=\"img\" aria-label=\"heat map colour scale\">\n"
                      "<defs><linearGradient id=\"heat\" x1=\"0\" x2=\"1\" y1=\"0\" y2=\"0\">";
    // Every fifteenth level is enough, as the browser blends between the stops.
    for (int level = 0; level < kHeatLevels; level += 15) {
        char stop[96];
        std::snprintf(stop, sizeof stop, "<stop offset=\"%.4f\" stop-color=\"#%02x%02x%02x\"/>",
                      level / double(kHeatLevels - 1), kHeatTable[level][0], kHeatTable[level][1], kHeatTable[level][2]);
        out += stop;
    }
    // Steps of 15 need not land on the table's last level, so its colour is set at the right end
    // explicitly. The gradient's id is unique to the page as long as the legend is drawn once, as
    // reportHtml does.
    char last[96];
    std::snprintf(last, sizeof last, "<stop offset=\"1\" stop-color=\"#%02x%02x%02x\"/>", kHeatTable[kHeatLevels - 1][0],
                  kHeatTable[kHeatLevels - 1][1], kHeatTable[kHeatLevels - 1][2]);
    out += std::string(last) + "</linearGradient></defs>\n";
    out += "<rect x=\"" + coordinate(left) + "\" y=\"4\" width=\"" + coordinate(barWidth) +
           "\" height=\"18\" fill=\"url(#heat)\"/>\n";
    for (int count : {0, 1, 10, 100, 1000, 10000}) {
        // The marks are placed by heatPosition, so the legend follows the counts' scale as that
        // function defines it, not even spacing by count. The last mark carries a plus because it
        // stands for larger counts too.
        const double x = left + barWidth * heatPosition(count);
        out += "<line class=\"grid\" x1=\"" + coordinate(x) + "\" x2=\"" + coordinate(x) +
               "\" y1=\"22\" y2=\"28\"/><text class=\"label\" x=\"" + coordinate(x) + "\" y=\"40\">" +
               (count == 10000 ? std::string("10000+") : std::to_string(count)) + "</text>\n";
    }
    out += "<text class=\"tick\" x=\"" + coordinate(left + barWidth) + "\" y=\"55\">ray-triangle tests per pixel</text>\n";
    return out + "</svg>\n";
}

// ---------------------------------------------------------------------------------------------
// Sections

const char* const kStyle = R"(body{font-family:sans-serif;margin:1.5em;color:#222;background:#fff}
h1{font-size:1.5em}h2{font-size:1.2em;margin-top:1.6em}h3{font-size:1em}
table{border-collapse:collapse;font-size:.9em}td,th{border:1px solid #ccc;padding:.2em .5em}
td.n{text-align:right;font-variant-numeric:tabular-nums}th{background:#f0f0f0}
.charts{display:flex;flex-wrap:wrap;gap:1em}
.traces{display:flex;gap:1em;overflow-x:auto;align-items:flex-start}
.traces pre{font-size:11px;max-height:40em;overflow:auto;margin:0}
svg.chart,svg.scatter{background:#fafafa;border:1px solid #ddd}
svg text{font-family:sans-serif;font-size:11px;fill:#222}
svg text.title{font-size:13px;font-weight:bold;text-anchor:middle}
svg text.tick{text-anchor:end}svg text.label,svg text.value,svg text.axis{text-anchor:middle}
svg line.grid{stroke:#ccc;stroke-width:1}
.key span{margin-right:1.2em;white-space:nowrap}.key svg{vertical-align:middle}
figure{display:inline-block;margin:0 1em 1em 0}figcaption{font-size:.9em}
.pair{display:flex;flex-wrap:wrap;gap:.5em}.pair img{max-width:min(45vw,640px);height:auto;image-rendering:pixelated}
.gallery img{width:140px;height:auto;image-rendering:pixelated}
.missing{display:inline-block;padding:1em;border:1px dashed #999;color:#666;font-size:.85em}
)";

// Marks every image as loaded or missing once the page has loaded, and counts the charts that
// were laid out with visible marks; the counts go into the body's data attributes.
const char* const kCheckScript = R"(window.addEventListener('load',function(){
var images=document.querySelectorAll('img'),loaded=0;
images.forEach(function(img){var ok=img.complete&&img.naturalWidth>0;
img.classList.add(ok?'loaded':'broken');if(ok)loaded++;else img.alt='(image missing) '+img.alt;});
var charts=document.querySelectorAll('svg.chart'),drawn=0;
charts.forEach(function(svg){var marks=svg.querySelectorAll('.mark'),ok=marks.length>0;
marks.forEach(function(m){var b=m.getBBox();if(!(b.width>0||b.height>0))ok=false;});
if(ok&&svg.getBoundingClientRect().width>0)drawn++;});
var b=document.body;b.setAttribute('data-images',images.length);b.setAttribute('data-images-loaded',loaded);
b.setAttribute('data-charts',charts.length);b.setAttribute('data-charts-drawn',drawn);
b.setAttribute('data-checked','yes');});
)";

// Looks for the file while the page is being built, so the images must already be in the folder;
// one that arrives later still shows as missing. `relative` is used both below `folder` for this
// test and as the link, which works because the report is written into that same folder.
std::string image(const std::string& folder, const std::string& relative, const std::string& alt,
                  const std::string& width, const std::string& height) {
    if (!fileExists(folder + "/" + relative)) {
        return "<span class=\"missing\">" + htmlEscape(relative) + " is not in this folder</span>";
    }
    // Each path piece is a parameter value or tree name: escaped as attribute text.
    return "<a href=\"" + htmlEscape(relative) + "\"><img src=\"" + htmlEscape(relative) + "\" alt=\"" +
           htmlEscape(alt) + "\" width=\"" + htmlEscape(width) + "\" height=\"" + htmlEscape(height) + "\"></a>";
}

// Gives the path without an ending; callers add ".png" for the picture and "-heat.png" for the
// heat map. With images in folders it must name the same combination folder as the code that wrote
// them, so it hands combinationFolder the parameter names and cells in matching order.
std::string imageBase(const ReportRows& rows, const RowView& view, const std::vector<std::string>& row) {
    const std::string tree = view.cell(row, "tree");
    if (!rows.imagesInFolders) return tree;
    return combinationFolder(view.parameterNames(), view.parameters(row)) + "/" + tree;
}

// The label of a row's combination: the values of the parameters that vary between rows.
std::string combinationLabel(const RowView& view, const std::vector<const SweepParameter*>& varying,
                             const std::vector<std::string>& row) {
    // With a varying size and one more parameter, the label lists both as name and value with a
    // comma between. It is empty when nothing varies, and callers test for that to leave out the
    // separator.
    std::string label;
    for (const SweepParameter* p : varying) label += (label.empty() ? "" : ", ") + std::string(p->name) + " " + view.value(row, *p);
    return label;
}

// Where each tree's time goes: its node visits and box tests beside its triangle tests, per pixel
// and per ray of each kind, and its surface-area cost. Rows written before these columns existed
// have none, and the section is left out.
std::string workSection(const RowView& view, const ReportRows& rows, const std::vector<const SweepParameter*>& varying) {
    // One column stands for the whole set: if it is there, the table is drawn and any other column
    // that is absent shows as empty cells.
    if (!view.has("node_visits_per_pixel")) return "";
    struct Column {
        const char* csv;
        const char* title;
    };
    static const Column kWork[] = {
        {"tests_per_pixel", "tests / pixel"},
        {"node_visits_per_pixel", "node visits / pixel"},
        {"box_tests_per_pixel", "box tests / pixel"},
        {"primary_tests_per_ray", "primary: tests / ray"},
        {"primary_node_visits_per_ray", "primary: visits / ray"},
        {"shadow_tests_per_ray", "shadow: tests / ray"},
        {"shadow_node_visits_per_ray", "shadow: visits / ray"},
        {"mirror_tests_per_ray", "mirror: tests / ray"},
        {"mirror_node_visits_per_ray", "mirror: visits / ray"},
        {"sah_cost", "SAH cost"},
        {"end_point_overlap", "EPO"},
        {"render_seconds", "render s"},
    };
    std::string out =
        "<h2>Where the time goes</h2>\n<p>A ray's cost is its steps through the tree (node visits: nodes "
        "entered; box tests: the ray tested against a node's or a child's box) as much as its ray-triangle "
        "tests; each kind of ray (primary, shadow, mirror) separately, and each tree's surface-area cost, the "
        "expected cost of a ray through its root (see docs/reading-the-figures.md).</p>\n"
        "<table class=\"work\">\n<tr><th>tree</th>";
    // The header and the row loop below test the same condition; they must stay in step or the
    // cells shift against their titles.
    if (!varying.empty()) out += "<th>combination</th>";
    for (const Column& c : kWork) out += "<th>" + htmlEscape(c.title) + "</th>";
    out += "</tr>\n";
    for (const auto& row : rows.rows) {
        out += "<tr><td>" + htmlEscape(view.cell(row, "tree")) + "</td>";
        if (!varying.empty()) out += "<td>" + htmlEscape(combinationLabel(view, varying, row)) + "</td>";
        for (const Column& c : kWork) out += "<td class=\"n\">" + htmlEscape(view.cell(row, c.csv)) + "</td>";
        out += "</tr>\n";
    }
    return out + "</table>\n";
}

// The surface-area cost against the measured render time, one point per tree and combination,
// with the correlation of the two over the points: how well the cost model predicts.
std::string sahScatter(const RowView& view, const ReportRows& rows, const std::vector<const SweepParameter*>& varying) {
    if (!view.has("sah_cost")) return "";
    std::vector<const std::vector<std::string>*> points;
    double sahTop = 0, secondsTop = 0;
    for (const auto& row : rows.rows) {
        double sah = 0;
        // Tested with parseNumber, not number(), so that a row without a cost is dropped instead
        // of becoming a point at cost 0 that would distort the correlation.
        if (!parseNumber(view.cell(row, "sah_cost"), sah)) continue;   // the embree row has none
        points.push_back(&row);
        sahTop = std::max(sahTop, sah);
        secondsTop = std::max(secondsTop, view.number(row, "render_seconds"));
    }
    // A correlation needs at least two points, so with fewer the section is left out.
    if (points.size() < 2) return "";
    // Pearson's correlation over the points.
    double n = double(points.size()), sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (const auto* row : points) {
        const double x = view.number(*row, "sah_cost"), y = view.number(*row, "render_seconds");
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    // For the points (1,2), (2,4), (3,6) the sums are 6, 12, 14, 56 and 28, so the spread is the
    // root of 6 times 24, which is 12, and the numerator 84 - 72 = 12: correlation 1.00. If all
    // costs or all times are equal the spread is 0; if rounding makes the product negative it is
    // NaN. Both fail the test below and show as a dash.
    const double spread = std::sqrt((n * sxx - sx * sx) * (n * syy - sy * sy));
    const std::string correlation = spread > 0 ? format("%.2f", (n * sxy - sx * sy) / spread) : std::string("-");

    const std::vector<double> yTicks = ticksUpTo(secondsTop), xTicks = ticksUpTo(sahTop);
    std::string out = "<h2>Surface-area cost against render time</h2>\n<p>One point per tree";
    out += varying.empty() ? "" : " and combination";
    out += "; the correlation of the two over the points is <span class=\"correlation\">" + correlation +
           "</span> (1: the cost orders and spaces the renders exactly).</p>\n";
    // This plot has its own size, so the two lambdas below replace the charts' mapping; the yOf
    // here hides the function of the same name, which works with the charts' height.
    const double width = 420, height = 300, left = 62, right = 14, top = 30, bottom = 46;
    out += "<svg class=\"scatter\" width=\"" + coordinate(width) + "\" height=\"" + coordinate(height) +
           "\" viewBox=\"0 0 " + coordinate(width) + " " + coordinate(height) +
           "\" role=\"img\" aria-label=\"surface-area cost against render seconds\">\n";
    out += "<text class=\"title\" x=\"" + coordinate(width / 2) + "\" y=\"18\">Render (processor s) against SAH cost</text>\n";
    const double plotWidth = width - left - right, plotHeight = height - top - bottom;
    auto xOf = [&](double v) { return left + plotWidth * v / xTicks.back(); };
    auto yOf = [&](double v) { return top + plotHeight * (1 - v / yTicks.back()); };
    for (double t : yTicks) {
        out += "<line class=\"grid\" x1=\"" + coordinate(left) + "\" x2=\"" + coordinate(width - right) + "\" y1=\"" +
               coordinate(yOf(t)) + "\" y2=\"" + coordinate(yOf(t)) + "\"/><text class=\"tick\" x=\"" +
               coordinate(left - 6) + "\" y=\"" + coordinate(yOf(t) + 4) + "\">" + shortNumber(t) + "</text>\n";
    }
    for (double t : xTicks) {
        out += "<text class=\"label\" x=\"" + coordinate(xOf(t)) + "\" y=\"" + coordinate(height - bottom + 16) +
               "\">" + shortNumber(t) + "</text>";
    }
    out += "<text class=\"axis\" x=\"" + coordinate(left + plotWidth / 2) + "\" y=\"" + coordinate(height - 8) +
           "\">SAH cost</text>\n";
    for (const auto* row : points) {
        const std::string tree = view.cell(*row, "tree");
        const std::string label = combinationLabel(view, varying, *row);
        out += "<circle class=\"mark point\" cx=\"" + coordinate(xOf(view.number(*row, "sah_cost"))) + "\" cy=\"" +
               coordinate(yOf(view.number(*row, "render_seconds"))) + "\" r=\"4\" fill=\"" + view.colour(tree) +
               "\"><title>" + htmlEscape(tree) + (label.empty() ? "" : ", " + htmlEscape(label)) + ": SAH " +
               htmlEscape(view.cell(*row, "sah_cost")) + ", " + htmlEscape(view.cell(*row, "render_seconds")) +
               " s</title></circle>\n";
    }
    return out + "</svg>\n";
}

// The table of every row; parameter columns that hold one value in all rows are left to the
// parameters' table.
std::string tableSection(const ReportRows& rows) {
    // The two lists are used as parallel: a column's position among the CSV titles picks its
    // heading for the table, so resultTitles must give both forms in the same order and length.
    const std::vector<std::string> csvTitles = resultTitles(true);
    const std::vector<std::string> tableTitles = resultTitles(false);
    std::vector<size_t> shown;
    for (size_t c = 0; c < rows.titles.size(); ++c) {
        // Goes by position: columns within the length of the result titles start as not constant
        // and are shown whatever they hold. Only columns further right are compared, so the
        // parameters must follow the results. With no rows those further columns stay hidden.
        bool constant = c >= csvTitles.size();
        for (const auto& row : rows.rows) {
            if (!constant) break;
            // A row too short to have the cell makes the column count as varying, so it is shown
            // rather than silently dropped.
            constant = c < row.size() && c < rows.rows.front().size() && row[c] == rows.rows.front()[c];
        }
        if (!constant) shown.push_back(c);
    }
    std::string out = "<h2>Figures</h2>\n<table class=\"figures\">\n<tr>";
    for (size_t c : shown) {
        auto it = std::find(csvTitles.begin(), csvTitles.end(), rows.titles[c]);
        // A title that isn't among the result titles, such as a parameter's, is used as its own
        // heading.
        const std::string title = it == csvTitles.end() ? rows.titles[c] : tableTitles[it - csvTitles.begin()];
        out += "<th>" + htmlEscape(title) + "</th>";
    }
    out += "</tr>\n";
    for (const auto& row : rows.rows) {
        out += "<tr>";
        for (size_t c : shown) {
            const std::string cell = c < row.size() ? row[c] : "";
            // Only whether the cell parses matters here: numbers get the class that aligns them to
            // the right, and the text itself is written unchanged.
            double ignored;
            out += std::string(parseNumber(cell, ignored) ? "<td class=\"n\">" : "<td>") + htmlEscape(cell) + "</td>";
        }
        out += "</tr>\n";
    }
    return out + "</table>\n";
}

}  // namespace

// Replaces the five characters that have a meaning in HTML. Because both kinds of quote are
// included, the result fits inside a quoted attribute as well as between tags. Each input
// character is handled once, so an ampersand that this adds isn't escaped again; escaping a text
// twice, however, would show the codes on the page. It sits outside the unnamed namespace so that
// other sources can link to it.
std::string htmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

// --trace-pixel: each pixel's rays and steps, one column per tree.
std::string traceSection(const ReportSource& source) {
    if (source.pixelTraces.empty()) return "";
    std::string out = "<h2>Traced pixels</h2>\n<p>Each pixel's rays as the render traces them, and every step of "
                      "each ray's walk down the tree: the nodes entered, the children met and skipped, the "
                      "triangles tested and the nearest hit, with the counts so far. One column per tree.</p>\n";
    for (const ReportPixelTrace& pixel : source.pixelTraces) {
        out += "<h3>Pixel " + htmlEscape(pixel.pixel) + "</h3>\n<div class=\"traces\">\n";
        // The walk is preformatted text, so it goes into a pre element with its line breaks kept,
        // but still escaped.
        for (const auto& [tree, text] : pixel.trees) {
            out += "<div><h4>" + htmlEscape(tree) + "</h4><pre>" + htmlEscape(text) + "</pre></div>\n";
        }
        out += "</div>\n";
    }
    return out;
}

}  // namespace

// Builds the whole page as one string and writes no file. `folder` is used only to see which
// images exist. The view and the row pointers collected below refer to `rows`, which must stay
// unchanged until this returns.
std::string reportHtml(const std::string& folder, const ReportRows& rows, const ReportSource& source) {
    const RowView view(rows);
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<title>tolvanne-bench report</title>\n<style>" +
                      std::string(kStyle) + "</style>\n<script>" + kCheckScript + "</script>\n</head>\n<body>\n";
    out += "<h1>tolvanne-bench report</h1>\n<p>Made by tolvanne-bench " + htmlEscape(kTolvanneVersion) + " from " +
           htmlEscape(source.description) + ": " + std::to_string(rows.rows.size()) + " rows, trees " ;
    for (size_t i = 0; i < view.trees().size(); ++i) out += (i ? ", " : "") + htmlEscape(view.trees()[i]);
    out += ".</p>\n";

    // The parameters: one value, or the values a sweep ran through.
    out += "<h2>Scene and parameters</h2>\n<table class=\"parameters\">\n";
    for (const auto& [name, value] : source.facts) {
        out += "<tr><th>" + htmlEscape(name) + "</th><td>" + htmlEscape(value) + "</td></tr>\n";
    }
    const std::vector<std::string> names = view.parameterNames();
    for (size_t p = 0; p < names.size(); ++p) {
        std::vector<std::string> values;
        for (const auto& row : rows.rows) {
            const std::string v = view.parameters(row)[p];
            // Distinct values in order of first appearance: one value for a fixed parameter, a
            // list such as "1, 2, 4" for one that was swept.
            if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
        }
        std::string joined;
        for (const std::string& v : values) joined += (joined.empty() ? "" : ", ") + v;
        out += "<tr><th>" + htmlEscape(names[p]) + "</th><td>" + htmlEscape(joined) + "</td></tr>\n";
    }
    if (names.empty()) out += "<tr><td colspan=\"2\">The rows carry no parameter columns.</td></tr>\n";
    out += "</table>\n";

    // The combinations in row order, each with its rows.
    std::vector<std::vector<std::string>> combinations;
    // Runs parallel to `combinations`: entry i holds the rows whose parameter cells equal key i.
    // Both grow together below, and an entry gets its first row at once, so front() on it is valid
    // later.
    std::vector<std::vector<const std::vector<std::string>*>> combinationRows;
    for (const auto& row : rows.rows) {
        const std::vector<std::string> key = view.parameters(row);
        // Rows of one combination need not be adjacent; a later row joins the entry its key
        // already has.
        auto it = std::find(combinations.begin(), combinations.end(), key);
        if (it == combinations.end()) {
            combinations.push_back(key);
            combinationRows.emplace_back();
            it = combinations.end() - 1;
        }
        combinationRows[static_cast<size_t>(it - combinations.begin())].push_back(&row);
    }
    const std::vector<const SweepParameter*> varying = view.varying();

    std::string images, chartsHtml;
    // Images: large pairs for one combination, a gallery of small ones for a sweep.
    images += "<h2>Images and heat maps</h2>\n<p>Each tree's rendered image beside the heat map of its ray-triangle "
           "tests per pixel (the legend painted into each map gives its mean); the colour scale:</p>\n";
    images += heatLegend();
    // No rows at all also takes this branch, which is why the loop checks for an empty list before
    // it calls front().
    if (combinations.size() <= 1) {
        for (const auto* row : combinationRows.empty() ? std::vector<const std::vector<std::string>*>{}
                                                       : combinationRows.front()) {
            const std::string tree = view.cell(*row, "tree");
            const std::string base = imageBase(rows, view, *row);
            const std::string w = view.cell(*row, "width"), h = view.cell(*row, "height");
            images += "<h3>" + htmlEscape(tree) + "</h3>\n<div class=\"pair\">\n<figure>" +
                   image(folder, base + ".png", tree + " rendered", w, h) + "<figcaption>" + htmlEscape(tree) +
                   ": rendered image</figcaption></figure>\n<figure>" +
                   image(folder, base + "-heat.png", tree + " heat map", w, h) + "<figcaption>" + htmlEscape(tree) +
                   ": heat map, " + htmlEscape(view.cell(*row, "tests_per_pixel")) +
                   " tests per pixel</figcaption></figure>\n</div>\n";
        }
    } else {
        images += "<table class=\"gallery\">\n<tr><th>combination</th>";
        for (const std::string& tree : view.trees()) images += "<th>" + htmlEscape(tree) + "</th>";
        images += "</tr>\n";
        for (size_t c = 0; c < combinations.size(); ++c) {
            std::string label;
            for (const SweepParameter* p : varying) {
                // The first row can speak for the combination because its rows agree in their
                // parameter cells.
                label += (label.empty() ? "" : ", ") + std::string(p->name) + " " + view.value(*combinationRows[c].front(), *p);
            }
            images += "<tr><th>" + htmlEscape(label) + "</th>";
            for (const std::string& tree : view.trees()) {
                images += "<td>";
                // The table has a column for each tree in the report, so a tree without a row in
                // this combination leaves its cell empty and the columns stay aligned.
                for (const auto* row : combinationRows[c]) {
                    if (view.cell(*row, "tree") != tree) continue;
                    const std::string base = imageBase(rows, view, *row);
                    const std::string w = view.cell(*row, "width"), h = view.cell(*row, "height");
                    images += image(folder, base + ".png", tree + " rendered, " + label, w, h) + " " +
                           image(folder, base + "-heat.png", tree + " heat map, " + label, w, h);
                }
                images += "</td>";
            }
            images += "</tr>\n";
        }
        images += "</table>\n";
    }

    // Charts: bars per tree for one combination, lines along the first swept parameter for a sweep
    // (one set of charts per value of the others).
    chartsHtml += "<h2>Charts</h2>\n" + treeKey(view);
    // The second test is needed because combinations are told apart by all parameter columns,
    // while `varying` knows only the sweep parameters whose columns are recorded. Rows can thus
    // differ with no axis to draw along; they then all go into one set of bars, and a tree may
    // have several.
    if (combinations.size() <= 1 || varying.empty()) {
        std::vector<const std::vector<std::string>*> all;
        for (const auto& row : rows.rows) all.push_back(&row);
        chartsHtml += "<div class=\"charts\">\n";
        for (const Figure& figure : kFigures) chartsHtml += barChart(view, all, figure);
        chartsHtml += "</div>\n";
    } else {
        const SweepParameter& axis = *varying.front();
        // The axis values in increasing order where they are numbers, else as they first appear.
        std::vector<std::string> axisValues;
        // Taken from all rows, not per group, so every group's charts have the same horizontal
        // axis even where a group lacks some of the values.
        for (const auto& row : rows.rows) {
            const std::string v = view.value(row, axis);
            if (std::find(axisValues.begin(), axisValues.end(), v) == axisValues.end()) axisValues.push_back(v);
        }
        // Turns a value into one number to sort by, the product of its parts around "x": "640x480"
        // gives 307200 and "8" gives 8. It returns false as soon as a part isn't a number, which
        // includes an empty value.
        auto magnitude = [](const std::string& v, double& m) {
            m = 1;
            size_t start = 0;
            while (true) {
                const size_t x = v.find('x', start);
                double part;
                if (!parseNumber(v.substr(start, x == std::string::npos ? std::string::npos : x - start), part)) return false;
                m *= part;
                if (x == std::string::npos) return true;
                start = x + 1;
            }
        };
        // One value that isn't numeric turns sorting off for the whole axis, since a mixed list
        // has no sensible order by size.
        bool numeric = true;
        for (const std::string& v : axisValues) {
            double m;
            numeric = numeric && magnitude(v, m);
        }
        if (numeric) {
            // The results of magnitude can be ignored here, as the loop above has shown that each
            // value parses. The sort is stable, so values with equal products, such as 640x480 and
            // 480x640, keep the order in which they first appeared.
            std::stable_sort(axisValues.begin(), axisValues.end(), [&](const std::string& a, const std::string& b) {
                double ma, mb;
                magnitude(a, ma);
                magnitude(b, mb);
                return ma < mb;
            });
        }
        // Groups: the rows with the same values of the other varying parameters.
        std::vector<std::string> groupLabels;
        std::vector<std::vector<const std::vector<std::string>*>> groups;
        for (const auto& row : rows.rows) {
            std::string label;
            // Starts at 1 because entry 0 is the axis itself. If nothing else varies, the label is
            // empty for all rows and they form a single group, whose heading then has no brackets.
            for (size_t p = 1; p < varying.size(); ++p) {
                label += (label.empty() ? "" : ", ") + std::string(varying[p]->name) + " " + view.value(row, *varying[p]);
            }
            auto it = std::find(groupLabels.begin(), groupLabels.end(), label);
            if (it == groupLabels.end()) {
                groupLabels.push_back(label);
                groups.emplace_back();
                it = groupLabels.end() - 1;
            }
            groups[static_cast<size_t>(it - groupLabels.begin())].push_back(&row);
        }
        for (size_t g = 0; g < groups.size(); ++g) {
            chartsHtml += "<h3>Against " + htmlEscape(axis.name) + (groupLabels[g].empty() ? "" : " (" + htmlEscape(groupLabels[g]) + ")") +
                   "</h3>\n<div class=\"charts\">\n";
            // All of the report's rows for this group go to each chart, and lineChart picks out
            // the trees and axis values itself.
            for (const Figure& figure : kFigures) chartsHtml += lineChart(view, groups[g], axis, axisValues, figure);
            chartsHtml += "</div>\n";
        }
    }

    // A sweep's charts come before its long gallery.
    out += combinations.size() <= 1 ? images + chartsHtml : chartsHtml + images;
    out += workSection(view, rows, varying) + sahScatter(view, rows, varying);
    out += tableSection(rows);
    out += traceSection(source);
    out += "<p>Seconds are processor seconds and vary from run to run; every count is exact and repeatable.</p>\n";
    return out + "</body>\n</html>\n";
}

// Writes the page to a temporary file and renames it to report.html only once it is complete, so a
// reader finds either the earlier report or the whole new one, and a failed write leaves the
// earlier one in place. On failure `error` names the final path, not the temporary one.
bool writeReport(const std::string& folder, const ReportRows& rows, const ReportSource& source, std::string& error) {
    const std::string html = reportHtml(folder, rows, source);
    const std::string path = folder + "/report.html";
    // In the same folder, because rename can't move a file between file systems. mkstemp replaces
    // the six X characters in the string itself, which is why it isn't const: the name is needed
    // again for rename and unlink.
    std::string temporary = folder + "/.report.html.XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot write '" + path + "': " + describeWriteError(errno);
        return false;
    }
    // mkstemp creates the file readable by its owner alone, and the rename would keep that; this
    // gives it the usual permissions of a page that others may open.
    fchmod(fd, 0644);
    size_t written = 0;
    int failure = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interruption by a signal is not an error and is tried again.
    while (written < html.size()) {
        const ssize_t n = write(fd, html.data() + written, html.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        written += static_cast<size_t>(n);
    }
    // The data is flushed before the rename so that a crash doesn't leave the final name on a file
    // whose contents never reached the disk.
    if (failure == 0 && fsync(fd) != 0) failure = errno;
    // The file is closed even after an error, so the descriptor isn't leaked, but the first error
    // is the one kept. A failed close counts too, as some file systems report a failed write only
    // then.
    if (close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        // The cause was saved in `failure` beforehand because unlink can change errno.
        unlink(temporary.c_str());
        error = "cannot write '" + path + "': " + describeWriteError(failure);
        return false;
    }
    return true;
}
