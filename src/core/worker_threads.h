// A pool of worker threads, started once and kept: a render's rows and a tree build's subtrees
// are shared out among them. The pool only runs jobs; how a job divides its work (an atomic
// counter over rows or subtrees) and where each worker keeps its state is the job's business.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How the pool starts a thread. Throws std::system_error when the system refuses one (tests
// plant refusals through it).
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

class WorkerThreads {
public:
    // Most worker threads a pool may be asked for.
    static constexpr int kMaxThreads = 1024;

    // Starts `threads` workers (1 .. kMaxThreads). A worker the system refuses to start is left
    // out, together with the ones after it: the pool then runs with the workers it has, and with
    // none, jobs run on the calling thread. shortfallLine() says so.
    explicit WorkerThreads(int threads, const ThreadStarter& starter = ThreadStarter());
    ~WorkerThreads();                       // lets the workers finish and joins them
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    int requested() const { return requested_; }
    int running() const { return int(threads_.size()); }
    // The threads a job is spread over: the workers, or the calling thread alone.
    int width() const { return running() > 0 ? running() : 1; }
    // One line for the console when fewer workers than requested could be started; else "".
    std::string shortfallLine() const;

    // Runs job(w) once on each worker w = 0 .. running() - 1 while the calling thread runs
    // `alongside` (if given), and returns when all of them have returned. With no worker running,
    // job(0) runs on the calling thread, before `alongside`. One job at a time: a job must not
    // start another on the same pool. An exception thrown by the job on a worker or by
    // `alongside` (the first one caught) is thrown again here once every worker has returned.
    void run(const std::function<void(int)>& job, const std::function<void()>& alongside = {});

private:
    void workerLoop(int index);

    int requested_ = 0;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;          // a new job, or the end
    std::condition_variable finished_;      // the last worker of a job has returned
    const std::function<void(int)>* job_ = nullptr;
    unsigned generation_ = 0;               // counts the jobs handed out
    int busy_ = 0;                          // workers still in the current job
    bool stopping_ = false;
    std::exception_ptr error_;              // the first exception of the current job
};

// The threads a render or build uses by default: one per processor core, at least one.
int defaultThreadCount();

// The pool the workbench's renders and tree builds share, made at its first use with
// defaultThreadCount() workers (its shortfall line, if any, goes to the console then).
WorkerThreads& sharedWorkers();
// Replaces the shared pool by one of `threads` workers (for tolvanne-bench's --threads); returns
// it. Not while a job runs on the old one.
WorkerThreads& setSharedWorkers(int threads, const ThreadStarter& starter = ThreadStarter());
