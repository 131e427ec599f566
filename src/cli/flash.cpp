/*
 * Writes one image to one or many devices, or reads what a single device is, and prints the
 * outcome. Both commands send named requests through the command table and work on the JSON that
 * comes back. run_flash checks the image, starts the station and then polls it, handing each view
 * to one of two progress printers until the station no longer runs; the last view feeds the
 * summary and the exit status. The printers and tables share helpers that measure text in terminal
 * columns, since Chinese and Latin text are mixed.
 */
#include "cli/flash.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <thread>

#include <CLI/CLI.hpp>

#include "cli/cli_texts.hpp"
#include "core/flash/station_record.hpp"
#include "core/platform/console.hpp"

namespace tavro {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);

// Columns a text takes on a terminal: wide East Asian characters take two.
std::size_t display_width(const std::string& text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        // The lead byte alone tells the length of a UTF-8 character, and three bytes or more count
        // as wide. "串口" is 6 bytes in two steps of 3 and gives 4 columns. A character cut off at
        // the end takes `i` past the size, which just ends the loop.
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        width += length >= 3 ? 2 : 1;
        i += length;
    }
    return width;
}

// Fills up by columns, not bytes: "结果" padded to 6 gets two spaces although it already has 6
// bytes. A text that is too long is returned whole, so it pushes its row to the right instead of
// losing characters.
std::string pad(const std::string& text, std::size_t width) {
    const std::size_t shown = display_width(text);
    return shown >= width ? text : text + std::string(width - shown, ' ');
}

// Twenty cells of 5 percent each, rounded down: 47 gives 9 filled and 11 open. The progress has to
// lie between 0 and 100, since a negative count would turn huge in the casts.
std::string bar(int progress) {
    const int filled = progress / 5;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(20 - filled), '.') + "]";
}

// A state not named here counts as still running.
const char* result_text(const std::string& state) {
    if (state == "ok") return kResultOk;
    if (state == "failed") return kResultFailed;
    if (state == "aborted") return kResultAborted;
    if (state == "waiting") return kResultWaiting;
    return kResultRunning;
}

std::size_t port_width(const Json& devices) {
    // Never narrower than the heading "串口", which takes 4 columns.
    std::size_t width = 4;
    for (const Json& device : devices) width = std::max(width, display_width(device["port"].get<std::string>()));
    return width;
}

std::string live_line(const Json& device, std::size_t width) {
    const int progress = device["progress"].get<int>();
    // The number is filled up to three places ("  7", " 42", "100"), so the stage starts in the
    // same column on each line.
    std::string line = pad(device["port"].get<std::string>(), width) + "  " + bar(progress) + " " +
                       (progress < 10    ? "  "
                        : progress < 100 ? " "
                                         : "") +
                       std::to_string(progress) + "%  " + device["stage"].get<std::string>();
    return line;
}

// Redraws one line per device in place.
class TerminalProgress {
public:
    void show(const Json& devices) {
        const std::size_t width = port_width(devices);
        // Moves the cursor back up to the first device's line. The first call must skip this,
        // because terminals take a count of 0 as 1 and would move up over a line that belongs to
        // something else.
        if (drawn_ > 0) std::cout << "\x1b[" << drawn_ << "A";
        for (const Json& device : devices) std::cout << "\r\x1b[2K" << live_line(device, width) << '\n';
        // The next call climbs by this many lines, one for each line just printed.
        drawn_ = devices.size();
        std::cout.flush();
    }

private:
    std::size_t drawn_ = 0;
};

// One timestamped line whenever a device moves on: a new stage, state or tenth of the way.
class PlainProgress {
public:
    void show(const Json& devices) {
        const std::size_t width = port_width(devices);
        for (const Json& device : devices) {
            const std::string port = device["port"].get<std::string>();
            // Dividing by 10 keeps the log short: going from 42 to 49 percent leaves the key as it
            // was, and 50 prints a new line.
            const std::string key = device["state"].get<std::string>() + "|" + device["stage"].get<std::string>() +
                                    "|" + std::to_string(device["progress"].get<int>() / 10);
            // A port seen for the first time gets an empty entry here. A key holds at least its
            // two bars, so it differs and the first state is printed.
            auto& last = last_[port];
            if (last == key) continue;
            last = key;
            std::cout << utc_timestamp(std::chrono::system_clock::now()) << "  " << live_line(device, width)
                      << '\n';
        }
        std::cout.flush();
    }

private:
    std::map<std::string, std::string> last_;
};

void print_summary(const Json& view) {
    const Json& devices = view["devices"];
    const std::size_t width = port_width(devices);
    // The heading "芯片" takes 4 columns; longer chip names widen the column.
    std::size_t chip_width = 4;
    for (const Json& device : devices)
        chip_width = std::max(chip_width, display_width(device["chip"].get<std::string>()));
    // The fixed widths fit their longest usual content: 6 columns for results such as "已中止", 17
    // for a MAC address written as six pairs with separators.
    std::cout << '\n'
              << pad(kColumnPort, width) << "  " << pad(kColumnResult, 6) << "  " << pad(kColumnChip, chip_width)
              << "  " << pad("MAC", 17) << "  " << kColumnTime << '\n';
    for (const Json& device : devices) {
        const std::string chip = device["chip"].get<std::string>();
        const std::string mac = device["mac"].get<std::string>();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", device["seconds"].get<double>());
        std::cout << pad(device["port"].get<std::string>(), width) << "  "
                  << pad(result_text(device["state"].get<std::string>()), 6) << "  "
                  << pad(chip.empty() ? "-" : chip, chip_width) << "  " << pad(mac.empty() ? "-" : mac, 17) << "  "
                  << seconds << '\n';
    }
    for (const Json& device : devices) {
        // Aborted devices are listed here as well as failed ones, since whatever is not "ok"
        // counts as not flashed.
        if (device["state"] == "ok") continue;
        std::cout << fmt::format(kDeviceNotFlashed, device["port"].get<std::string>(),
                                 device["error"].get<std::string>())
                  << '\n';
        if (!device["hint"].get<std::string>().empty())
            std::cout << "  " << device["hint"].get<std::string>() << '\n';
    }
    // Not limited to the devices that succeeded: one that failed after its backup still gets the
    // line that tells where the backup is.
    for (const Json& device : devices) {
        if (!device["backup"].get<std::string>().empty())
            std::cout << fmt::format(kDeviceBackedUp, device["port"].get<std::string>(),
                                     device["backup"].get<std::string>())
                      << '\n';
        if (!device["will_boot"].get<std::string>().empty())
            std::cout << device["port"].get<std::string>() << "  " << device["will_boot"].get<std::string>()
                      << '\n';
    }
    for (const Json& device : devices) {
        // Three cases: absent or null means there is no boot result to tell, true that the app was
        // seen to start, false that it was not.
        if (!device.contains("booted") || device["booted"].is_null()) continue;
        const std::string port = device["port"].get<std::string>();
        if (device["booted"].get<bool>()) {
            std::cout << fmt::format(kDeviceBooted, port, device["project"].get<std::string>(),
                                     device["version"].get<std::string>())
                      << '\n';
        } else {
            std::cout << fmt::format(kDeviceNotBooted, port) << '\n';
        }
    }
    const std::size_t total = devices.size();
    const std::size_t succeeded = static_cast<std::size_t>(
        std::count_if(devices.begin(), devices.end(), [](const Json& d) { return d["state"] == "ok"; }));
    // The last number is what remains, so aborted devices are in it: 3 devices with 1 ok and 1
    // aborted give 1 and 2.
    std::cout << fmt::format(kStationSummary, total, succeeded, total - succeeded) << std::endl;
}

// A request through the one dispatcher, as the window and the headless mode send it.
Result<Json> call(App& app, const CommandTable& table, const char* name, Json args) {
    return table.dispatch(app, name, args);
}

}  // namespace

CLI::App* add_flash_command(CLI::App& cli, FlashOptions& options) {
    auto* flash = cli.add_subcommand("flash", "Write one firmware image to one or many devices at once");
    flash->add_option("file", options.file, "Firmware file (.bin)")->required();
    flash->add_option("--port", options.ports, "Serial port of a device (repeat for more devices)")->required();
    // Other words are refused while parsing, so run_flash passes on "full" or "app" without a
    // check of its own.
    flash->add_option("--mode", options.mode, "full: the whole image at 0x0; app: the application at 0x10000")
        ->check(CLI::IsMember({"full", "app"}));
    flash->add_flag("--force", options.force,
                    "Flash although the pre-flight check warns about the image, or the device's security state "
                    "(Secure Boot, flash encryption, secure download mode) makes the write unsafe");
    flash->add_flag("--backup", options.backup,
                    "Before writing, back up the regions each device is about to lose (restore from the window)");
    flash->add_option("--boot-wait", options.boot_wait,
                      "After each write, reset the device and wait up to this many seconds for its app to start");
    flash->add_option("--boot-line", options.boot_line,
                      "With --boot-wait: the line that says the app started (default \"Calling app_main()\")");
    return flash;
}

int run_flash(App& app, const CommandTable& table, const FlashOptions& options) {
    // The same check as the flash dialog's; without a person to confirm, a warning stops here.
    auto checked = call(app, table, "flash_check", {{"path", options.file}, {"mode", options.mode}});
    if (!checked) {
        std::cerr << "tavro-sim flash: " << checked.error() << '\n';
        return kFlashBadArguments;
    }
    const auto warnings = (*checked)["warnings"].get<std::vector<std::string>>();
    // The warnings are printed with --force too; the flag only keeps them from ending the command.
    for (const std::string& warning : warnings) std::cerr << warning << '\n';
    if (!warnings.empty() && !options.force) {
        std::cerr << "tavro-sim flash: " << kNeedsForce << '\n';
        return kFlashBadArguments;
    }

    // esptool must not lose its reader half way through a write: the first Ctrl-C only warns.
    count_interrupts();
    // How many interrupts have been acted on so far; the loop compares it with the running count
    // to notice new ones.
    int interrupts = 0;
    Json start = {{"path", options.file},
                  {"ports", options.ports},
                  {"mode", options.mode},
                  {"backup", options.backup},
                  {"force", options.force}};
    // Both boot settings are sent only when given, which leaves the defaults to the station.
    if (options.boot_wait > 0) start["boot_wait"] = options.boot_wait;
    if (!options.boot_line.empty()) start["boot_line"] = options.boot_line;
    auto view = call(app, table, "station_start", start);
    if (!view) {
        std::cerr << "tavro-sim flash: " << view.error() << '\n';
        return kFlashBadArguments;
    }
    TerminalProgress terminal;
    PlainProgress plain;
    // Asked once for the whole run: lines are redrawn in place where the output takes cursor
    // movement, otherwise a log is written that also reads well in a file.
    const bool in_place = stdout_takes_cursor_movement();
    std::string record_error;
    for (;;) {
        if (in_place) terminal.show((*view)["devices"]);
        else plain.show((*view)["devices"]);
        const std::string error = (*view)["record_error"].get<std::string>();
        // The same error comes back with each poll, so it is printed only when it changes. Storing
        // the empty text as well lets an error that went away and returned be printed again.
        if (!error.empty() && error != record_error) std::cerr << error << '\n';
        record_error = error;
        // Checked after drawing, so the final state is shown before the loop ends.
        if (!(*view)["running"].get<bool>()) break;
        std::this_thread::sleep_for(kPollInterval);
        const int seen = interrupts_counted();
        const char* command = "station_status";
        if (seen > interrupts) {
            // The first interrupt warns and still asks for the status; from the second on, each
            // new count sends an abort. Two within one poll take `seen` from 0 to 2 and abort
            // without the warning.
            if (seen >= 2) command = "station_abort";
            else std::cerr << '\n' << kInterruptWarning << '\n';
            // Marks the count as handled, so the next poll asks for the status again. After an
            // abort the loop goes on until the station itself says it has stopped.
            interrupts = seen;
        }
        auto next = call(app, table, command, Json::object());
        if (!next) {
            std::cerr << "tavro-sim flash: " << next.error() << '\n';
            // Status 1 rather than 2: the arguments were accepted and the station had been
            // started.
            return 1;
        }
        view = std::move(next);
    }
    print_summary(*view);
    // A device whose write succeeded but whose app was not seen to start ("booted" false) turns
    // the status to 1; null does not.
    const bool all_ok = (*view)["failed"].get<std::size_t>() == 0 &&
                        (*view)["done"].get<std::size_t>() == (*view)["devices"].size() &&
                        std::all_of((*view)["devices"].begin(), (*view)["devices"].end(),
                                    [](const Json& d) { return d["state"] == "ok" && d["booted"] != false; });
    return all_ok ? 0 : 1;
}

CLI::App* add_probe_command(CLI::App& cli, ProbeOptions& options) {
    auto* probe = cli.add_subcommand("probe",
                                     "Read what a device is: chip, MAC, flash, security state, partitions "
                                     "and the app it will boot");
    probe->add_option("--port", options.port, "Serial port of the device")->required();
    probe->add_flag("--json", options.json, "Print the device card as JSON");
    return probe;
}

namespace {

std::string yes_no(const Json& value) { return value.get<bool>() ? kYes : kNo; }

void print_card(const Json& card) {
    // For values that may be null on the card, which show as "-".
    const auto text = [](const Json& value) {
        return value.is_null() ? std::string("-") : value.get<std::string>();
    };
    // Labels are padded to 12 columns so the values line up. The flash size is shifted from bytes
    // to MiB, 16777216 giving 16.
    std::cout << pad(kCardChip, 12) << card["chip"].get<std::string>() << ' '
              << card["revision"].get<std::string>() << '\n'
              << pad("MAC", 12) << card["mac"].get<std::string>() << '\n'
              << pad(kCardFlash, 12)
              << (card["flash_size"].is_null()
                      ? std::string("-")
                      : fmt::format("{} MiB", card["flash_size"].get<std::uint64_t>() >> 20))
              << '\n'
              << pad("Secure Boot", 12) << yes_no(card["security"]["secure_boot"]) << '\n'
              << pad(kCardFlashEncryption, 12) << yes_no(card["security"]["flash_encryption"]) << '\n'
              << pad(kCardSecureDownload, 12) << yes_no(card["security"]["secure_download"]) << '\n';
    // Offsets are hexadecimal with at least six digits, 0x10000 showing as 0x010000, and sizes are
    // decimal and aligned right in 8 columns.
    for (const Json& partition : card["partitions"]) {
        std::cout << "  " << pad(partition["label"].get<std::string>(), 16)
                  << pad(partition["type"].get<std::string>(), 6)
                  << pad(partition["subtype"].get<std::string>(), 10)
                  << fmt::format("0x{:06x}  {:>8}", partition["offset"].get<std::uint32_t>(),
                                 partition["size"].get<std::uint32_t>())
                  << '\n';
    }
    std::cout << pad(kCardBootSlot, 12) << text(card["boot_slot"]);
    if (!card["boot_reason"].is_null()) std::cout << "（" << card["boot_reason"].get<std::string>() << "）";
    std::cout << '\n';
    // Null when there is no app to describe, and then the line is left out altogether.
    if (!card["running_app"].is_null()) {
        const Json& app = card["running_app"];
        std::cout << pad(kCardApp, 12) << app["project"].get<std::string>() << ' '
                  << app["version"].get<std::string>() << " (ESP-IDF " << app["idf_ver"].get<std::string>() << ", "
                  << app["date"].get<std::string>() << ' ' << app["time"].get<std::string>() << ")\n";
    }
}

}  // namespace

int run_probe(App& app, const CommandTable& table, const ProbeOptions& options) {
    auto card = call(app, table, "device_probe", {{"port", options.port}});
    if (!card) {
        std::cerr << "tavro-sim probe: " << card.error() << '\n';
        return 1;
    }
    // dump() without an indent puts the whole card on one line, so a script can read it as a
    // single record.
    if (options.json) std::cout << card->dump() << '\n';
    else print_card(*card);
    return 0;
}

}  // namespace tavro
