/*
 * Spreads the loading of files over worker threads while the calling thread passes the results to
 * `use` in file order. Each file has its own slot in `results`; a worker fills it and the calling
 * thread empties it. One mutex guards the slots and both counters, and one condition variable
 * announces both a finished load and a delivery that lets workers go on. With one worker, one file
 * or none, no thread is started.
 */
#include "core/firmware/parallel_load.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/common/path_text.hpp"

namespace tavro {

void for_each_loaded(const std::vector<std::string>& files,
                     const std::function<void(const std::string&, Result<FirmwareInfo>&)>& use, unsigned workers) {
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    workers = unsigned(std::min<std::size_t>(workers, files.size()));
    if (workers <= 1) {
        for (const auto& file : files) {
            auto info = load(path_from_utf8(file));
            use(file, info);
        }
        return;
    }

    const std::size_t window = 2 * std::size_t(workers);
    std::vector<std::optional<Result<FirmwareInfo>>> results(files.size());
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;       // the next file a worker takes
    std::size_t delivered = 0;  // files handed to `use` so far

    auto work = [&] {
        for (;;) {
            std::size_t mine;
            {
                std::unique_lock lock(mutex);
                // With 4 workers the window is 8: after 3 deliveries index 10 may still be taken,
                // while index 11 waits for the fourth.
                changed.wait(lock, [&] { return next >= files.size() || next < delivered + window; });
                if (next >= files.size()) return;
                mine = next++;
            }
            auto info = load(path_from_utf8(files[mine]));
            {
                std::lock_guard lock(mutex);
                results[mine].emplace(std::move(info));
            }
            changed.notify_all();
        }
    };
    // Declared after the shared state, so the threads are joined before the mutex and the slots go
    // away.
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);

    for (std::size_t i = 0; i < files.size(); ++i) {
        std::optional<Result<FirmwareInfo>> ready;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return results[i].has_value(); });
            ready = std::move(results[i]);
            // A moved-from optional still holds a value, so the slot is emptied explicitly.
            results[i].reset();
        }
        // Runs without the lock, so workers can store results meanwhile; the delivery counts only
        // once `use` is done.
        use(files[i], *ready);
        {
            std::lock_guard lock(mutex);
            ++delivered;
        }
        changed.notify_all();
    }
}

}  // namespace tavro
