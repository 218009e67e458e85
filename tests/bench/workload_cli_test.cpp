// tolvanne-bench's query workloads run as a subprocess on the workbench's meshes: every tree's
// answers checked against the reference, the rays' counts, ray and hit files, refused files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "accel/tree_kinds.h"
#include "bench_process.h"

using namespace bench_process;

#ifndef TOLVANNE_EMBREE
// The value is used in ordinary expressions as well as in #if, so it has to expand to a number
// even when the build does not set it.
#define TOLVANNE_EMBREE 0
#endif

namespace {

const std::string kDataDir = TOLVANNE_DATA_DIR;

// Every tree kind, and the embree row where the program has it.
std::string allTrees() {
    // The separator goes in front of each name but the first, so the list neither starts nor ends
    // with a comma.
    std::string list;
    for (const TreeKindRow& row : treeKinds()) list += (list.empty() ? "" : ",") + std::string(row.name);
#if TOLVANNE_EMBREE
    // embree is no row of treeKinds(), so it is appended here and counted apart wherever rows are
    // expected.
    list += ",embree";
#endif
    return list;
}

// Takes the arguments by value, so that putting the mesh folder in front leaves the caller's list
// as it was.
Result bench(std::vector<std::string> args) {
    args.insert(args.begin(), "--mesh-dir=" + kDataDir);
    return run(TOLVANNE_BENCH_BINARY, args);
}

using Row = std::map<std::string, std::string>;

// Reads the program's CSV into one map per line, keyed by the titles in the first line. Text
// without a title line would lose its first row to the titles, so such output needs one put in
// front. A line with fewer cells than titles lacks the last columns, and at() on them throws,
// which fails the test.
std::vector<Row> csvRows(const std::string& out) {
    const std::vector<std::string> text = lines(out);
    std::vector<Row> rows;
    if (text.empty()) return rows;
    const std::vector<std::string> titles = split(text[0], ',');
    for (size_t i = 1; i < text.size(); ++i) {
        const std::vector<std::string> cells = split(text[i], ',');
        Row row;
        for (size_t c = 0; c < titles.size() && c < cells.size(); ++c) row[titles[c]] = cells[c];
        rows.push_back(row);
    }
    return rows;
}

// Throws if the column is missing or its cell does not start with a number, as with "-" or
// "reference"; rows that may hold such words must be sorted out first.
int64_t number(const Row& row, const char* column) { return std::stoll(row.at(column)); }

// The rays made from one pixel's primary hit, per workload (0: one per pixel).
struct WorkloadCase {
    const char* name;
    int64_t raysPerHit;
};

}  // namespace

TEST(WorkloadCli, EveryTreeAnswersEveryWorkloadAsTheReferenceDoes) {
    // Two runs, each tree built once per run: the four workloads; then with area lights (9 x 9
    // samples each) and ambient-occlusion rays of another count, length and seed.
    struct Run {
        std::vector<std::string> args;
        std::vector<WorkloadCase> cases;
    };
    // Both runs start with primary, because its hit count is the base for the expected ray counts
    // of the others. Shadow makes 2 rays per hit; with 81 samples for each of them that becomes
    // 162.
    const Run runs[] = {
        {{"--workload=primary,shadow,ao,diffuse"}, {{"primary", 0}, {"shadow", 2}, {"ao", 8}, {"diffuse", 1}}},
        {{"--workload=primary,shadow,ao", "--area-lights", "--ao-rays=3", "--ao-distance=0.2", "--seed=9"},
         {{"primary", 0}, {"shadow", 2 * 81}, {"ao", 3}}},
    };
    // Each workload prints one row per tree, embree's included where the program has it.
    const size_t rowsPerWorkload = treeKinds().size() + (TOLVANNE_EMBREE ? 1 : 0);
    TempDir out;
    for (const Run& r : runs) {
        std::vector<std::string> args = {"--trees=" + allTrees(), "--csv", "--threads=2", "--width=120", "--height=100",
                                         "--report", "--output-dir=" + out.path()};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const Result result = bench(args);
        SCOPED_TRACE(r.args.size() > 1 ? r.args[1] : r.args[0]);
        ASSERT_EQ(result.exitCode, 0) << describe(result);
        const std::vector<Row> rows = csvRows(result.out);
        ASSERT_EQ(rows.size(), rowsPerWorkload * r.cases.size()) << result.out;
        // The first row belongs to the primary workload, and its hits are the points from which
        // the other workloads' rays start.
        const int64_t primaryHits = number(rows[0], "hits");
        // At least a quarter of the 12000 pixels must hit, so the counts derived from the hits
        // below cannot pass on a nearly empty picture.
        EXPECT_GT(primaryHits, 120 * 100 / 4);
        for (size_t w = 0; w < r.cases.size(); ++w) {
            const WorkloadCase& c = r.cases[w];
            const int64_t rays = c.raysPerHit == 0 ? 120 * 100 : primaryHits * c.raysPerHit;
            for (size_t k = 0; k < rowsPerWorkload; ++k) {
                // Rows are grouped by workload and, within it, follow the trees, so workload w
                // starts at w * rowsPerWorkload.
                const Row& row = rows[w * rowsPerWorkload + k];
                SCOPED_TRACE(std::string(c.name) + " " + row.at("tree"));
                EXPECT_EQ(row.at("workload"), c.name);
                EXPECT_EQ(number(row, "rays"), rays);
                EXPECT_EQ(row.at("threads"), "2");
                // All trees trace the same rays, so each must report the hit count of the
                // workload's first row.
                EXPECT_EQ(row.at("hits"), rows[w * rowsPerWorkload].at("hits"));
                EXPECT_GT(number(row, "hits"), 0);
                // Only the column's presence is asked for, since the cell need not be a number for
                // every tree.
                EXPECT_EQ(row.count("visits/ray"), 1u);
                // embree is itself the reference here: it has no count of checked rays or triangle
                // tests, and number() would throw on its cells, hence the early continue.
                if (row.at("tree") == "embree") {
                    EXPECT_EQ(row.at("checked"), "reference");
                    EXPECT_EQ(row.at("tests/ray"), "-");
                    continue;
                }
                EXPECT_GT(std::stod(row.at("tests/ray")), 0);
                // With embree among the trees every ray is compared; without it at most 1000 are.
                // For the 12000 primary rays that gives 12000 or 1000.
                EXPECT_EQ(number(row, "checked"), TOLVANNE_EMBREE ? rays : std::min<int64_t>(rays, 1000));
                // No difference from the reference without a reason; the explained ones are rays
                // through a shared edge, and few.
                EXPECT_EQ(number(row, "mismatches"), 0);
                // The division is in integers and the 1 leaves room for small runs: 12000 rays
                // allow 2 explained differences, 9000 allow 1.
                EXPECT_LE(number(row, "explained"), rays / 10000 + 1);
            }
        }

        // The report: a column per workload, a row per tree, with the rows' rates and checks.
        const std::string html = readFile(out / "report.html");
        const size_t table = html.find("<table id=\"rays-per-second\">");
        ASSERT_NE(table, std::string::npos);
        const size_t headEnd = html.find("</tr>", table);
        std::string head;
        // The header cells are joined without a gap, so the search also proves that the columns
        // stand side by side in the order of the workloads.
        for (const WorkloadCase& c : r.cases) head += std::string("<th>") + c.name + "</th>";
        EXPECT_NE(html.substr(table, headEnd - table).find(head), std::string::npos) << html.substr(table, 300);
        const size_t tableEnd = html.find("</table>", table);
        // One header row and one row per tree; the workloads add columns, not rows.
        EXPECT_EQ(occurrences(html.substr(table, tableEnd - table), "<tr>"), 1 + rowsPerWorkload);
        for (const Row& row : rows) {
            EXPECT_NE(html.find("<td>" + row.at("tree") + "</td>"), std::string::npos);
            if (row.at("tree") != "embree") {
                // The cell reads like "0 (1) of 1000": unexplained differences, explained ones in
                // brackets, then the rays checked. embree's row has no such counts.
                EXPECT_NE(html.find(row.at("mismatches") + " (" + row.at("explained") + ") of " + row.at("checked")),
                          std::string::npos);
            }
        }
    }
}

TEST(WorkloadCli, WithoutEmbreeTheTreesAreCheckedBySearchingAllTriangles) {
    // The tree list leaves embree out, so the limit of 1000 checked rays holds even in a build
    // that has embree.
    const Result result = bench({"--workload=shadow", "--trees=kd,bvh", "--csv", "--width=40", "--height=40"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const std::vector<Row> rows = csvRows(result.out);
    ASSERT_EQ(rows.size(), 2u);
    for (const Row& row : rows) {
        EXPECT_EQ(number(row, "checked"), std::min<int64_t>(number(row, "rays"), 1000));
        EXPECT_EQ(number(row, "mismatches"), 0);
    }
}

TEST(WorkloadCli, RayFilesReplayTheRaysAndTheSeedFixesThem) {
    TempDir dir;
    const std::vector<std::string> common = {"--workload=diffuse", "--trees=bvh", "--width=50", "--height=40"};
    // Traces the same diffuse workload with a given seed and keeps its rays and hits in the named
    // files. The / binds tighter than the +, so the path is joined first and the option's name put
    // before it.
    auto made = [&](const std::string& seed, const std::string& rays, const std::string& hits) {
        std::vector<std::string> args = common;
        args.insert(args.end(), {"--seed=" + seed, "--write-rays=" + dir / rays, "--write-hits=" + dir / hits});
        return bench(args);
    };
    ASSERT_EQ(made("5", "a.rays", "a.hits").exitCode, 0);
    ASSERT_EQ(made("5", "b.rays", "b.hits").exitCode, 0);
    ASSERT_EQ(made("6", "c.rays", "c.hits").exitCode, 0);
    const std::string a = readFile(dir / "a.rays");
    // Must stop the test if it fails: the sizes are unsigned, and the subtractions of the 24-byte
    // header below would wrap around on a shorter file.
    ASSERT_GT(a.size(), 24u);
    EXPECT_EQ(a.substr(0, 8), "TOLVRAYS");
    // After the header each ray takes 32 bytes, so the rest must divide evenly.
    EXPECT_EQ((a.size() - 24) % 32, 0u);
    EXPECT_EQ(readFile(dir / "b.rays"), a);          // the same seed, the same rays to the bit
    // Another seed changes the rays but not their number, which is one per primary hit.
    EXPECT_EQ(readFile(dir / "c.rays").size(), a.size());
    EXPECT_NE(readFile(dir / "c.rays"), a);

    // The file traced again, by another tree: the same answers, and its rays written back as read.
    const Result replay = bench({"--rays=" + dir / "a.rays", "--trees=kd", "--csv", "--write-hits=" + dir / "r.hits",
                                 "--write-rays=" + dir / "r.rays"});
    ASSERT_EQ(replay.exitCode, 0) << describe(replay);
    const std::vector<Row> rows = csvRows(replay.out);
    ASSERT_EQ(rows.size(), 1u);
    // Replayed rays have no workload of their own, so the row names their source instead.
    EXPECT_EQ(rows[0].at("workload"), "file");
    EXPECT_EQ(number(rows[0], "rays"), int64_t((a.size() - 24) / 32));
    EXPECT_EQ(readFile(dir / "r.rays"), a);
    const std::string hits = readFile(dir / "a.hits");
    EXPECT_EQ(hits.substr(0, 8), "TOLVHITS");
    // A hit takes 8 bytes after a header of 24. For 100 rays the ray file has 3224 bytes and the
    // hit file 824; multiplying before dividing is exact because the ray bytes are a multiple of
    // 32.
    EXPECT_EQ(hits.size(), 24 + 8 * (a.size() - 24) / 32);
    // The first hits came from bvh and these from kd, so equal bytes mean the two trees agree on
    // every ray of the file.
    EXPECT_EQ(readFile(dir / "r.hits"), hits);
}

TEST(WorkloadCli, SweepsAndShardsTakeTheWorkloadAsAParameter) {
    // Two workloads by two image sizes in one run, then in two shards joined by --report-from.
    TempDir dir;
    const std::vector<std::string> sweep = {"--trees=kd,bvh", "--csv", "--threads=2", "--sweep=workload:primary,ao",
                                            "--sweep=size:40,56"};
    // Adds options to the shared sweep, so the whole run and its shards differ in nothing but what
    // is passed here.
    auto runWith = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = sweep;
        args.insert(args.end(), extra.begin(), extra.end());
        return bench(args);
    };
    const Result whole = runWith({"--output-dir=" + dir.path(), "--report"});
    ASSERT_EQ(whole.exitCode, 0) << describe(whole);
    const std::vector<Row> rows = csvRows(whole.out);
    // Two workloads by two sizes by two trees.
    ASSERT_EQ(rows.size(), 8u) << whole.out;
    // Filled by the primary rows and read by the ao rows, which works because the workload changes
    // slowest in the sweep and all primary rows come first.
    std::map<std::string, int64_t> primaryHits;                    // by tree and width
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // Each combination prints two rows, kd then bvh. Row 5, for example, is combination 2,
        // which is ao at size 40, traced by bvh.
        const int combination = int(i / 2);
        const std::string width = combination % 2 == 0 ? "40" : "56";
        SCOPED_TRACE(whole.out);
        EXPECT_EQ(number(row, "combination"), combination);
        EXPECT_EQ(row.at("tree"), i % 2 == 0 ? "kd" : "bvh");
        EXPECT_EQ(row.at("workload"), combination < 2 ? "primary" : "ao");
        EXPECT_EQ(row.at("width"), width);
        EXPECT_EQ(row.at("height"), width);
        // No option sets the depth, so this is the program's default.
        EXPECT_EQ(row.at("depth"), "20");
        const std::string key = row.at("tree") + width;
        if (row.at("workload") == "primary") {
            EXPECT_EQ(number(row, "rays"), std::stoll(width) * std::stoll(width));
            primaryHits[key] = number(row, "hits");
        } else {
            // Without --ao-rays there are 8 rays per hit, counted from the primary row of the same
            // tree and size.
            EXPECT_EQ(number(row, "rays"), 8 * primaryHits.at(key));
        }
        EXPECT_EQ(number(row, "mismatches"), 0);
    }

    // The report of the run: a line per tree and size, a column per workload.
    auto tableOf = [](const std::string& html, const std::string& id) {
        const size_t at = html.find("<table id=\"" + id + "\">");
        // A missing table gives an empty string, so the expectations on it fail with their message
        // where substr at npos would throw.
        return at == std::string::npos ? std::string() : html.substr(at, html.find("</table>", at) - at);
    };
    const std::string runReport = readFile(dir / "report.html");
    const std::string rates = tableOf(runReport, "rays-per-second");
    EXPECT_NE(rates.find("<th>setting</th><th>primary</th><th>ao</th>"), std::string::npos) << rates;
    EXPECT_EQ(occurrences(rates, "<tr>"), 1u + 4u) << rates;
    EXPECT_NE(rates.find("<td>width 56, height 56</td>"), std::string::npos) << rates;

    // The shards' rows are the run's rows, the times aside, and their report shows them alike.
    const Result first = runWith({"--shard=1/2"});
    // Without a title line this output can follow the first shard's directly, but csvRows cannot
    // read it alone.
    const Result second = runWith({"--shard=2/2", "--no-header"});
    ASSERT_EQ(first.exitCode, 0) << describe(first);
    ASSERT_EQ(second.exitCode, 0) << describe(second);
    writeFile(dir / "shard-1.csv", first.out);
    writeFile(dir / "shard-2.csv", second.out);
    const std::vector<std::string> secondLines = lines(second.out);
    std::vector<Row> sharded = csvRows(first.out);
    // Borrows the first shard's title line, which csvRows needs to name the cells.
    const std::vector<Row> secondRows = csvRows(lines(first.out)[0] + "\n" + second.out);
    sharded.insert(sharded.end(), secondRows.begin(), secondRows.end());
    // Puts the shards' rows back into the sweep's order. The sort is stable so that the trees of
    // one combination keep their printed order, which the comparison by index below relies on.
    std::stable_sort(sharded.begin(), sharded.end(),
                     [](const Row& a, const Row& b) { return number(a, "combination") < number(b, "combination"); });
    // Works on a copy of the row and drops the columns that are measured, which differ from run to
    // run; all others must match exactly.
    auto withoutTimes = [](Row row) {
        for (const char* time : {"build_s", "wall_s", "cpu_s", "Mrays/s", "Mrays/cpu_s"}) row.erase(time);
        return row;
    };
    ASSERT_EQ(sharded.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(withoutTimes(sharded[i]), withoutTimes(rows[i])) << i;

    TempDir joined;
    // The shards are given in reverse, so the file without titles comes first and the report has
    // to find the order itself.
    const Result report = bench({"--report-from", dir / "shard-2.csv", dir / "shard-1.csv", "--output-dir=" + joined.path()});
    ASSERT_EQ(report.exitCode, 0) << describe(report);
    const std::string html = readFile(joined / "report.html");
    // Compares just the header row, up to its closing tag, since the rates beneath come from
    // separate timings.
    EXPECT_EQ(tableOf(html, "rays-per-second").substr(0, rates.find("</tr>")), rates.substr(0, rates.find("</tr>")));
    EXPECT_EQ(occurrences(tableOf(html, "rays-per-second"), "<tr>"), 1u + 4u);
    const std::string mismatches = tableOf(html, "mismatches");
    const std::string figures = tableOf(html, "figures");
    for (const std::string& line : lines(first.out + second.out)) {
        // The title line in the first shard's output is no data row; rfind with position 0 tests
        // whether the line starts so.
        if (line.rfind("tree,", 0) == 0) continue;
        const std::vector<std::string> cells = split(line, ',');
        EXPECT_NE(figures.find("<td>" + cells[0] + "</td><td>" + cells[1] + "</td>"), std::string::npos) << line;
    }
    for (const Row& row : rows) {
        EXPECT_NE(mismatches.find("<td>" + row.at("mismatches") + " (" + row.at("explained") + ") of " + row.at("checked")),
                  std::string::npos) << mismatches;
    }
    // The figures table lists the rows in the sweep's order, whatever the order of the files.
    size_t at = 0;
    for (const Row& row : rows) {
        // The search goes on from the last match, so a combination listed before its predecessor
        // is not found. It starts at the match itself, which lets both trees of a combination
        // match the same place.
        at = figures.find("<td>" + row.at("combination") + "</td><td>" + row.at("width") + "</td>", at);
        ASSERT_NE(at, std::string::npos) << "combination " << row.at("combination");
    }

    // A shard in the older form of the counts (mismatches: every difference; at_edges: the
    // explained ones among them) joins as today's: its unexplained and explained differences.
    {
        std::string older;
        for (const std::string& line : lines(first.out)) {
            std::vector<std::string> cells = split(line, ',');
            // Finds the column in the title line; in a data line the word is absent and m, then
            // equal to the cell count, is not used.
            const size_t m = size_t(std::find(cells.begin(), cells.end(), "mismatches") - cells.begin());
            if (line.rfind("tree,", 0) == 0) {
                // Guards the write to the cell after "mismatches", which is the one renamed.
                ASSERT_LT(m + 1, cells.size());
                cells[m + 1] = "at_edges";
            } else if (cells[12] != "reference") {
                // As an older run would have counted one unexplained and two explained differences.
                cells[13] = std::to_string(std::stoll(cells[13]) + 1 + 2);
                // The older mismatches include the explained ones, so counts of 0 and 0 become 3
                // and 2 here, and the report must show them as 3 - 2 = 1 unexplained and 2
                // explained.
                cells[14] = std::to_string(std::stoll(cells[14]) + 2);
            }
            for (size_t c = 0; c < cells.size(); ++c) older += (c ? "," : "") + cells[c];
            older += "\n";
        }
        writeFile(dir / "older.csv", older);
        TempDir olderReport;
        const Result fromOlder = bench({"--report-from", dir / "older.csv", "--output-dir=" + olderReport.path()});
        ASSERT_EQ(fromOlder.exitCode, 0) << describe(fromOlder);
        const std::string olderTable = tableOf(readFile(olderReport / "report.html"), "mismatches");
        for (const Row& row : csvRows(first.out)) {
            const std::string text = std::to_string(std::stoll(row.at("mismatches")) + 1) + " (" +
                                     std::to_string(std::stoll(row.at("explained")) + 2) + ") of " + row.at("checked");
            EXPECT_NE(olderTable.find("<td>" + text + "</td>"), std::string::npos) << olderTable;
        }
    }

    // A shard joined twice, or rows of a render and of a workload together, are refused.
    const Result twice = bench({"--report-from", dir / "shard-1.csv", dir / "shard-1.csv", "--output-dir=" + joined.path()});
    // Files that cannot be joined end with 1, whereas a wrong option on the command line ends with
    // 2.
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_NE(twice.err.find("repeats the row of tree 'kd' and workload 'primary'"), std::string::npos) << twice.err;
    // No workload is named, so this is a render, and its CSV has other columns than a workload's.
    const Result render = bench({"--trees=kd", "--csv", "--width=8", "--height=8", "--sweep=depth:5",
                                 "--output-dir=" + joined.path()});
    ASSERT_EQ(render.exitCode, 0) << describe(render);
    writeFile(dir / "render.csv", render.out);
    const Result mixed = bench({"--report-from", dir / "shard-1.csv", dir / "render.csv", "--output-dir=" + joined.path()});
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_NE(mixed.err.find("does not have the columns of"), std::string::npos) << mixed.err;
}

TEST(WorkloadCli, RefusesBadRayFilesAndOptions) {
    TempDir dir;
    // A small valid file to spoil: 8 x 8 primary rays, one per pixel, make 24 + 64 * 32 = 2072
    // bytes.
    ASSERT_EQ(bench({"--workload=primary", "--trees=bvh", "--width=8", "--height=8", "--write-rays=" + dir / "ok.rays"}).exitCode, 0);
    const std::string ok = readFile(dir / "ok.rays");
    std::string otherVersion = ok;
    // The version starts right after the 8 letters of the file's mark.
    otherVersion[8] = 2;
    struct Case {
        const char* file;
        std::string bytes;
        const char* said;
    };
    // The short file loses 4 bytes of its last ray. The long one repeats the first ray whole, so
    // its size still divides into rays and the surplus has to be noticed in another way.
    const Case cases[] = {
        {"short.rays", ok.substr(0, ok.size() - 4), "is cut short"},
        {"long.rays", ok + ok.substr(24, 32), "is too long"},
        {"version.rays", otherVersion, "is a ray file of version 2"},
        {"text.rays", "origin 0 0 0 direction 0 0 1\n", "is not a ray file"},
    };
    for (const Case& c : cases) {
        writeFile(dir / c.file, c.bytes);
        const Result result = bench({"--rays=" + dir / c.file, "--trees=bvh"});
        EXPECT_EQ(result.exitCode, 1) << c.file;
        // The message must name the program and the full path of the file, then give the reason.
        EXPECT_NE(result.err.find("tolvanne-bench: '" + dir / c.file + "' " + c.said), std::string::npos)
            << c.file << ": " << result.err;
        // A refused file must leave standard output empty, with no titles or rows that a script
        // could take for results.
        EXPECT_EQ(result.out, "") << c.file;
    }
    const Result missing = bench({"--rays=" + dir / "none.rays"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;

    const Result badOption = bench({"--workload=sideways"});
    EXPECT_EQ(badOption.exitCode, 2);
    EXPECT_NE(badOption.err.find("unknown workload 'sideways'"), std::string::npos) << badOption.err;
    const Result help = bench({"--help"});
    for (const char* option : {"--workload=NAME", "--seed=N", "--ao-rays=N", "--ao-distance=D", "--rays=FILE",
                               "--write-rays=FILE", "--write-hits=FILE"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}
