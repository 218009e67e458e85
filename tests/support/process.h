// Running a program as a child process with its output captured: the one runner of the tests
// that start tolvanne-bench and wait for it to end (the GUI harness drives the window instead).
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace test_process {

struct Result {
    int exitCode = -1;                 // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `args`; standard output and error go through files in a folder of their
// own (or standard output to `stdoutPath` where one is given, `out` then empty), standard input
// is /dev/null; in `workingDirectory` when one is given, and with its address space limited to
// `addressSpace` bytes (RLIMIT_AS, set in the child before it starts) when that is not 0.
inline Result run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& workingDirectory = "", const std::string& stdoutPath = "",
                  rlim_t addressSpace = 0) {
    test_files::TempDir capture("tolvanne-run");
    const std::string outPath = stdoutPath.empty() ? capture / "out" : stdoutPath;
    const std::string errPath = capture / "err";
    std::vector<std::string> argvStrings = {program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argvStrings) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    Result result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
        const struct rlimit limit = {addressSpace, addressSpace};
        if (addressSpace != 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (stdoutPath.empty()) result.out = test_files::readFile(outPath);
    result.err = test_files::readFile(errPath);
    return result;
}

inline std::string describe(const Result& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

}  // namespace test_process
