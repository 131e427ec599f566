#pragma once
// What to do about esptool's usual failures, in one line for the user.
#include <optional>
#include <string>
#include <string_view>

#include "core/flash/esptool_version.hpp"

namespace tavro {

// The hint for a line of esptool's output (esptool 4 or 5 wording) that
// reports a failure people commonly meet: no answer from the device, a port
// that is busy or not permitted, the port gone while writing, another chip, a
// verification mismatch, esptool missing or not taking our command line. Nothing for any other line.
std::optional<std::string> esptool_hint(std::string_view line);

// For an esptool older than kOldestEsptoolMajor: what to install.
std::string esptool_too_old_hint(const EsptoolVersion& version);

}  // namespace tavro
