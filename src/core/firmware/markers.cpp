/*
 * Searches the text taken from a firmware for fixed markers that reveal its family, server, user
 * and Wi-Fi. The family has to be known before the Wi-Fi search, whose rule depends on it. The
 * server search takes the separate runs instead of the joined text, so a URL cannot continue into
 * the next run.
 */
#include "core/firmware/markers.hpp"

namespace tavro {
namespace {

bool contains(std::string_view text, std::string_view marker) {
    return text.find(marker) != std::string_view::npos;
}

bool is_url_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view(".:/-_?=&%").find(c) != std::string_view::npos;
}

}  // namespace

FirmwareKind classify_kind(std::string_view text) {
    // Must be tested before the plain "/api/dict/favs", which is contained in it and would turn
    // this firmware into Word.
    if (contains(text, "/api/dict/favs/export")) return FirmwareKind::Audio;
    if (contains(text, "PLAY UK ...")) return FirmwareKind::Audio;
    if (contains(text, "/api/dict/favs")) return FirmwareKind::Word;
    if (contains(text, "TAVRO clock:")) return FirmwareKind::Clock;
    if (contains(text, "MONTUEWEDTHUFRISATSUN")) return FirmwareKind::Clock;
    return FirmwareKind::Unknown;
}

std::optional<std::string> find_server(const std::vector<std::string_view>& runs) {
    for (auto run : runs) {
        const auto start = run.find("http://");
        if (start == std::string_view::npos) continue;
        auto end = start;
        while (end < run.size() && is_url_char(run[end])) ++end;
        return std::string(run.substr(start, end - start));
    }
    return std::nullopt;
}

std::optional<std::string> find_user(std::string_view text) {
    if (contains(text, "vondrel")) return std::string("vondrel");
    return std::nullopt;
}

std::optional<std::string> find_wifi(std::string_view text, FirmwareKind kind) {
    if (contains(text, "WiFi U1") || (kind != FirmwareKind::Clock && contains(text, "U1")))
        return std::string("U1");
    return std::nullopt;
}

}  // namespace tavro
