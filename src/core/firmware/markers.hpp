#pragma once
// What the marker texts in a firmware's text say about it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/firmware/firmware_kind.hpp"

namespace tavro {

// The family from the joined firmware text; the study player's markers win over the word
// carousel's, which win over the clock's.
FirmwareKind classify_kind(std::string_view text);

// The URL in the first run holding "http://": from there up to the first character that cannot
// be part of it. Later runs are not looked at.
std::optional<std::string> find_server(const std::vector<std::string_view>& runs);

// "vondrel" when the text names that user.
std::optional<std::string> find_user(std::string_view text);

// "U1": clock firmware needs the whole "WiFi U1"; other families are satisfied by "U1" anywhere.
std::optional<std::string> find_wifi(std::string_view text, FirmwareKind kind);

}  // namespace tavro
