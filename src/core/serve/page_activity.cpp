/*
 * Keeps the time of the page's latest sign of life and whether it was a goodbye, under one mutex
 * so that threads can report and ask concurrently.
 */
#include "core/serve/page_activity.hpp"

namespace tavro {

void PageActivity::note_request(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    seen_ = true;
    // Another page, or the same one reloaded, is still asking.
    goodbye_ = false;
    last_ = now;
}

void PageActivity::note_goodbye(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    seen_ = true;
    goodbye_ = true;
    last_ = now;
}

bool PageActivity::page_came() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

bool PageActivity::all_gone(Clock::time_point now, const Limits& limits) const {
    std::lock_guard lock(mutex_);
    if (!seen_) return false;
    // By default a goodbye cuts the wait from 75 seconds to 3.
    return now - last_ >= (goodbye_ ? limits.after_goodbye : limits.silent);
}

}  // namespace tavro
