/*
 * Reads standard input byte by byte, with a terminal switched to raw input between constructor and
 * destructor. When input is no terminal, saved_ stays null and nothing is changed or restored.
 */
#include "core/platform/console_keys.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavro {

struct ConsoleKeys::Saved {
    termios settings;
};

ConsoleKeys::ConsoleKeys() {
    termios settings{};
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &settings) != 0) return;
    saved_ = new Saved{settings};
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // Without ICRNL, Enter arrives as "\r" (13) and not "\n"; without IXON, Ctrl-S and Ctrl-Q
    // arrive as bytes.
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    raw_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
}

ConsoleKeys::~ConsoleKeys() {
    if (raw_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->settings);
    delete saved_;
}

std::optional<int> ConsoleKeys::read(std::chrono::milliseconds wait) {
    pollfd entry{STDIN_FILENO, POLLIN, 0};
    // poll takes a negative timeout as forever, so a negative wait becomes 0.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, wait.count())));
    if (ready <= 0) return std::nullopt;
    unsigned char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
    if (got <= 0) return -1;
    return byte;
}

}  // namespace tavro
