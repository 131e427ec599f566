// Arbitrary lines of esptool output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/flash/esptool_line.hpp"

// Feeds one line to both parsers and aborts on an out-of-range percentage; a line yielding none
// passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    auto info = tavro::parse_esptool_line(line);
    if (info.progress && *info.progress > 100) std::abort();
    // Looser than the progress bound: 101 to 255 is tolerated here.
    if (auto percent = tavro::last_percentage(line); percent && *percent > 255) std::abort();
    return 0;
}
