#pragma once
// Resetting the board through DTR and RTS, wired as the usual ESP32 auto-reset circuit wires them
// (RTS asserted alone pulls EN low, DTR asserted alone pulls IO0 low), in the sequences esptool uses.
#include <string_view>

#include "core/common/result.hpp"
#include "core/monitor/serial_link.hpp"

namespace tavro {

enum class ResetMode {
    Run,         // an EN pulse with IO0 high: the chip starts its application
    Bootloader,  // IO0 held low while EN rises: the ROM waits for download
};

Result<ResetMode> parse_reset_mode(std::string_view text);

// Blocks for the length of the sequence (about 150 ms); leaves both lines released.
Result<void> reset_device(SerialLink& link, ResetMode mode);

}  // namespace tavro
