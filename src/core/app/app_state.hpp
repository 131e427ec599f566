#pragma once
// The whole backend state behind the one application lock.
#include <string>

#include "core/flash/flash_session.hpp"
#include "core/platform/folders.hpp"

namespace tavro {

inline constexpr const char* kStartMessage = "尚未载入固件 · 可从列表选择或把 bin 拖到窗口";

struct AppState {
    std::string message = kStartMessage;
    FlashSession flash;
};

AppState make_default_state(const Folders& folders);

}  // namespace tavro
