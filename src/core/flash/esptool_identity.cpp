/*
 * Picks the chip name and the MAC address out of single lines of esptool's output. Both readers
 * share a helper that wants the label at the start of the trimmed line, so "BASE MAC:" does not
 * pass for "MAC:".
 */
#include "core/flash/esptool_identity.hpp"

#include "core/common/text.hpp"

namespace tavro {
namespace {

// The text after `label` when the line starts with it, trimmed; nothing when it is empty.
std::optional<std::string> after(std::string_view line, std::string_view label) {
    line = trim_ascii_space(line);
    if (line.substr(0, label.size()) != label) return std::nullopt;
    const std::string_view value = trim_ascii_space(line.substr(label.size()));
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

}  // namespace

bool is_mac_address(std::string_view text) {
    if (text.size() != 17 && text.size() != 23) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        // Indexes 2, 5, 8 and so on must be colons; 17 characters thus hold six pairs of digits,
        // 23 hold eight.
        if (i % 3 == 2 ? c != ':' : !hex) return false;
    }
    return true;
}

std::optional<std::string> esptool_chip(std::string_view line) {
    if (auto chip = after(line, "Chip is ")) return chip;
    return after(line, "Chip type:");
}

std::optional<std::string> esptool_mac(std::string_view line) {
    auto mac = after(line, "MAC:");
    if (!mac) return std::nullopt;
    // Lowered before the check, as is_mac_address() rejects A–F.
    std::string lowered = ascii_lower(*mac);
    if (!is_mac_address(lowered)) return std::nullopt;
    return lowered;
}

}  // namespace tavro
