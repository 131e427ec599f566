#pragma once
// One esptool process with its three threads (two readers, one waiter), as the single flash, every
// device of the station and every look at a device run it: started from a command line, its
// output read into lines, its end waited for and reaped, drained line by line, killed. The only
// file that starts or ends esptool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/common/result.hpp"
#include "core/flash/esptool.hpp"
#include "core/flash/flash_shared.hpp"
#include "core/platform/process.hpp"

namespace tavro {

// How long a finished esptool's output may still take to arrive in full.
inline constexpr std::chrono::milliseconds kOutputDrainLimit{1000};

// How long an unended update may wait before it is shown as the current progress.
inline constexpr std::chrono::milliseconds kQuietMoment{150};

// Variables esptool runs with on top of the user's environment: no colours,
// no in-place progress (NO_COLOR), and every line written when it is printed
// rather than when Python's 8 KiB pipe buffer fills (PYTHONUNBUFFERED).
const ExtraEnvironment& esptool_environment();

// What the reader reads from: a pipe, or a scripted one in tests.
class OutputSource {
public:
    virtual ~OutputSource() = default;
    // Bytes read into buffer; 0 at the end, -1 when reading failed, kReadQuiet
    // when nothing arrived within limit (no limit: wait as long as it takes).
    virtual long read(char* buffer, std::size_t size, std::optional<std::chrono::milliseconds> limit) = 0;
};

// Reads one output stream to its end into the queue: lines end at "\n", "\r"
// or "\r\n", escape codes are removed, an update left unended for
// kQuietMoment is shown as the stream's current one. Invalid UTF-8 is
// replaced, never a reason to stop: esptool would block on a full pipe.
void read_esptool_stream(OutputSource& source, LineQueue& queue, OutputStream stream);

// read_esptool_stream on a thread of its own; the stream counts as open in the
// queue until the thread reached its end.
Result<void> spawn_esptool_reader(ReadPipe stream, std::shared_ptr<LineQueue> queue, OutputStream which);

// Waits for esptool to end, reaps it, lets both readers finish (at most
// kOutputDrainLimit), then publishes the exit code and only then sets finished; calls `ended`
// last, if given (on the waiting thread, which must then take no lock of the application).
Result<void> spawn_esptool_waiter(std::shared_ptr<ChildRecord> child, std::shared_ptr<LineQueue> queue,
                                  std::shared_ptr<std::atomic<std::int32_t>> exit_code,
                                  std::shared_ptr<std::atomic<bool>> finished, std::function<void()> ended = {});

// esptool's command line and the records shared with its threads, which outlive the owner when
// it is replaced; they end by themselves with esptool.
struct RealRun {
    std::string command;
    std::shared_ptr<LineQueue> line_queue = std::make_shared<LineQueue>();
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::int32_t>> exit_code = std::make_shared<std::atomic<std::int32_t>>(-1);
    std::shared_ptr<ChildRecord> child = std::make_shared<ChildRecord>();
};

// The message for a user when esptool could not be started, `error` being the system's reason.
std::string esptool_start_failure(const std::string& error);

// Starts esptool and its readers and waiter. Should the system refuse a thread, esptool is killed
// and reaped again (it must not run on unwatched). Fails with esptool_start_failure's message.
// `ended` runs on the waiting thread once the run has finished (see spawn_esptool_waiter).
Result<RealRun> start_esptool(const EsptoolCommand& command, std::function<void()> ended = {});

// Hands every line queued so far to `line`, in order, then each stream's unended update to
// `shown`; true when esptool has ended and every line it printed has been handed over.
bool drain_esptool(RealRun& run, const std::function<void(LineEntry&)>& line,
                   const std::function<void(const LineEntry&)>& shown);

// Kills esptool and whatever it started, unless it has already been reaped.
void kill_esptool(const RealRun& run);

}  // namespace tavro
