#pragma once
// Running esptool: its command line, the threads that read its output and the
// one that waits for it to end.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/result.hpp"
#include "core/flash/flash_shared.hpp"
#include "core/platform/process.hpp"

namespace tavro {

// The interpreter that runs esptool and the port listing, found on PATH.
#ifdef _WIN32
inline constexpr const char* kPythonProgram = "python";
#else
inline constexpr const char* kPythonProgram = "python3";
#endif

// How long a finished esptool's output may still take to arrive in full.
inline constexpr std::chrono::milliseconds kOutputDrainLimit{1000};

struct EsptoolCommand {
    std::string program;
    std::vector<std::string> args;
    // Shown to the user: the program and arguments joined by blanks, unquoted.
    std::string text;
};

// esptool takes --verify only after write_flash. mode is "full" (whole image
// at 0x0) or "app" (application at 0x10000).
EsptoolCommand esptool_command(const std::string& python, const std::string& port,
                               const std::string& mode, const std::string& path);

// Reads one output stream to its end, line by line, into the queue. Invalid
// UTF-8 is replaced, never a reason to stop: esptool would block on a full pipe.
void read_esptool_stream(ReadPipe& stream, LineQueue& queue);

// read_esptool_stream on a thread of its own; the stream counts as open in the
// queue until the thread reached its end.
Result<void> spawn_esptool_reader(ReadPipe stream, std::shared_ptr<LineQueue> queue);

// Waits for esptool to end, reaps it, lets both readers finish (at most
// kOutputDrainLimit), then publishes the exit code and only then sets finished.
Result<void> spawn_esptool_waiter(std::shared_ptr<ChildRecord> child, std::shared_ptr<LineQueue> queue,
                                  std::shared_ptr<std::atomic<std::int32_t>> exit_code,
                                  std::shared_ptr<std::atomic<bool>> finished);

}  // namespace tavro
