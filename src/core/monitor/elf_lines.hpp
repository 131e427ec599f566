#pragma once
// Addresses of a firmware as function, source file and line, read from its ELF file's DWARF
// (elfutils' libdw: elf_lines_libdw.cpp). The Windows build has no DWARF reader (elf_lines_win32.cpp):
// opening fails there with the reason.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/common/result.hpp"

namespace tavro {

struct SourceLocation {
    std::string function;  // empty when no function covers the address
    std::string file;      // empty when no line table covers it
    int line = 0;
};

class ElfLines {
public:
    virtual ~ElfLines() = default;
    virtual std::optional<SourceLocation> find(std::uint64_t address) = 0;
};

Result<std::unique_ptr<ElfLines>> open_elf_lines(const std::filesystem::path& elf);

// "0x42008a2e: app_main at /src/main/main.c:12", as idf monitor writes a decoded address.
std::string describe_address(std::uint64_t address, const std::optional<SourceLocation>& location);

}  // namespace tavro

namespace tavro {

// The ELF built with a firmware file, when it lies beside it under the same name ("app.bin" ->
// "app.elf").
std::optional<std::filesystem::path> elf_beside(const std::filesystem::path& firmware);

}  // namespace tavro
