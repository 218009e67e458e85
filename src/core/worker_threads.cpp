// The worker pool: threads parked on a condition variable between jobs.
#include "core/worker_threads.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <ostream>
#include <system_error>

#include "core/console.h"

// Hands one job at a time to a fixed set of threads and blocks the caller until each has returned.
// run() publishes the job pointer, the busy count and a new generation under mutex_, then wakes
// the workers; each calls the job with its own index outside the lock and counts itself out, the
// last one waking run(). Worker exceptions travel back through error_. The functions at the end
// keep one pool for the whole program, made on demand.
WorkerThreads::WorkerThreads(int threads, const ThreadStarter& starter) {
    requested_ = std::max(1, std::min(threads, kMaxThreads));
    // Reserved up front so that push_back never reallocates: a failed allocation there would
    // destroy a joinable std::thread, which terminates the program.
    threads_.reserve(size_t(requested_));
    for (int i = 0; i < requested_; ++i) {
        try {
            std::function<void()> body = [this, i] { workerLoop(i); };
            threads_.push_back(starter ? starter(std::move(body)) : std::thread(std::move(body)));
        } catch (const std::system_error&) {
            break;   // the system gives no more threads: work with those started
        }
    }
}

WorkerThreads::~WorkerThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

std::string WorkerThreads::shortfallLine() const {
    if (running() >= requested_) return "";
    if (running() == 0) {
        return "No worker thread could be started (of " + std::to_string(requested_) +
               " asked for); working on one thread.";
    }
    return "Only " + std::to_string(running()) + " of " + std::to_string(requested_) +
           " worker threads could be started; working with " + std::to_string(running()) + ".";
}

void WorkerThreads::workerLoop(int index) {
    unsigned seen = 0;
    for (;;) {
        const std::function<void(int)>* job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Comparing generations means a worker that reaches the wait after the notify still
            // sees the new job, and one that has just finished does not take the same job twice.
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            job = job_;
        }
        std::exception_ptr error;
        try {
            (*job)(index);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (error && !error_) error_ = error;
            if (--busy_ == 0) finished_.notify_all();
        }
    }
}

void WorkerThreads::run(const std::function<void(int)>& job, const std::function<void()>& alongside) {
    if (threads_.empty()) {
        job(0);
        if (alongside) alongside();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        assert(busy_ == 0 && "one job at a time");
        job_ = &job;
        busy_ = running();
        ++generation_;
    }
    wake_.notify_all();
    std::exception_ptr alongsideError;
    if (alongside) {
        // The exception is held back, since unwinding now could destroy the job while workers are
        // still calling it.
        try {
            alongside();
        } catch (...) {
            alongsideError = std::current_exception();
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return busy_ == 0; });
    job_ = nullptr;
    // An error from alongside wins over a worker's; error_ is cleared either way, so the next job
    // starts without it.
    std::exception_ptr error = alongsideError ? alongsideError : error_;
    error_ = nullptr;
    lock.unlock();
    if (error) std::rethrow_exception(error);
}

int defaultThreadCount() {
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1 here.
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::max(1u, std::min(cores, unsigned(WorkerThreads::kMaxThreads))));
}

namespace {

std::unique_ptr<WorkerThreads>& sharedPool() {
    static std::unique_ptr<WorkerThreads> pool;
    return pool;
}

}  // namespace

WorkerThreads& sharedWorkers() {
    std::unique_ptr<WorkerThreads>& pool = sharedPool();
    if (!pool) {
        pool.reset(new WorkerThreads(defaultThreadCount()));
        const std::string shortfall = pool->shortfallLine();
        if (!shortfall.empty()) console() << shortfall << std::endl;
    }
    return *pool;
}

WorkerThreads& setSharedWorkers(int threads, const ThreadStarter& starter) {
    std::unique_ptr<WorkerThreads>& pool = sharedPool();
    // Emptied first so that the old workers are joined before the new ones start.
    pool.reset();
    pool.reset(new WorkerThreads(threads, starter));
    return *pool;
}
