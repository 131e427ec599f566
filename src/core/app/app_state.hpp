#pragma once
// The whole backend state behind the one application lock.
#include <string>

#include "core/platform/folders.hpp"
#include "core/upgrade/upgrade_session.hpp"

namespace tavro {

inline constexpr const char* kStartMessage = "尚未载入固件 · 可从列表选择或把 bin 拖到窗口";

struct AppState {
    std::string message = kStartMessage;
    UpgradeSession upgrade;
};

AppState make_default_state(const Folders& folders);

}  // namespace tavro
