#include "core/monitor/elf_lines.hpp"

#include <fmt/format.h>

#include "core/monitor/monitor_texts.hpp"

namespace tavro {

std::string describe_address(std::uint64_t address, const std::optional<SourceLocation>& location) {
    if (!location) return fmt::format("0x{:08x}: {}", address, kBacktraceUnknown);
    const std::string function = location->function.empty() ? "??" : location->function;
    const std::string file = location->file.empty() ? "??" : location->file;
    return fmt::format("0x{:08x}: {} at {}:{}", address, function, file, location->line);
}

std::optional<std::filesystem::path> elf_beside(const std::filesystem::path& firmware) {
    if (firmware.empty()) return std::nullopt;
    std::filesystem::path elf = firmware;
    elf.replace_extension(".elf");
    std::error_code error;
    // A path already ending in .elf comes out unchanged and gives nothing; the error_code overload
    // reports a failed lookup as false instead of throwing.
    if (elf == firmware || !std::filesystem::is_regular_file(elf, error)) return std::nullopt;
    return elf;
}

}  // namespace tavro
