// tolvanne-bench's sweeps, shards, joined rows and report.html, run as a subprocess on the
// workbench's meshes at a small image size.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "accel/tree_kinds.h"
#include "bench_process.h"

namespace fs = std::filesystem;
using namespace bench_process;

namespace {

// The copying loop in EscapesTextFromInput appends a file name to this directly, so the folder has
// to end in a separator.
const std::string kDataDir = TOLVANNE_DATA_DIR;
// The kinds tolvanne-bench runs by default: every row of the table of kinds, in its order.
const std::vector<const char*> kKinds = [] {
    // The vector keeps pointers and not copies of the text, so the names have to stay alive for as
    // long as the tests run.
    std::vector<const char*> names;
    for (const TreeKindRow& row : treeKinds()) names.push_back(row.name);
    return names;
}();
// Initialisers in one source file run from top to bottom, so this has to stay below kKinds; above
// it, the size would be read before the vector is filled.
const size_t kTreeCount = kKinds.size();

// The cells are addressed by position in these tests. A column added, removed or moved here also
// shifts kTimedColumns and kCombinationColumn: counting from 0, build_seconds is 1, render_seconds
// is 7, and end_point_overlap, the last one, is 26.
const std::string kResultHeader =
    "tree,build_seconds,nodes,leaves,max_depth,triangles_per_leaf,memory_bytes,render_seconds,"
    "primary_rays,reflection_rays,shadow_rays,million_rays_per_second,tests_per_pixel,pixels_differing_from_kd,"
    "build_wall_seconds,render_wall_seconds,threads,node_visits_per_pixel,box_tests_per_pixel,primary_tests_per_ray,"
    "primary_node_visits_per_ray,shadow_tests_per_ray,shadow_node_visits_per_ray,mirror_tests_per_ray,"
    "mirror_node_visits_per_ray,sah_cost,end_point_overlap";
const std::string kSweepHeader = kResultHeader + ",combination,width,height,depth,threshold,dragon,area_lights";
// The columns that hold seconds (or are derived from them) and differ from run to run.
const std::set<size_t> kTimedColumns = {1, 7, 11, 14, 15};
// The 27 result columns take indexes 0 to 26, so the sweep's own seven start at 27 and end with
// area_lights at 33.
constexpr size_t kCombinationColumn = 27;

// The list is taken by value, so the caller's vector is left as it was and can be used again for
// another run. Tests that need another mesh folder, or none, call run() directly.
Result bench(std::vector<std::string> args) {
    args.insert(args.begin(), "--mesh-dir=" + kDataDir);
    return run(TOLVANNE_BENCH_BINARY, args);
}

using Row = std::vector<std::string>;

// The data rows of CSV output, without a title line, timed cells blanked.
std::vector<Row> untimedRows(const std::string& csv) {
    std::vector<Row> rows;
    for (const std::string& line : lines(csv)) {
        if (line.rfind("tree,", 0) == 0) continue;  // a title line, of any form
        // The split is at each comma, with no regard to quotes. An empty cell in the middle of a
        // row is kept, but std::getline yields none after a final comma.
        Row row = split(line, ',');
        // Timed cells are emptied and not erased, so that later columns keep their index and
        // kCombinationColumn still holds. The bound check lets a row that is too short through
        // unchanged, for the caller's size check to report.
        for (size_t c : kTimedColumns) {
            if (c < row.size()) row[c] = "";
        }
        rows.push_back(row);
    }
    return rows;
}

// Puts rows back into CSV text, so that two whole sweeps are compared as one string. A blanked
// cell shows as two commas in a row: the cells "kd", "" and "31" become "kd,,31".
std::string joinedRows(const std::vector<Row>& rows) {
    std::string text;
    for (const Row& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) text += (c ? "," : "") + row[c];
        text += "\n";
    }
    return text;
}

// How many elements of report.html start with `marker`.
size_t countTags(const std::string& html, const std::string& marker) { return occurrences(html, marker); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sweeps and shards

TEST(BenchSweep, RowsCarryTheirParametersAndMatchSeparateRuns) {
    TempDir out;
    Result sweep = bench({"--width=24", "--height=16", "--csv", "--output-dir=" + out.path(),
                          "--sweep=depth:6,12", "--sweep=threshold:40,8"});
    ASSERT_EQ(sweep.exitCode, 0) << describe(sweep);
    std::vector<std::string> all = lines(sweep.out);
    // Two values on each of two axes make four combinations, each with a row per tree, below one
    // title line. This stops the test on a wrong count, because the loop below reads all[i + 1]
    // and expected[combination] without a check.
    ASSERT_EQ(all.size(), 1u + 4 * kTreeCount);
    EXPECT_EQ(all[0], kSweepHeader);

    // The first axis outermost, the values in the order given, every tree per combination.
    const std::vector<std::pair<std::string, std::string>> expected = {{"6", "40"}, {"6", "8"}, {"12", "40"}, {"12", "8"}};
    std::vector<Row> rows = untimedRows(sweep.out);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(all[i + 1]);
        // Rows come in blocks of kTreeCount, so the quotient is the combination and the remainder
        // is the tree. With three kinds, row 7 would be combination 2 and kind 1.
        const size_t combination = i / kTreeCount;
        // 27 result cells and 7 parameter cells make 34. It has to hold before the lines below
        // index up to column 33.
        ASSERT_EQ(rows[i].size(), kCombinationColumn + 7);
        EXPECT_EQ(rows[i][0], kKinds[i % kTreeCount]);
        EXPECT_EQ(rows[i][kCombinationColumn], std::to_string(combination));
        EXPECT_EQ(rows[i][kCombinationColumn + 1], "24");
        EXPECT_EQ(rows[i][kCombinationColumn + 2], "16");
        EXPECT_EQ(rows[i][kCombinationColumn + 3], expected[combination].first);
        EXPECT_EQ(rows[i][kCombinationColumn + 4], expected[combination].second);
        EXPECT_EQ(rows[i][kCombinationColumn + 5], "no");
        EXPECT_EQ(rows[i][kCombinationColumn + 6], "no");
    }

    // A combination's rows hold the figures of a plain run with those options.
    for (size_t combination : {1u, 2u}) {
        SCOPED_TRACE("combination " + std::to_string(combination));
        TempDir single;
        Result plain = bench({"--width=24", "--height=16", "--csv", "--output-dir=" + single.path(),
                              "--depth=" + expected[combination].first, "--threshold=" + expected[combination].second});
        ASSERT_EQ(plain.exitCode, 0) << describe(plain);
        std::vector<Row> plainRows = untimedRows(plain.out);
        ASSERT_EQ(plainRows.size(), kTreeCount);
        for (size_t t = 0; t < kTreeCount; ++t) {
            // The figures; a plain run's own parameter columns follow them there.
            Row swept = rows[combination * kTreeCount + t], plainRow = plainRows[t];
            // Both rows are cut to the 27 result columns, since the combination number belongs to
            // the sweep and not to the figures under comparison.
            swept.resize(kCombinationColumn);
            plainRow.resize(kCombinationColumn);
            EXPECT_EQ(swept, plainRow);
        }
        // And its images, in the combination's own folder.
        const std::string folder = out / ("width-24_height-16_depth-" + expected[combination].first + "_threshold-" +
                                          expected[combination].second + "_dragon-no_area_lights-no");
        for (const char* kind : kKinds) {
            for (const char* suffix : {".png", "-tests.png", "-heat.png", "-tests16.png", "-nodes16.png", "-nodes-heat.png"}) {
                const std::string name = std::string(kind) + suffix;
                // The swept image lies in a subfolder named after its parameters, the plain run's
                // directly in its output folder. The contents have to be equal, so drawing and
                // encoding must give the same result from run to run.
                EXPECT_EQ(readFile(folder + "/" + name), readFile(single / name)) << folder << "/" << name;
            }
        }
    }
}

TEST(BenchSweep, TwoShardsJoinedEqualTheUnsplitSweep) {
    const std::vector<std::string> sweepArgs = {"--width=16", "--height=16", "--csv", "--sweep=size:16,12x20",
                                                "--sweep=depth:4,9,14"};
    TempDir whole, shards;
    std::vector<std::string> args = sweepArgs;
    args.push_back("--output-dir=" + whole.path());
    Result unsplit = bench(args);
    ASSERT_EQ(unsplit.exitCode, 0) << describe(unsplit);

    // Both shards write into one folder, as on a shared file system; the second without header.
    std::string joined;
    std::vector<std::vector<Row>> shardRows;
    for (const std::string shard : {"1/2", "2/2"}) {
        // Starts again from the shared options, so that the first shard's --shard and output
        // folder are not passed to the second as well.
        args = sweepArgs;
        args.push_back("--output-dir=" + shards.path());
        args.push_back("--shard=" + shard);
        if (shard == "2/2") args.push_back("--no-header");
        Result part = bench(args);
        ASSERT_EQ(part.exitCode, 0) << describe(part);
        // The title line must open the first shard's output and be absent from the start of the
        // second's. Joining the two outputs then gives one CSV text with a single title.
        EXPECT_EQ(part.out.rfind(kSweepHeader, 0) == 0, shard == "1/2") << part.out;
        joined += part.out;
        shardRows.push_back(untimedRows(part.out));
    }

    // Shard K runs the combinations i with i % 2 == K - 1, in the sweep's order.
    for (size_t k = 0; k < 2; ++k) {
        // Two sizes by three depths make six combinations, three for each shard.
        ASSERT_EQ(shardRows[k].size(), 3 * kTreeCount);
        for (size_t i = 0; i < shardRows[k].size(); ++i) {
            // Here k counts from 0 while --shard counts from 1. Shard 1/2 has combinations 0, 2
            // and 4, and shard 2/2 has 1, 3 and 5: its third block gives 2 * 2 + 1 = 5.
            EXPECT_EQ(shardRows[k][i][kCombinationColumn], std::to_string(2 * (i / kTreeCount) + k));
        }
    }
    std::vector<Row> rows = untimedRows(joined);
    // The joined rows arrive as combinations 0, 2, 4, 1, 3, 5. The sort has to be stable, because
    // it compares the combination alone and the trees within one must keep their order to match
    // the unsplit sweep.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::stoi(a[kCombinationColumn]) < std::stoi(b[kCombinationColumn]);
    });
    EXPECT_EQ(joinedRows(rows), joinedRows(untimedRows(unsplit.out)));
    // Compares the names in both output folders. It has to come before joined.csv and report.html
    // are written into the shards' folder, which would make the two sets differ.
    EXPECT_EQ(entriesOf(shards.path()), entriesOf(whole.path()));

    // The report from the joined rows lists them in the sweep's order and finds every image.
    const std::string csv = shards / "joined.csv";
    writeFile(csv, joined);
    // The output folder is the one that holds the shards' images, which is where the report has to
    // find them. No mesh folder is given, as the rows come from the CSV file.
    Result report = run(TOLVANNE_BENCH_BINARY, {"--report-from=" + csv, "--output-dir=" + shards.path()});
    ASSERT_EQ(report.exitCode, 0) << describe(report);
    EXPECT_EQ(report.out, "");
    const std::string html = readFile(shards / "report.html");
    // Six combinations, a row per tree in each, and two images for each row.
    EXPECT_EQ(countTags(html, "<img "), 6 * kTreeCount * 2);
    EXPECT_EQ(countTags(html, "class=\"missing\""), 0u);
    EXPECT_EQ(countTags(html, "<polyline class=\"mark line\""), 2u * 4 * kTreeCount) << "two sizes' charts of four figures";
    // The surface-area cost against the render time: a point per tree and combination.
    EXPECT_EQ(countTags(html, "<circle class=\"mark point\""), 6 * kTreeCount);
    EXPECT_NE(html.find("<h2>Where the time goes</h2>"), std::string::npos);
    // Each search starts at the last match and not behind it, so the kTreeCount rows of one
    // combination may all match the same cell. What is checked is the order: a combination whose
    // cell stands only before the previous one's is not found.
    size_t previous = 0;
    for (const Row& row : untimedRows(unsplit.out)) {
        const std::string combination = "<td class=\"n\">" + row[kCombinationColumn] + "</td>";
        const size_t at = html.find(combination, previous);
        ASSERT_NE(at, std::string::npos) << "combination " << row[kCombinationColumn] << " in order";
        previous = at;
    }
}

// ---------------------------------------------------------------------------------------------
// The report of a run

TEST(BenchReport, ShowsEveryTreesImagesChartsAndRows) {
    TempDir out;
    Result result = bench({"--width=32", "--height=24", "--depth=12", "--report", "--output-dir=" + out.path()});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const std::string html = readFile(out / "report.html");
    ASSERT_FALSE(html.empty());
    for (const char* kind : kKinds) {
        SCOPED_TRACE(kind);
        for (const std::string& image : {std::string(kind) + ".png", std::string(kind) + "-heat.png"}) {
            // The source is the bare file name, relative to the page, so the report and its images
            // can be moved together. The next check makes sure that the file is really there.
            EXPECT_NE(html.find("<img src=\"" + image + "\""), std::string::npos) << image;
            EXPECT_TRUE(fs::is_regular_file(out / image));
        }
        EXPECT_NE(html.find("<tr><td>" + std::string(kind) + "</td>"), std::string::npos);
    }
    EXPECT_NE(html.find("<th>depth</th><td>12</td>"), std::string::npos);
    EXPECT_NE(html.find("<th>width</th><td>32</td>"), std::string::npos);
    EXPECT_EQ(countTags(html, "<svg class=\"chart\""), 4u);
    // One bar per tree in each of the four charts.
    EXPECT_EQ(countTags(html, "<rect class=\"mark bar\""), 4u * kTreeCount);
    // Where the time goes: a row per tree, its counts as the CSV has them; the cost against the
    // render time, a point per tree.
    const size_t work = html.find("<h2>Where the time goes</h2>");
    ASSERT_NE(work, std::string::npos);
    for (const char* title : {"node visits / pixel", "box tests / pixel", "shadow: visits / ray", "SAH cost"}) {
        EXPECT_NE(html.find(std::string("<th>") + title + "</th>", work), std::string::npos) << title;
    }
    EXPECT_EQ(countTags(html, "<circle class=\"mark point\""), kTreeCount);
    EXPECT_NE(html.find("class=\"correlation\""), std::string::npos);
    // Self-contained: nothing is fetched from elsewhere.
    for (const char* outside : {"http:", "https:", "<script src", "<link", "@import"}) {
        // The whole text is searched, not only links. Even an xmlns attribute on the inline SVG
        // would fail here, since its value holds "http:"; SVG inside an HTML page does not need
        // one.
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    }
    // The temporary file is gone once the report is in place.
    EXPECT_EQ(entriesOf(out.path()).size(), kTreeCount * 6 + 1) << "the images and report.html";
}

TEST(BenchReport, EscapesTextFromInput) {
    // A mesh folder and a CSV file whose names are markup.
    TempDir work;
    // The name holds the five characters that HTML text and attributes need escaped: <, >, &, and
    // both quotes. They are legal in a POSIX file name.
    const std::string meshes = work / "m<b>&\"'";
    fs::create_directory(meshes);
    for (const char* mesh : {"bunny.txt", "plane.txt"}) fs::copy_file(kDataDir + mesh, meshes + "/" + mesh);
    // Calls run() and not bench(), which would put its own --mesh-dir in front of this one. The
    // --csv output is kept as the input of the second half.
    Result runReport = run(TOLVANNE_BENCH_BINARY, {"--mesh-dir=" + meshes, "--width=8", "--height=8", "--trees=bsp",
                                                    "--report", "--csv", "--output-dir=" + work.path()});
    ASSERT_EQ(runReport.exitCode, 0) << describe(runReport);
    std::string html = readFile(work / "report.html");
    EXPECT_NE(html.find("m&lt;b&gt;&amp;&quot;&#39;"), std::string::npos);
    // The escaped form above shows that the name is on the page; this shows that it is nowhere
    // there raw as well.
    EXPECT_EQ(html.find("m<b>"), std::string::npos);

    const std::string csv = work / "<i>rows&.csv";
    writeFile(csv, runReport.out);
    Result fromCsv = run(TOLVANNE_BENCH_BINARY, {"--report-from=" + csv, "--output-dir=" + work.path()});
    ASSERT_EQ(fromCsv.exitCode, 0) << describe(fromCsv);
    // The second run has replaced report.html in the same folder, so the page is read again before
    // the CSV file's name is looked for.
    html = readFile(work / "report.html");
    EXPECT_NE(html.find("&lt;i&gt;rows&amp;.csv"), std::string::npos);
    EXPECT_EQ(html.find("<i>rows"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Bad input: a one-line message, exit 2 for options and 1 for files, no report.html

TEST(BenchReport, HelpNamesTheReportAndSweepOptionsAndEveryParameter) {
    Result help = run(TOLVANNE_BENCH_BINARY, {"--help"});
    EXPECT_EQ(help.exitCode, 0) << describe(help);
    for (const char* text : {"--report", "--no-header", "--sweep=PARAM:V1,V2", "--shard=K/N", "--report-from=CSV",
                             "depth", "threshold", "size (N or WxH)", "dragon", "area-lights"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
}

TEST(BenchReport, RejectsBadSweepOptionsWithUsageStatus) {
    struct Case {
        std::vector<std::string> args;
        // Text that the first line of the error output has to contain, mostly the refused value in
        // its quotes.
        const char* mentioned;
    };
    // In "depth:4,,8" the empty middle value is itself refused, as ''. "depth:4,4" repeats a
    // value, while the case after it repeats a whole parameter. Shards count from 1, so 0/2 and
    // 3/2 fall on either side of the range.
    const Case cases[] = {
        {{"--sweep=leaves:1,2"}, "unknown parameter 'leaves'"},
        {{"--sweep=depth:"}, "list of values"},
        {{"--sweep=depth"}, "list of values"},
        {{"--sweep=depth:4,,8"}, "not ''"},
        {{"--sweep=depth:4,-1"}, "'-1'"},
        {{"--sweep=threshold:1,x"}, "'x'"},
        {{"--sweep=size:0"}, "'0'"},
        {{"--sweep=size:16x"}, "'16x'"},
        {{"--sweep=size:16x99999"}, "'16x99999'"},
        {{"--sweep=dragon:maybe"}, "'maybe'"},
        {{"--sweep=depth:4,4"}, "twice"},
        {{"--sweep=depth:4", "--sweep=depth:8"}, "given twice"},
        {{"--sweep=depth:4", "--sweep=threshold:8", "--sweep=size:8"}, "at most two"},
        {{"--shard=0/2"}, "'0/2'"},
        {{"--shard=3/2"}, "outside 1..2"},
        {{"--shard=1/0"}, "'1/0'"},
        {{"--shard=1"}, "'1'"},
        {{"--shard=a/b"}, "'a/b'"},
        {{"--shard=1/2/3"}, "'1/2/3'"},
        {{"--shard=-1/2"}, "'-1/2'"},
        {{"--report-from="}, "--report-from"},
        {{"--report-from=x.csv", "--sweep=depth:4"}, "--report-from"},
        {{"--report=yes"}, "--report"},
        {{"--no-header=1"}, "--no-header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        TempDir out;
        std::vector<std::string> args = c.args;
        // A report is asked for in each case, so the empty folder checked at the end shows that
        // the options are refused before any image or page is written.
        args.push_back("--report");
        args.push_back("--output-dir=" + out.path());
        Result result = bench(args);
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        EXPECT_EQ(result.out, "");
        // Stops the case on a wrong count, as the first line is indexed below. lines() drops empty
        // lines, so blank ones are not counted.
        ASSERT_EQ(lines(result.err).size(), 2u) << result.err;  // the message and the --help hint
        EXPECT_EQ(result.err.rfind("tolvanne-bench: ", 0), 0u) << result.err;
        EXPECT_NE(lines(result.err)[0].find(c.mentioned), std::string::npos) << result.err;
        EXPECT_TRUE(entriesOf(out.path()).empty());
    }
}

TEST(BenchReport, ReportFromRejectsCsvThatIsNotTheBenchsOwn) {
    TempDir work;
    Result good = bench({"--width=8", "--height=8", "--csv", "--sweep=depth:3,5", "--output-dir=" + work.path()});
    ASSERT_EQ(good.exitCode, 0) << describe(good);
    const std::vector<std::string> goodLines = lines(good.out);
    // The first data row, below the title: combination 0 at 8 by 8 pixels. The cases below are
    // made from this real output, each with one thing wrong.
    const std::string row = goodLines[1];

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // name, text ("" name: not created)
        const char* mentioned;
    };
    // The short header is cut at its last comma and so loses area_lights. The plain row is cut at
    // ",0,8,8,", where its combination, width and height begin, which leaves only result columns.
    // The shard case repeats a row that a.csv already holds.
    const Case cases[] = {
        {"a file that is not there", {{"", ""}}, "missing.csv"},
        {"an empty file", {{"empty.csv", ""}}, "no rows"},
        {"a header only", {{"header.csv", kSweepHeader + "\n"}}, "no rows"},
        {"another program's CSV", {{"other.csv", "name,value\nx,1\n"}}, "other.csv' line 1"},
        {"a header with a column too few", {{"short.csv", kSweepHeader.substr(0, kSweepHeader.rfind(',')) + "\n" + row + "\n"}},
         "short.csv' line 1"},
        {"a row with a column too many", {{"long.csv", kSweepHeader + "\n" + row + ",7\n"}}, "long.csv' line 2"},
        {"text where a number belongs", {{"text.csv", "oc,fast" + row.substr(row.find(',', 3)) + "\n"}}, "text.csv' line 1"},
        {"rows with and without parameters",
         {{"plain.csv", kResultHeader + "\n" + row.substr(0, row.find(",0,8,8,")) + "\n"}, {"sweep.csv", good.out}},
         "sweep.csv' line 1"},
        {"one shard joined twice", {{"a.csv", good.out}, {"b.csv", goodLines[2] + "\n"}}, "b.csv' line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        // The page stands for the result of an earlier run. It has to survive each refused input
        // unchanged, with no temporary file left beside it.
        writeFile(out / "report.html", "an earlier report");
        std::vector<std::string> args = {"--output-dir=" + out.path()};
        for (const auto& [name, text] : c.files) {
            // The name given here is one that no case creates in the work folder, which all the
            // cases share.
            if (name.empty()) {
                args.push_back("--report-from=" + (work / "missing.csv"));
                continue;
            }
            writeFile(work / name, text);
            // Only the first file carries the option; further files follow as plain arguments. The
            // list holds just --output-dir at that point, so a size of 1 marks the first.
            args.push_back(args.size() == 1 ? "--report-from=" + (work / name) : work / name);
        }
        Result result = run(TOLVANNE_BENCH_BINARY, args);
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
        EXPECT_EQ(result.err.rfind("tolvanne-bench: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.mentioned), std::string::npos) << result.err;
        EXPECT_EQ(readFile(out / "report.html"), "an earlier report");
        EXPECT_EQ(entriesOf(out.path()), std::set<std::string>{"report.html"});
    }
}

TEST(BenchReport, FailsOnAReportItCannotWriteLeavingNothingBehind) {
    // A folder that does not exist: found before anything runs.
    TempDir work;
    // A title without rows would be refused too, also with status 1. The message has to name the
    // folder instead, so the folder is checked before the lack of rows is reported.
    writeFile(work / "rows.csv", kResultHeader + "\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--mesh-dir=" + kDataDir, "--report", "--output-dir=" + (work / "none")},
          std::vector<std::string>{"--report-from=" + (work / "rows.csv"), "--output-dir=" + (work / "none")}}) {
        Result result = run(TOLVANNE_BENCH_BINARY, args);
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
        EXPECT_NE(result.err.find("none"), std::string::npos) << result.err;
    }

    // report.html's name taken by a folder: the rename fails, the finished temporary file goes.
    TempDir out;
    // A file cannot be renamed over a folder. The inner folder also keeps report.html from being
    // empty, so a plain remove could not clear it out of the way.
    fs::create_directories(out / "report.html/inside");
    Result result = bench({"--width=8", "--height=8", "--trees=kd", "--report", "--output-dir=" + out.path()});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find("report.html"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::is_directory(out / "report.html/inside"));
    // The six images of the one tree stay, as they do not depend on the report. Comparing the
    // exact set of names catches a leftover temporary file whatever it is called.
    EXPECT_EQ(entriesOf(out.path()),
              (std::set<std::string>{"report.html", "kd.png", "kd-tests.png", "kd-heat.png", "kd-tests16.png",
                                     "kd-nodes16.png", "kd-nodes-heat.png"}));
}
