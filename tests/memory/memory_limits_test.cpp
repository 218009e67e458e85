// tolvanne-bench under an address-space limit (RLIMIT_AS, set in the child before it starts): a
// tree, a mesh file or images that do not fit in the memory the limit leaves end the run with
// one line naming what was being made and how much it needed, and exit status 1, in seconds.
// AddressSanitizer reserves terabytes of address space, so a sanitized build skips these.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../support/process.h"

namespace {

const std::string kData = TOLVANNE_DATA_DIR;
// What each run may take: far less than the trees and images asked for below, and room enough
// for the program, its libraries, its worker threads and the start-up meshes.
constexpr rlim_t kAddressSpace = rlim_t(768) << 20;

using test_files::TempDir;
using test_process::Result;

// tolvanne-bench with `args`, limited to kAddressSpace.
Result runLimited(const std::vector<std::string>& args) {
    return test_process::run(TOLVANNE_BENCH_BINARY, args, "", "", kAddressSpace);
}

}  // namespace

TEST(BenchMemory, WhatDoesNotFitEndsTheRunWithOneLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
#endif
    TempDir folder;
    // Two million copies of one triangle: the mesh fits, a kD-tree over it (some 760 bytes a
    // triangle, whatever its budget) does not.
    {
        std::ofstream obj(folder / "copies.obj", std::ios::binary);
        obj << "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        const std::string faces = [] {
            std::string block;
            for (int i = 0; i < 1000; ++i) block += "f 1 2 3\n";
            return block;
        }();
        for (int i = 0; i < 2000; ++i) obj << faces;
    }
    // A model of 2 GB, all holes (it takes no disk): refused before a byte is read.
    {
        const int file = open((folder / "huge.obj").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(ftruncate(file, off_t(2) << 30), 0);
        close(file);
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string line;   // a regular expression for the whole of standard error
    } cases[] = {
        {"a kD-tree over two million triangles",
         {"--mesh=" + folder / "copies.obj", "--trees=kd"},
         "tolvanne-bench: cannot build the kD-Tree over 2,000,[0-9]{3} triangles: about [0-9.]+ GB needed, "
         "[0-9]+ MB available\n"},
        {"a model file larger than the memory",
         {"--mesh=" + folder / "huge.obj", "--trees=bvh"},
         "tolvanne-bench: Cannot load mesh file \"" + folder / "huge.obj" +
             "\": its 2.1 GB do not fit in the [0-9]+ MB of memory available\n"},
        {"images of 16384 x 16384 pixels",
         {"--width=16384", "--height=16384", "--trees=bvh"},
         "tolvanne-bench: cannot render the 16384x16384 images: about 4.3 GB needed, [0-9]+ MB available\n"},
    };
    TempDir output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--mesh-dir=" + kData, "--output-dir=" + output.path(), "--width=16",
                                         "--height=16"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result run = runLimited(args);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.line))) << run.err;
        EXPECT_EQ(run.out, "");
    }
}
