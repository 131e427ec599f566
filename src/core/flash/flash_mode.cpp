/*
 * Maps the two write modes to their request names and back; parsing compares against the naming
 * function, so both directions share one spelling.
 */
#include "core/flash/flash_mode.hpp"

#include "core/flash/flash_texts.hpp"

namespace tavro {

Result<FlashMode> parse_flash_mode(std::string_view text) {
    for (const FlashMode mode : {FlashMode::Full, FlashMode::App})
        if (text == flash_mode_name(mode)) return mode;
    return fail(kFlashModeError);
}

const char* flash_mode_name(FlashMode mode) {
    switch (mode) {
        case FlashMode::Full: return "full";
        case FlashMode::App: break;
    }
    return "app";
}

}  // namespace tavro
