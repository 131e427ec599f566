#pragma once
// Work run on detached threads, counted so that its owner can wait until all of it is done.
// A thread that has finished its work waits a few seconds for the next piece before it ends:
// the page asks ten times a second, and a new thread for every request costs more than the
// request itself (the stack is mapped and given back each time). A piece of work never waits for
// another: when no thread is free, a new one starts.
// The system may refuse a thread (a process or memory limit): that refusal is an error value
// for the one piece of work, never an exception thrown through the caller (the window's caller
// is GLib's C code).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/common/result.hpp"

namespace tavro {

// Starts `work` on a new detached thread, or says why none could be started (the system's
// reason). The one door through which the program leaves a thread running: whatever `work` would
// let escape ends there, not in std::terminate.
Result<void> start_detached_thread(std::function<void()> work);

class DetachedJobs {
public:
    using Starter = Result<void> (*)(std::function<void()> work);

    explicit DetachedJobs(Starter starter = start_detached_thread,
                          std::chrono::milliseconds keep_idle = std::chrono::seconds(5))
        : starter_(starter), keep_idle_(keep_idle) {}
    DetachedJobs(const DetachedJobs&) = delete;
    DetachedJobs& operator=(const DetachedJobs&) = delete;
    // Ends the waiting threads. Running work must be over (wait_idle) before the owner goes.
    ~DetachedJobs();

    // Runs `work` on a free thread or a new one. When no thread can be had, `work` does not
    // run, nothing stays counted and the error names the cause.
    Result<void> start(std::function<void()> work);

    // Waits until fewer than `count` pieces of work run: a caller that waits here before each
    // start keeps at most `count` running and holds the rest back, taking nothing for them.
    void wait_fewer_than(int count);

    // Waits until no work runs, at most `limit`; false when some still runs.
    bool wait_idle(std::chrono::milliseconds limit);
    void wait_idle();

private:
    void serve(std::function<void()> work);

    Starter starter_;
    std::chrono::milliseconds keep_idle_;
    std::mutex mutex_;
    std::condition_variable idle_;  // no work runs
    std::condition_variable done_;  // a piece of work ended
    std::condition_variable wake_;  // work queued for a waiting thread, or the end
    std::condition_variable gone_;  // no thread left
    std::deque<std::function<void()>> queued_;
    int running_ = 0;  // pieces of work started and not finished
    int waiting_ = 0;  // threads free for the next piece
    int threads_ = 0;
    bool ending_ = false;
};

}  // namespace tavro
