#pragma once
// How a flash session shows up in the application message, and what applying
// its firmware to the simulator needs.
#include <string>

#include "core/common/result.hpp"
#include "core/flash/flash_session.hpp"

namespace tavro {

inline constexpr const char* kApplyNeedsSuccess = "只有刷机成功后才能应用到模拟器";

// Puts the outcome of a finished or failing session into the message, unless
// the message already tells it. Called right after FlashSession::advance.
void sync_flash_message(const FlashSession& session, std::string& message);

// The firmware path to load again for flash_apply; only a successful session has one.
Result<std::string> flash_apply_path(const FlashSession& session);

// The message after the firmware of the session was applied to the simulator.
std::string flash_applied_message(const FlashSession& session);

}  // namespace tavro
