/*
 * Registers the device subcommand and runs a virtual chip until something ends it. The command
 * line is first parsed into DeviceOptions; run_device then turns those texts into a DeviceConfig
 * and refuses bad ones with status 2 before the device is started. While the device runs, its
 * events are printed under the same mutex as the two address lines, and the main thread only polls
 * g_stop, which the signal handler and the standard input reader set. A failure to start or to
 * stop gives status 1.
 */
#include "cli/device_command.hpp"

#include <CLI/CLI.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/common/detached_jobs.hpp"
#include "core/common/path_text.hpp"
#include "core/device/virtual_device.hpp"

namespace tavro {
namespace {

// Set from the signal handler and the reader thread and not cleared again, so run_device is good
// for one run per process.
std::atomic<bool> g_stop{false};

// Only stores to an atomic: printing or stopping the device here could wait for a lock that the
// interrupted thread holds.
extern "C" void on_stop_signal(int) { g_stop = true; }

struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
};

// "127.0.0.1:0", "[::1]:5555", "localhost:0".
Result<Endpoint> parse_endpoint(std::string_view text) {
    // The last colon is the one that splits, so the colons of an IPv6 address stay with the host:
    // "[::1]:5555" gives "::1" and 5555 once the brackets are off.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return fail("--listen takes HOST:PORT, not \"" + std::string(text) + "\"");
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string_view digits = text.substr(colon + 1);
    unsigned port = 0;
    // from_chars stops at the first character that is not a digit, so `end` must have reached the
    // end of the text: "55x5" is refused. 70000 parses but fails the range check, and a number too
    // big for unsigned comes back as an error.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port > 65535) {
        return fail("--listen takes a port from 0 to 65535, not \"" + std::string(digits) + "\"");
    }
    return Endpoint{std::string(host), static_cast<std::uint16_t>(port)};
}

// "16777216", "4M", "512K" (binary units).
Result<std::uint32_t> parse_size(std::string_view text) {
    std::uint64_t unit = 1;
    std::string_view digits = text;
    if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) unit = 1u << 20;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) unit = 1u << 10;
    // One letter at most comes off. "4MK" leaves "4M", which the check of `end` refuses, and a
    // lone "M" leaves nothing, which is refused too.
    if (unit != 1) digits.remove_suffix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Dividing the limit by the unit keeps the product below from overflowing 64 bits. "4096M"
    // just passes here and its 4294967296 bytes are refused by the next check; "4095M" fits.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value > (1ull << 32) / unit) {
        return fail("--size takes a number of bytes (or with K or M), not \"" + std::string(text) + "\"");
    }
    const std::uint64_t bytes = value * unit;
    if (bytes > UINT32_MAX) return fail("--size is too large: " + std::string(text));
    return static_cast<std::uint32_t>(bytes);
}

// Decides only whether run_device prints its warning. It compares text and resolves nothing, so
// another name for this machine draws the warning too.
bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

CLI::App* add_device_command(CLI::App& cli, DeviceOptions& options) {
    auto* device =
        cli.add_subcommand("device", "Run a virtual ESP32-S3 that esptool can flash (socket:// and rfc2217://)");
    device
        ->add_option("--listen", options.listen,
                     "HOST:PORT to listen on for socket:// (port 0: any free one); rfc2217:// takes PORT + 1")
        ->capture_default_str();
    device->add_option("--flash", options.flash, "File that holds the flash and keeps every finished write");
    // Stays text until run_device parses it, since a unit letter may follow the number; empty
    // means the configured default is kept.
    device->add_option("--size", options.size, "Flash size in bytes (or with K or M; default 16M)");
    device->add_flag("--grow", options.grow,
                     "Take a --flash file shorter than the flash as its start and fill it up with erased bytes");
    device
        ->add_option("--idle-limit", options.idle_limit,
                     "Seconds the client talking to the chip may stay silent before it is dropped")
        ->check(CLI::Range(0.1, 86400.0))
        ->capture_default_str();
    device->add_option("--fault", options.faults, "Inject a fault: no-sync, md5, wrong-chip, drop-at=PERCENT");
    device->add_flag("--secure-boot", options.security.secure_boot,
                     "Burn the Secure Boot eFuses (SECURE_BOOT_EN)");
    device->add_flag("--flash-encryption", options.security.flash_encryption,
                     "Burn a flash encryption key and turn it on (SPI_BOOT_CRYPT_CNT = 1, development mode)");
    device->add_flag("--secure-download", options.security.secure_download,
                     "Burn ENABLE_SECURITY_DOWNLOAD: the ROM loader takes only plain flash writes");
    return device;
}

int run_device(const DeviceOptions& options) {
    DeviceConfig config;
    auto endpoint = parse_endpoint(options.listen);
    if (!endpoint) {
        std::cerr << "tavro-sim device: " << endpoint.error() << '\n';
        return 2;
    }
    config.host = endpoint->host;
    config.port = endpoint->port;
    // A fixed port: the RFC 2217 link takes the next one; else any free one.
    if (endpoint->port != 0) {
        // 65535 + 1 would wrap to 0 in the 16-bit cast below. With 5555 the second link gets 5556.
        if (endpoint->port == 65535) {
            std::cerr << "tavro-sim device: --listen leaves no port after " << endpoint->port
                      << " for rfc2217://\n";
            return 2;
        }
        config.rfc2217_port = static_cast<std::uint16_t>(endpoint->port + 1);
    }
    if (!options.size.empty()) {
        auto size = parse_size(options.size);
        if (!size) {
            std::cerr << "tavro-sim device: " << size.error() << '\n';
            return 2;
        }
        config.flash_size = *size;
    }
    // The faults add up in one configuration; the first one refused ends the command.
    for (const std::string& fault : options.faults) {
        if (auto added = add_device_fault(fault, config.faults); !added) {
            std::cerr << "tavro-sim device: " << added.error() << '\n';
            return 2;
        }
    }
    if (!options.flash.empty()) config.flash_file = path_from_utf8(options.flash);
    config.security = options.security;
    config.grow_flash_file = options.grow;
    // Converted after scaling, so that fractions of a second count: 0.1 becomes 100 ms.
    config.idle_limit = std::chrono::milliseconds(static_cast<long long>(options.idle_limit * 1000));

    // Declared before the device and so destroyed after it, because the event callback keeps a
    // reference to this mutex.
    std::mutex output;
    config.on_event = [&output](const DeviceEvent& event) {
        std::lock_guard guard(output);
        std::cout << describe(event) << std::endl;
    };
    if (!is_loopback(config.host)) {
        std::cerr << "WARNING: the virtual device listens on " << config.host
                  << ": anyone who can reach this address can read and write its flash.\n";
    }
    auto device = VirtualDevice::start(std::move(config));
    if (!device) {
        std::cerr << "tavro-sim device: " << device.error() << '\n';
        return 1;
    }
    // Before the address is out: whoever reads it may signal at once.
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    {
        // Keeps an event from being printed between the two addresses.
        std::lock_guard guard(output);
        std::cout << (*device)->url() << '\n' << (*device)->rfc2217_url() << std::endl;
    }

    // The end of standard input ends the device too; the reader is left behind when a signal
    // comes first (the process is about to end).
    auto reader = start_detached_thread([] {
        // This thread may still be blocked in get() after run_device has returned, so it captures
        // no locals and touches only std::cin and g_stop. The characters read are dropped.
        char byte;
        while (std::cin.get(byte)) {
        }
        g_stop = true;
    });
    if (!reader) {
        // Signals still end it.
        std::cerr << "tavro-sim device: the end of input will not end the device: " << reader.error() << '\n';
    }
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Stopping can fail as well, and then an otherwise ordinary end still gives status 1.
    if (auto stopped = (*device)->stop(); !stopped) {
        std::cerr << "tavro-sim device: " << stopped.error() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace tavro
