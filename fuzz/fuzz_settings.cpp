// Arbitrary text as upgrade-config.json; whatever is accepted survives a write and a read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/upgrade/upgrade_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = tavro::parse_config(text);
    if (!config) return 0;
    auto again = tavro::parse_config(tavro::format_config(*config));
    if (!again || !(*again == *config)) std::abort();
    return 0;
}
