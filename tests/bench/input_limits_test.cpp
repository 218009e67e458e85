// tolvanne-bench on inputs a hostile user gives it: paths that are not files, an OBJ of "nan"
// and "inf", a line without end. Each is refused at once with one line and exit status 1. And a
// run builds only the trees it asks for.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_process.h"

namespace {

using bench_process::Result;
using bench_process::TempDir;

const std::string kData = TOLVANNE_DATA_DIR;

Result runBench(const std::vector<std::string>& extra, const std::string& outputFolder) {
    std::vector<std::string> args = {"--mesh-dir=" + kData, "--width=16", "--height=16", "--output-dir=" + outputFolder};
    args.insert(args.end(), extra.begin(), extra.end());
    return bench_process::run(TOLVANNE_BENCH_BINARY, args);
}

}  // namespace

TEST(BenchInputs, PathsThatAreNotFilesAndBrokenNumbersAreRefusedInOneLine) {
    TempDir folder;
    const std::string fifo = folder / "pipe.obj";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);   // no writer: opening it would wait for ever
    const std::string socketPath = folder / "socket.ply";
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    bench_process::writeFile(folder / "nan.obj", "v 0 0 0\nv 1 0 0\nv 0 nan 0\nf 1 2 3\n");
    bench_process::writeFile(folder / "inf.obj", "v inf 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    bench_process::writeFile(folder / "long.obj",
                             "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2" + std::string((size_t(64) << 20) + 1, ' ') + "3\n");
    struct Case {
        std::string mesh;
        std::string line;
    } cases[] = {
        {"/dev/zero", "Cannot load mesh file \"/dev/zero\": it is a character device, not a file"},
        {fifo, "Cannot load mesh file \"" + fifo + "\": it is a named pipe, not a file"},
        {socketPath, "Cannot load mesh file \"" + socketPath + "\": it is a socket, not a file"},
        {folder.path(), "Cannot load mesh file \"" + folder.path() + "\": it is a folder, not a file"},
        {folder / "nan.obj", "Cannot load mesh file \"" + folder / "nan.obj" +
                                 "\": coordinate y of the vertex, \"nan\", is not a finite number (line 3)"},
        {folder / "inf.obj", "Cannot load mesh file \"" + folder / "inf.obj" +
                                 "\": coordinate x of the vertex, \"inf\", is not a finite number (line 1)"},
        {folder / "long.obj", "Cannot load mesh file \"" + folder / "long.obj" +
                                  "\": the line is 67108871 bytes long, longer than any record (line 4)"},
    };
    TempDir output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh);
        const Result run = runBench({"--mesh=" + c.mesh, "--trees=bvh"}, output.path());
        EXPECT_EQ(run.exitCode, 1) << bench_process::describe(run);
        EXPECT_EQ(run.err, "tolvanne-bench: " + c.line + "\n");
        EXPECT_EQ(run.out, "");
    }
    close(listening);
}

// The workbench's start-up tree (the median-split one) is built only by runs that ask for it.
TEST(BenchInputs, BuildsOnlyTheTreesItIsAskedFor) {
    struct Case {
        const char* trees;
        size_t medianSplitBuilds;   // "BSP tree is built in" lines
        size_t bvhBuilds;
    } cases[] = {
        {"bvh", 0, 1},
        {"kd", 0, 0},
        {"bsp", 2, 0},   // the start-up tree and the row's own, as the window's first press would
    };
    TempDir output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trees);
        const Result run = runBench({std::string("--trees=") + c.trees, "--verbose"}, output.path());
        ASSERT_EQ(run.exitCode, 0) << bench_process::describe(run);
        EXPECT_EQ(bench_process::occurrences(run.err, "BSP tree is built in"), c.medianSplitBuilds);
        EXPECT_EQ(bench_process::occurrences(run.err, "BVH is built in"), c.bvhBuilds);
    }
}
