/*
 * Finds out which esptool version a Python interpreter runs and what that means for --verify. A
 * probe runs esptool once and parses the banner from its output; EsptoolVersions puts a cache
 * guarded by a mutex in front of it. An unreadable version is an empty optional throughout, and
 * takes_verify() treats that like an old esptool.
 */
#include "core/flash/esptool_version.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "core/common/text.hpp"
#include "core/platform/process.hpp"

namespace tavro {
namespace {

// A number of at most 6 digits at `at`, moving past it.
std::optional<int> read_number(std::string_view text, std::size_t& at) {
    // Scans up to seven digits, so a number that is too long is noticed and refused instead of cut
    // to six. Six digits fit an int.
    std::size_t end = at;
    while (end < text.size() && is_ascii_digit(text[end]) && end - at < 7) ++end;
    if (end == at || end - at > 6) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < end; ++i) value = value * 10 + (text[i] - '0');
    at = end;
    return value;
}

// "MAJOR.MINOR[.PATCH]" at `at`; a pre-release suffix ("5.0.dev1") is ignored.
std::optional<EsptoolVersion> read_version(std::string_view text, std::size_t at) {
    EsptoolVersion version;
    auto major = read_number(text, at);
    if (!major || at >= text.size() || text[at] != '.') return std::nullopt;
    ++at;
    auto minor = read_number(text, at);
    if (!minor) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    // The point counts only with a digit after it: "4.8.1" gives patch 1, while "5.0.dev1" stays
    // 5.0.0.
    if (at + 1 < text.size() && text[at] == '.' && is_ascii_digit(text[at + 1])) {
        ++at;
        if (auto patch = read_number(text, at)) version.patch = *patch;
    }
    return version;
}

}  // namespace

std::string to_text(const EsptoolVersion& version) {
    return fmt::format("v{}.{}.{}", version.major, version.minor, version.patch);
}

std::optional<EsptoolVersion> parse_esptool_version(std::string_view output) {
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        // After a last line without "\n" this is past the size, which ends the loop.
        start = end + 1;
        // The banner opens its line: "esptool.py v4.8.1" or "esptool v5.1.0".
        for (std::string_view name : {"esptool.py v", "esptool v"}) {
            if (line.substr(0, name.size()) != name) continue;
            // A banner whose number cannot be read does not end the search; later lines are still
            // tried.
            if (auto version = read_version(line, name.size())) return version;
        }
    }
    return std::nullopt;
}

std::optional<EsptoolVersion> probe_esptool_version(const std::string& python) {
    // A folder of its own, as for the flash: Python would run an esptool.py planted in ours.
    auto run = run_captured(python, {"-m", "esptool", "version"}, ChildFolder::Private);
    if (!run || run->exit_code != 0) return std::nullopt;
    return parse_esptool_version(run->out);
}

bool refuses_verify(std::string_view line) {
    const std::string lowered = ascii_lower(line);
    return lowered.find(kClickNoSuchOption) != std::string::npos && lowered.find("--verify") != std::string::npos;
}

bool takes_verify(const std::optional<EsptoolVersion>& version) { return !version || version->major <= 4; }

std::optional<EsptoolVersion> EsptoolVersions::learn(const std::string& python) {
    const char* path = std::getenv("PATH");
    // The line break keeps the name and PATH apart in the key; an unset PATH counts as an empty
    // one.
    const std::string key = python + '\n' + (path ? path : "");
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (auto found = known_.find(key); found != known_.end()) return found->second;
    }
    // Two threads may get here with the same key and both probe; the later one then overwrites the
    // entry.
    auto version = probe_esptool_version(python);
    if (version) {
        std::lock_guard<std::mutex> hold(mutex_);
        known_[key] = *version;
    }
    return version;
}

}  // namespace tavro
