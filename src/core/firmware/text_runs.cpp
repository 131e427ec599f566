#include "core/firmware/text_runs.hpp"

namespace tavro {
namespace {

constexpr bool is_text_byte(std::uint8_t byte) { return byte == 9 || byte == 10 || (byte >= 32 && byte <= 126); }

}  // namespace

void extract_text_runs(std::span<const std::uint8_t> bytes, std::vector<std::string_view>& runs) {
    const char* base = reinterpret_cast<const char*>(bytes.data());
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (is_text_byte(bytes[i])) continue;
        if (i - start >= kMinTextRun) runs.emplace_back(base + start, i - start);
        start = i + 1;
    }
    if (bytes.size() - start >= kMinTextRun)
        runs.emplace_back(base + start, bytes.size() - start);
}

std::string join_text_runs(const std::vector<std::string_view>& runs) {
    std::size_t total = runs.empty() ? 0 : runs.size() - 1;
    for (auto run : runs) total += run.size();
    std::string text;
    text.reserve(total);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i) text += '\n';
        text += runs[i];
    }
    return text;
}

}  // namespace tavro
