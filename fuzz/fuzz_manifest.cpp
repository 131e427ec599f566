// Arbitrary text as the server's firmware.json.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/upgrade/manifest.hpp"

// Parses the input as a manifest, then checks the error's prefix or serialises each entry.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = tavro::parse_manifest(text);
    if (!manifest) {
        // Searching back from position 0 can match only at the very start.
        if (manifest.error().rfind("固件清单解析失败: ", 0) != 0) std::abort();
        return 0;
    }
    for (const auto& entry : manifest->firmware) (void)tavro::to_json(entry).dump();
    return 0;
}
