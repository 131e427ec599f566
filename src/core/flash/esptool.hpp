#pragma once
// Running esptool: its command line, the threads that read its output and the
// one that waits for it to end.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/result.hpp"
#include "core/flash/esptool_version.hpp"
#include "core/flash/flash_mode.hpp"
#include "core/flash/flash_shared.hpp"
#include "core/platform/process.hpp"

namespace tavro {

// The interpreters that may run esptool and the port listing, in the order they are looked for on
// PATH: a Windows Python is "python" (python.org's installer) or only "python3"; Linux has "python3".
#ifdef _WIN32
inline constexpr std::array<const char*, 2> kPythonPrograms = {"python", "python3"};
#else
inline constexpr std::array<const char*, 1> kPythonPrograms = {"python3"};
#endif

// The first of kPythonPrograms on PATH, else the first (whose start then fails with the reason).
std::string python_program();

// How long a finished esptool's output may still take to arrive in full.
inline constexpr std::chrono::milliseconds kOutputDrainLimit{1000};

struct EsptoolCommand {
    std::string program;
    std::vector<std::string> args;
    // Shown to the user: the program and arguments joined by blanks, unquoted.
    std::string text;
    // write_flash is given --verify.
    bool verify = false;
};

// The write for the esptool of that version: esptool 5 as `write-flash ADDR PATH` (it checks
// every write by its hash), 4 and older, or an unknown one, as `write_flash --verify ADDR PATH`
// (--verify only after write_flash, or esptool refuses it). Full writes the whole image at 0x0,
// App the application at 0x10000.
EsptoolCommand esptool_command(const std::string& python, const std::string& port, FlashMode mode,
                               const std::string& path, const std::optional<EsptoolVersion>& version);

// One file of a write: where it goes, the path esptool is given and the path the command text
// shows.
struct EsptoolWrite {
    std::uint64_t address = 0;
    std::string path;
    std::string shown;
};

// esptool_command for several files in one run (an image and the erased OTA data, a backup's
// regions).
EsptoolCommand esptool_write_command(const std::string& python, const std::string& port,
                                     const std::vector<EsptoolWrite>& files,
                                     const std::optional<EsptoolVersion>& version);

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

}  // namespace tavro
