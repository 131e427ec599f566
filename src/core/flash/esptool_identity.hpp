#pragma once
// Which device esptool is talking to, as its output tells: the chip and the MAC address.
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// "Chip is ESP32-S3 (QFN56) (revision v0.2)" (esptool 4) or "Chip type:   ESP32-S3 (QFN56) …"
// (esptool 5) → "ESP32-S3 (QFN56) (revision v0.2)".
std::optional<std::string> esptool_chip(std::string_view line);

// "MAC: 7c:df:a1:3e:2b:11" (esptool 4) or "MAC:                7c:df:…" (esptool 5) → the address
// in lower case; "BASE MAC:" and "MAC_EXT:" lines are not the device's address.
std::optional<std::string> esptool_mac(std::string_view line);

// Six or eight bytes as two lower-case hexadecimal digits each, separated by colons.
bool is_mac_address(std::string_view text);

}  // namespace tavro
