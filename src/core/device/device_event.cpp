// The device's events in words, and the faults by name.
#include <charconv>

#include <fmt/format.h>

#include "core/device/virtual_device.hpp"

namespace tavro {

std::string describe(const DeviceEvent& event) {
    using Kind = DeviceEvent::Kind;
    switch (event.kind) {
    case Kind::connected:
        return "connected";
    case Kind::chip_detected:
        return "chip detected: " + event.text;
    case Kind::stub_started:
        return "flasher stub running";
    case Kind::wrote:
        return fmt::format("wrote {} bytes at {:#010x}", event.size, event.address);
    case Kind::md5:
        return fmt::format("MD5 of {} bytes at {:#010x}: {}", event.size, event.address, event.text);
    case Kind::erased:
        return fmt::format("erased {} bytes at {:#010x}", event.size, event.address);
    case Kind::read:
        return fmt::format("read {} bytes at {:#010x}", event.size, event.address);
    case Kind::reset:
        return "reset";
    case Kind::disconnected:
        return event.text.empty() ? "disconnected" : "disconnected: " + event.text;
    case Kind::flash_finished:
        return "flash finished";
    }
    return "?";
}

Result<void> add_device_fault(std::string_view name, DeviceFaults& faults) {
    if (name == "no-sync") {
        faults.no_sync = true;
    } else if (name == "md5") {
        faults.bad_md5 = true;
    } else if (name == "wrong-chip") {
        faults.wrong_chip = true;
    } else if (name.starts_with("drop-at=")) {
        const std::string_view number = name.substr(8);
        unsigned percent = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), percent);
        if (number.empty() || error != std::errc() || end != number.data() + number.size() || percent > 100) {
            return fail("drop-at takes a percentage from 0 to 100: \"" + std::string(name) + "\"");
        }
        faults.drop_at_percent = percent;
    } else {
        return fail("unknown fault \"" + std::string(name) + "\" (no-sync, md5, wrong-chip, drop-at=PERCENT)");
    }
    return {};
}

}  // namespace tavro
