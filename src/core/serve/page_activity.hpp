#pragma once
// Whether a page is still there. The page asks for a frame ten times a second while it is shown
// (once a second in a hidden tab, once a minute after some minutes hidden), and says goodbye as it
// goes away; once it has gone, the program has nothing left to do.
#include <chrono>
#include <mutex>

namespace tavro {

class PageActivity {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        // Quiet this long after a goodbye: the page was closed, not reloaded.
        std::chrono::milliseconds after_goodbye = std::chrono::seconds(3);
        // Quiet this long without a goodbye: the browser went away without one. Longer than the
        // slowest a hidden tab still asks.
        std::chrono::milliseconds silent = std::chrono::seconds(75);
    };

    // A request of the page's (one that carried the secret).
    void note_request(Clock::time_point now);
    void note_goodbye(Clock::time_point now);

    // True once a page has come (a request with the secret).
    bool page_came() const;

    // True once a page has come and the last one has gone.
    bool all_gone(Clock::time_point now, const Limits& limits) const;

private:
    mutable std::mutex mutex_;
    bool seen_ = false;
    bool goodbye_ = false;
    Clock::time_point last_{};
};

}  // namespace tavro
