/*
 * Turns a flash session's state into texts for the user and gates which firmware path may be
 * applied. The sync recomputes the outcome from the session on each call and writes only on a
 * difference, so polling repeatedly is harmless.
 */
#include "core/flash/flash_message.hpp"

#include <fmt/format.h>

#include "core/flash/flash_texts.hpp"

namespace tavro {

std::optional<std::string> flash_outcome_message(const FlashSession& session) {
    const char* kind = session.real() ? kRealFlashKind : kSimulatedFlashKind;
    // A simulated run with a fault is failed from its start, so its outcome
    // does not wait for the end.
    if (session.failed()) {
        return session.real() ? fmt::format(kRealFlashFailed, session.name, session.port)
                              : fmt::format(kSimulatedFlashFailed, session.name);
    }
    if (session.status == FlashStatus::Succeeded)
        return fmt::format(kFlashSucceeded, kind, session.name, session.port);
    // A healthy session still under way has no outcome, and the empty result makes the sync leave
    // the current message untouched.
    return std::nullopt;
}

void sync_flash_message(const FlashSession& session, std::string& message) {
    if (auto outcome = flash_outcome_message(session); outcome && message != *outcome)
        message = std::move(*outcome);
}

Result<std::string> flash_apply_path(const FlashSession& session) {
    if (session.status != FlashStatus::Succeeded) return fail(kApplyNeedsSuccess);
    return session.path;
}

std::string flash_applied_message(const FlashSession& session) { return fmt::format(kFlashApplied, session.name); }

}  // namespace tavro
