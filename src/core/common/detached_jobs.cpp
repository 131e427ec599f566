#include "core/common/detached_jobs.hpp"

#include <system_error>
#include <thread>

namespace tavro {

Result<void> start_detached_thread(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return {};
    } catch (const std::system_error& error) {
        return fail(std::string("no thread could be started for this command: ") + error.what());
    }
}

Result<void> DetachedJobs::start(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    auto started = starter_([this, work = std::move(work)] {
        work();
        finished();
    });
    if (!started) finished();
    return started;
}

void DetachedJobs::finished() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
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
