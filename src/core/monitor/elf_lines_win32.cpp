#include "core/monitor/elf_lines.hpp"

#include "core/monitor/monitor_texts.hpp"

namespace tavro {

// Debian builds no DWARF reader for mingw.
Result<std::unique_ptr<ElfLines>> open_elf_lines(const std::filesystem::path&) {
    return fail(kBacktraceUnsupported);
}

}  // namespace tavro
