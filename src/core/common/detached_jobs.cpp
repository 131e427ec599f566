#include "core/common/detached_jobs.hpp"

#include <system_error>
#include <thread>

namespace tavro {

Result<void> start_detached_thread(std::function<void()> work) {
    try {
        std::thread([work = std::move(work)] {
            // Nothing may escape a detached thread: it would end the whole program.
            try {
                work();
            } catch (...) {
            }
        }).detach();
        return {};
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
}

DetachedJobs::~DetachedJobs() {
    std::unique_lock lock(mutex_);
    ending_ = true;
    wake_.notify_all();
    gone_.wait(lock, [this] { return threads_ == 0; });
}

Result<void> DetachedJobs::start(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        ++running_;
        // A waiting thread not yet spoken for takes it.
        if (waiting_ > int(queued_.size())) {
            queued_.push_back(std::move(work));
            wake_.notify_one();
            return {};
        }
        ++threads_;
    }
    auto started = starter_([this, work = std::move(work)]() mutable { serve(std::move(work)); });
    if (!started) {
        std::lock_guard lock(mutex_);
        --threads_;
        done_.notify_all();
        if (--running_ == 0) idle_.notify_all();
        if (threads_ == 0) gone_.notify_all();
        return fail("no thread could be started for this command: " + started.error());
    }
    return started;
}

void DetachedJobs::serve(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    for (;;) {
        lock.unlock();
        work();
        work = nullptr;  // what the work holds goes before the work counts as done
        lock.lock();
        done_.notify_all();
        if (--running_ == 0) idle_.notify_all();
        ++waiting_;
        wake_.wait_for(lock, keep_idle_, [this] { return ending_ || !queued_.empty(); });
        --waiting_;
        if (queued_.empty()) break;
        work = std::move(queued_.front());
        queued_.pop_front();
    }
    // The last touch of this object, under its lock: the owner's destructor waits for it.
    if (--threads_ == 0) gone_.notify_all();
}

void DetachedJobs::wait_fewer_than(int count) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return running_ < count; });
}

bool DetachedJobs::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

void DetachedJobs::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace tavro
