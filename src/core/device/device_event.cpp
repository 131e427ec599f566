// The device's events in words, and the faults by name.
#include <fmt/format.h>

#include <charconv>

#include "core/device/device_texts.hpp"
#include "core/device/virtual_device.hpp"

namespace tavro {

// What `text` holds depends on the kind: a chip name, a digest in hex or a reason. Kinds whose
// text has no placeholder ignore the event's other fields.
std::string describe(const DeviceEvent& event) {
    using Kind = DeviceEvent::Kind;
    switch (event.kind) {
        case Kind::connected: return kEventConnected;
        case Kind::chip_detected: return fmt::format(kEventChipDetected, event.text);
        case Kind::stub_started: return kEventStubRunning;
        // Size goes before address because the text's placeholders stand in that order: 4096 bytes
        // at 0x10000 reads "wrote 4096 bytes at 0x00010000".
        case Kind::wrote: return fmt::format(kEventWrote, event.size, event.address);
        case Kind::md5: return fmt::format(kEventMd5, event.size, event.address, event.text);
        case Kind::erased: return fmt::format(kEventErased, event.size, event.address);
        case Kind::read: return fmt::format(kEventRead, event.size, event.address);
        case Kind::reset: return kEventReset;
        case Kind::disconnected:
            return event.text.empty() ? kEventDisconnected : fmt::format(kEventDisconnectedBecause, event.text);
        case Kind::flash_finished: return kEventFlashFinished;
        case Kind::refused: return fmt::format(kEventRefused, event.text);
        case Kind::booted: return fmt::format(kEventBooted, event.text);
    }
    // Reached only by a value without a case; with no default above, compilers can warn when a new
    // kind is left out.
    return "?";
}

// Sets one fault and leaves the others, so repeated calls add up; a failed call changes nothing.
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
        // The number must fill the rest of the name: "drop-at=50%" parses 50 but stops before the
        // "%" and fails.
        if (number.empty() || error != std::errc() || end != number.data() + number.size() || percent > 100) {
            return fail(fmt::format(kBadDropAt, name));
        }
        // 0 counts as a fault too: the session then closes the link at the first valid data block.
        faults.drop_at_percent = percent;
    } else {
        return fail(fmt::format(kUnknownFault, name));
    }
    return {};
}

}  // namespace tavro
