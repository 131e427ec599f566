#pragma once
// The records a real flash shares between the session and esptool's threads.
// Each has its own lock; none of the threads ever takes the application lock.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "core/common/poisonable.hpp"
#include "core/platform/process.hpp"

namespace tavro {

// One output line of esptool with what it says about the run.
struct LineEntry {
    std::optional<std::uint8_t> progress;
    std::optional<std::string> stage;
    // The line reports a failure.
    bool error = false;
    std::string line;
    // What the user can do about a failure the line reports.
    std::optional<std::string> hint;
};

// The two output streams of esptool.
enum class OutputStream { Out = 0, Err = 1 };

struct LineQueue {
    Poisonable<std::deque<LineEntry>> entries;
    // Per stream, an update esptool printed but has not ended yet: shown as the
    // current progress, logged only once it is ended.
    Poisonable<std::array<std::optional<LineEntry>, 2>> unended;

    // Output streams whose reader has not yet reached their end.
    void stream_opened();
    void stream_closed();
    // True when every stream reached its end within the time given.
    bool wait_streams_closed(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable closed_;
    int open_streams_ = 0;
};

// The running esptool, kept so an abort can kill it; empty once it has been reaped.
using ChildRecord = Poisonable<std::optional<ChildProcess>>;

}  // namespace tavro
