/*
 * Shows a device's serial output in the terminal while passing typed keys to it. The main thread
 * prints what the MonitorSession has collected, and a second thread reads keys and sends them or
 * resets the board. Both loops watch the flag g_quit, set by the quit key, the end of input or
 * SIGTERM. On the way out the session is stopped first, then the remaining lines are printed, and
 * last the key thread is joined.
 */
#include "cli/monitor_command.hpp"

#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "cli/cli_texts.hpp"
#include "core/common/path_text.hpp"
#include "core/monitor/monitor_session.hpp"
#include "core/monitor/monitor_texts.hpp"
#include "core/platform/console.hpp"
#include "core/platform/console_keys.hpp"

namespace tavro {
namespace {

// Ctrl with a key gives the low five bits of its character: T is 0x54, so Ctrl+T is 0x14, and ] is
// 0x5D, so Ctrl+] is 0x1D.
constexpr int kQuitKey = 0x1d;   // Ctrl+]
constexpr int kMenuKey = 0x14;   // Ctrl+T
constexpr int kResetKey = 0x12;  // Ctrl+R
constexpr int kBootKey = 0x10;   // Ctrl+P

// Shared by both threads and the signal handler, which does nothing but set it, as little else is
// allowed in a handler. It is never cleared, so the monitor can run once per process.
std::atomic<bool> g_quit{false};
extern "C" void on_terminate(int) { g_quit = true; }

// "2026-12-18 02:40:01.123 ", the local time as idf monitor's --timestamps writes it.
std::string timestamp(std::int64_t time_ms) {
    // 1500007 ms splits into 1500 seconds and 7 ms; the {:03} below writes the rest as .007.
    const std::time_t seconds = static_cast<std::time_t>(time_ms / 1000);
    std::tm local{};
#ifdef _WIN32
    // The two platform calls do the same but take their arguments in opposite order.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{}.{:03} ", text, time_ms % 1000);
}

// idf monitor's colours: errors red, warnings yellow, information green.
const char* colour_of(const MonitorLine& line) {
    switch (line.level) {
        case 'E': return "\x1b[0;31m";
        case 'W': return "\x1b[0;33m";
        case 'I': return "\x1b[0;32m";
        default: return nullptr;
    }
}

// The batch is built as one string and flushed once, not line by line. The time goes in before the
// colour code, so it keeps the terminal's own colour, and the reset comes before the newline.
void print_lines(const MonitorBatch& batch, bool timestamps, bool colours) {
    std::string out;
    if (batch.dropped) out += fmt::format(kMonitorDropped, batch.dropped) + "\n";
    for (const MonitorLine& line : batch.lines) {
        if (timestamps) out += timestamp(line.time_ms);
        const char* colour = colours ? colour_of(line) : nullptr;
        if (colour) out += colour;
        out += line.text;
        if (colour) out += "\x1b[0m";
        out += '\n';
    }
    std::cout << out << std::flush;
}

// Keys go to the device as typed; Enter sends CR LF, as idf monitor's default end of line.
void handle_keys(MonitorSession& session) {
    ConsoleKeys keys;
    bool menu = false;
    while (!g_quit) {
        // The read gives up after 100 ms so that a quit set by SIGTERM is noticed without a key
        // press; this also bounds the wait in keys.join().
        const std::optional<int> key = keys.read(std::chrono::milliseconds(100));
        if (!key) continue;
        // A negative key means the input has ended. This test comes before the menu, so Ctrl+]
        // quits even right after Ctrl+T.
        if (*key < 0 || *key == kQuitKey) {
            g_quit = true;
            break;
        }
        // The menu takes exactly one key: an unknown one is swallowed, and a second Ctrl+T sends a
        // single 0x14 to the device.
        if (menu) {
            menu = false;
            if (*key == kResetKey) (void)session.reset(ResetMode::Run);
            if (*key == kBootKey) (void)session.reset(ResetMode::Bootloader);
            if (*key == kMenuKey) (void)session.send(std::string(1, static_cast<char>(kMenuKey)));
            continue;
        }
        if (*key == kMenuKey) {
            menu = true;
            continue;
        }
        const char byte = static_cast<char>(*key);
        (void)session.send(byte == '\r' || byte == '\n' ? std::string("\r\n") : std::string(1, byte));
    }
}

}  // namespace

// CLI11 keeps references to the fields and fills them while parsing, so `options` must live until
// then.
CLI::App* add_monitor_command(CLI::App& cli, MonitorCommandOptions& options) {
    auto* monitor = cli.add_subcommand("monitor", "Show what a device prints on its serial port");
    monitor->add_option("--port,-p", options.port, "Serial port, socket://HOST:PORT or rfc2217://HOST:PORT")
        ->required();
    monitor->add_option("--baud,-b", options.baud, "Baud rate (default 115200)");
    monitor->add_flag("--timestamps", options.timestamps, "Put the time of arrival before each line");
    monitor->add_option("--save", options.save, "Save every line to this file as well");
    monitor->add_option("--elf", options.elf, "The firmware's ELF file, to decode backtraces");
    return monitor;
}

// Returns 2 for a bad baud rate, 1 when the session cannot start and 0 after any quit.
int run_monitor(const MonitorCommandOptions& command) {
    MonitorOptions options;
    options.port = command.port;
    // Checked while still a long long: cast first, 4294967297 would wrap to a baud rate of 1.
    if (command.baud <= 0 || command.baud > 20000000) {
        std::cerr << "tavro-sim monitor: " << fmt::format(kMonitorBadBaud, command.baud) << '\n';
        return 2;
    }
    options.baud = static_cast<std::uint32_t>(command.baud);
    if (!command.save.empty()) options.save = path_from_utf8(command.save);
    if (!command.elf.empty()) options.elf = path_from_utf8(command.elf);
    auto session = MonitorSession::start(std::move(options));
    if (!session) {
        std::cerr << "tavro-sim monitor: " << session.error() << '\n';
        return 1;
    }
    std::signal(SIGTERM, on_terminate);
    std::cout << kMonitorKeys << std::endl;
    const bool colours = stdout_takes_cursor_movement();
    // The thread borrows the session, so every path from here on must reach the join before the
    // session is destroyed.
    std::thread keys([&] { handle_keys(**session); });
    std::uint64_t shown = 0;
    while (!g_quit) {
        (*session)->wait_after(shown, std::chrono::milliseconds(100));
        // At most 2000 lines a round, so a large backlog is printed in parts and g_quit is looked
        // at in between.
        MonitorBatch batch = (*session)->lines_after(shown, 2000);
        if (batch.lines.empty() && !batch.dropped) continue;
        // Continue after the last line printed, as the batch may have been cut at its limit. A
        // batch that only reports dropped lines has none to go by, so batch.last moves past the
        // gap.
        shown = batch.lines.empty() ? batch.last : batch.lines.back().seq;
        print_lines(batch, command.timestamps, colours);
    }
    (*session)->stop();
    // Lines that came in after the last round are printed here, with no limit on their number.
    print_lines((*session)->lines_after(shown, SIZE_MAX), command.timestamps, colours);
    keys.join();
    return 0;
}

}  // namespace tavro
