#pragma once
// Keys from standard input one byte at a time, as a terminal monitor needs them: on a terminal
// without echo, line editing or signal keys (Ctrl-C and Ctrl-] arrive as bytes), restored when
// the reader ends; from a pipe the bytes as they come.
#include <chrono>
#include <optional>

namespace tavro {

class ConsoleKeys {
public:
    ConsoleKeys();
    ~ConsoleKeys();
    ConsoleKeys(const ConsoleKeys&) = delete;
    ConsoleKeys& operator=(const ConsoleKeys&) = delete;

    // The next byte, nothing when none came within `wait`; -1 at the end of input.
    std::optional<int> read(std::chrono::milliseconds wait);

private:
    bool raw_ = false;
    struct Saved;
    Saved* saved_ = nullptr;
};

}  // namespace tavro
