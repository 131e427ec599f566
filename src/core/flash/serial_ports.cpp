/*
 * Produces the ports offered for flashing, either three invented ones or those that a Python child
 * process lists. For the real ones the child's output is decoded, split into lines, cut at the
 * first bar and filtered by description. A failed run and a machine with no board both end as an
 * empty list.
 */
#include "core/flash/serial_ports.hpp"

#include <fmt/format.h>

#include "core/common/lossy_utf8.hpp"
#include "core/common/text.hpp"
#include "core/flash/flash_texts.hpp"
#include "core/platform/process.hpp"

namespace tavro {
namespace {

bool looks_like_a_board(std::string_view desc) {
    const std::string lowered = ascii_lower(desc);
    auto has = [&](const char* word) { return lowered.find(word) != std::string::npos; };
    // Tested before the word list, since "USB Communications Port" would otherwise pass on "usb".
    if (has("communications port") || has("通信端口")) return false;
    for (const char* word : {"usb", "ch340", "cp210", "ftdi", "jtag", "esp32", "serial"})
        if (has(word)) return true;
    return false;
}

}  // namespace

std::vector<SerialPortView> simulated_ports() {
    return {
        {"COM3", fmt::format(kSimulatedPortDesc, "USB-SERIAL CH340"), false},
        {"COM4", fmt::format(kSimulatedPortDesc, "Silicon Labs CP210x"), false},
        {"COM5", fmt::format(kSimulatedPortDesc, "ESP32-S3 USB-JTAG"), false},
    };
}

std::vector<SerialPortView> parse_port_listing(std::string_view output) {
    // The string_views in the loop point into this string, so it has to outlive them.
    const std::string text = lossy_utf8(output);
    std::vector<SerialPortView> ports;
    std::string_view rest(text);
    while (!rest.empty()) {
        // Without a final newline, end is npos: substr takes the whole remainder and rest becomes
        // empty, so the last line is still read.
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::size_t bar = line.find('|');
        std::string_view name = trim_space(line.substr(0, bar));
        std::string_view desc =
            bar == std::string_view::npos ? std::string_view() : trim_space(line.substr(bar + 1));
        // A line without a bar has an empty description, matches no word and is dropped here.
        if (name.empty() || !looks_like_a_board(desc)) continue;
        ports.push_back({std::string(name), std::string(desc), true});
    }
    return ports;
}

std::vector<SerialPortView> list_real_ports(const std::string& python) {
    // A folder of its own: Python would import a serial/ package planted in ours.
    auto run = run_captured(python, {"-c", kListPortsProgram}, ChildFolder::Private);
    if (!run || run->exit_code != 0) return {};
    return parse_port_listing(run->out);
}

Json ports_json(const std::vector<SerialPortView>& ports) { return ports; }

}  // namespace tavro
