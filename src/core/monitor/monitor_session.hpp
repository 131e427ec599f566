#pragma once
// A serial monitor: one thread reads the device, cuts its bytes into lines and keeps the newest
// ones in order for whoever asks (the page, the terminal); every line also goes to the save file
// when one is set. When the port goes away it says so and opens it again once it is back (a USB
// adapter found by its serial number, whatever name it comes back under; otherwise the same name).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/monitor/elf_lines.hpp"
#include "core/monitor/log_line.hpp"
#include "core/monitor/reset_sequence.hpp"
#include "core/monitor/serial_link.hpp"

namespace tavro {

inline constexpr std::uint32_t kDefaultMonitorBaud = 115200;

struct MonitorOptions {
    std::string port;
    std::uint32_t baud = kDefaultMonitorBaud;
    std::filesystem::path save;  // every line from the first on; empty: none
    std::filesystem::path elf;   // decodes backtraces; empty: none
    // Lines kept for the readers; a reader further behind learns how many it missed (the save
    // file keeps them all).
    std::size_t capacity = 200000;
    // A line still open after this much quiet is shown as it stands (a prompt without a newline).
    std::chrono::milliseconds partial_line_after{200};
};

enum class MonitorState { Connected, Waiting, Stopped };

struct MonitorBatch {
    std::vector<MonitorLine> lines;
    std::uint64_t dropped = 0;  // lines after `since` no longer kept, before the first one given
    std::uint64_t last = 0;     // the newest line's seq (0 before the first)
};

class MonitorSession {
public:
    // Opens the port (failing with the reason when it cannot) and starts reading.
    static Result<std::shared_ptr<MonitorSession>> start(MonitorOptions options);
    ~MonitorSession();
    MonitorSession(const MonitorSession&) = delete;
    MonitorSession& operator=(const MonitorSession&) = delete;

    // Up to `max` lines after line `since`, oldest first.
    MonitorBatch lines_after(std::uint64_t since, std::size_t max) const;
    // Waits until a line after `since` is there or the session stopped, at most `wait`.
    void wait_after(std::uint64_t since, std::chrono::milliseconds wait) const;
    Json status(std::uint64_t since, std::size_t max) const;

    Result<void> send(std::string_view bytes);
    Result<void> reset(ResetMode mode);
    // Writes every line still kept into `path`, then each new one as it comes, until the end.
    Result<void> save_to(const std::filesystem::path& path);
    // Ends reading and closes the port; lines stay readable.
    void stop();

    const MonitorOptions& options() const { return options_; }
    MonitorState state() const;

private:
    explicit MonitorSession(MonitorOptions options);
    void run();
    void take_bytes(const char* bytes, std::size_t size);
    void end_line();
    void add(LineKind kind, std::string text);
    void add_locked(LineKind kind, std::string text, std::int64_t now);
    void decode_backtrace(const std::vector<std::uint32_t>& addresses, std::int64_t now);
    Result<std::unique_ptr<SerialLink>> reopen();
    std::shared_ptr<SerialLink> current_link() const;

    const MonitorOptions options_;
    LinkAddress address_;
    std::string usb_serial_;  // of the adapter first opened, when it is a USB one

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::deque<MonitorLine> lines_;
    std::uint64_t next_seq_ = 1;
    MonitorState state_ = MonitorState::Connected;
    std::string error_;
    std::shared_ptr<SerialLink> link_;
    std::ofstream save_;
    std::filesystem::path save_path_;
    std::string save_error_;
    bool stopping_ = false;

    // The reader's own: the line being received, and the backtrace decoder once opened.
    std::string partial_;
    std::chrono::steady_clock::time_point last_byte_;
    std::unique_ptr<ElfLines> elf_lines_;
    std::string elf_error_;
    bool elf_tried_ = false;

    std::thread reader_;
};

const char* state_name(MonitorState state);

}  // namespace tavro
