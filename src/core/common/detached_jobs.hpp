#pragma once
// Work run on detached threads, counted so that its owner can wait until all of it is done.
// The system may refuse a thread (a process or memory limit): that refusal is an error value
// for the one piece of work, never an exception thrown through the caller (the window's caller
// is GLib's C code).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/common/result.hpp"

namespace tavro {

// Starts `work` on a new detached thread, or says why none could be started.
Result<void> start_detached_thread(std::function<void()> work);

class DetachedJobs {
public:
    using Starter = Result<void> (*)(std::function<void()> work);

    explicit DetachedJobs(Starter starter = start_detached_thread) : starter_(starter) {}
    DetachedJobs(const DetachedJobs&) = delete;
    DetachedJobs& operator=(const DetachedJobs&) = delete;

    // Runs `work` on its own thread. When no thread can be had, `work` does not run, nothing
    // stays counted and the error names the cause.
    Result<void> start(std::function<void()> work);

    // Waits until no work runs, at most `limit`; false when some still runs.
    bool wait_idle(std::chrono::milliseconds limit);
    void wait_idle();

private:
    void finished();

    Starter starter_;
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

}  // namespace tavro
