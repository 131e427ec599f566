#pragma once
// One esptool process with its three threads (two readers, one waiter), as the single flash and
// every device of the station run it: started from a command line, drained line by line, killed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/common/result.hpp"
#include "core/flash/esptool.hpp"
#include "core/flash/flash_shared.hpp"

namespace tavro {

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
