#pragma once
// What to do about esptool's usual failures, in one line for the user.
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// The hint for a line of esptool's output (esptool 4 or 5 wording) that
// reports a failure people commonly meet: no answer from the device, a port
// that is busy or not permitted, the port gone while writing, another chip, a
// verification mismatch. Nothing for any other line.
std::optional<std::string> esptool_hint(std::string_view line);

}  // namespace tavro
