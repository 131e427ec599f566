#pragma once
// How a flash session shows up in the application message, and what applying
// its firmware to the simulator needs.
#include <optional>
#include <string>

#include "core/common/result.hpp"
#include "core/flash/flash_session.hpp"

namespace tavro {

// What the message says about a session that has an outcome: success, or a
// failure (a scripted fault from the start on). Follows from the session's
// status alone, never from what the message shows now.
std::optional<std::string> flash_outcome_message(const FlashSession& session);

// Puts the outcome into the message whenever it shows something else (another
// command's message is replaced on the next poll). Called right after
// FlashSession::advance.
void sync_flash_message(const FlashSession& session, std::string& message);

// The firmware path to load again for flash_apply; only a successful session has one.
Result<std::string> flash_apply_path(const FlashSession& session);

// The message after the firmware of the session was applied to the simulator.
std::string flash_applied_message(const FlashSession& session);

}  // namespace tavro
