#pragma once
// How an image is written: the whole flash from 0x0 (bootloader, partition table, application) or
// the application alone at 0x10000. Requests name it "full" or "app".
#include <string_view>

#include "core/common/result.hpp"

namespace tavro {

enum class FlashMode { Full, App };

// Exactly "full" or "app" (no other case, no blanks); anything else fails with kFlashModeError.
Result<FlashMode> parse_flash_mode(std::string_view text);

// "full" or "app", as requests, views and records name it.
const char* flash_mode_name(FlashMode mode);

}  // namespace tavro
