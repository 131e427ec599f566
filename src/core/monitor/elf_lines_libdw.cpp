/*
 * Looks up addresses in an ELF file's DWARF data with libdw. open_elf_lines opens the file and
 * hands the descriptor and the libdw handle to a DwarfLines, whose find first picks the
 * compilation unit covering the address, then asks that unit for the function and the source line.
 */
#include "core/monitor/elf_lines.hpp"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavro {
namespace {

// The innermost function around the address, an inlined one included (its name is the one the
// source shows at that line).
std::string function_name(Dwarf_Die* unit, Dwarf_Addr address) {
    Dwarf_Die* scopes = nullptr;
    // libdw lists the scopes from the innermost outwards in an array the caller must free; an
    // error gives -1, which skips the loop and leaves the name empty.
    const int count = dwarf_getscopes(unit, address, &scopes);
    std::string name;
    for (int i = 0; i < count; ++i) {
        const int tag = dwarf_tag(&scopes[i]);
        if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) continue;
        Dwarf_Attribute attribute;
        Dwarf_Die origin = scopes[i];
        // An inlined or out-of-line instance names its function through its abstract origin.
        if (!dwarf_diename(&origin) && dwarf_attr_integrate(&scopes[i], DW_AT_abstract_origin, &attribute))
            dwarf_formref_die(&attribute, &origin);
        if (const char* found = dwarf_diename(&origin)) {
            name = found;
            break;
        }
    }
    std::free(scopes);
    return name;
}

class DwarfLines final : public ElfLines {
public:
    DwarfLines(int fd, Dwarf* dwarf) : fd_(fd), dwarf_(dwarf) {}
    ~DwarfLines() override {
        // The handle reads through the descriptor, so it is ended before the descriptor is closed.
        dwarf_end(dwarf_);
        ::close(fd_);
    }

    std::optional<SourceLocation> find(std::uint64_t address) override {
        Dwarf_Die unit;
        if (!dwarf_addrdie(dwarf_, address, &unit)) return std::nullopt;
        SourceLocation location;
        location.function = function_name(&unit, address);
        if (Dwarf_Line* line = dwarf_getsrc_die(&unit, address)) {
            if (const char* file = dwarf_linesrc(line, nullptr, nullptr)) location.file = file;
            dwarf_lineno(line, &location.line);
        }
        if (location.function.empty() && location.file.empty()) return std::nullopt;
        return location;
    }

private:
    int fd_;
    Dwarf* dwarf_;
};

}  // namespace

Result<std::unique_ptr<ElfLines>> open_elf_lines(const std::filesystem::path& elf) {
    const int fd = ::open(elf.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
    if (!dwarf) {
        const std::string reason = dwarf_errmsg(-1);
        ::close(fd);
        return fail(reason);
    }
    return std::unique_ptr<ElfLines>(new DwarfLines(fd, dwarf));
}

}  // namespace tavro
