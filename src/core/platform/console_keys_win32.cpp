/*
 * Reads standard input byte by byte, in one of two ways the constructor settles. raw_ is set when
 * input is a console that accepted the raw mode, and read then waits on the console handle;
 * otherwise it polls a pipe or reads a file. The destructor puts the saved mode back.
 */
#include "core/platform/console_keys.hpp"

#include <windows.h>

namespace tavro {

struct ConsoleKeys::Saved {
    DWORD mode;
};

ConsoleKeys::ConsoleKeys() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) return;
    saved_ = new Saved{mode};
    const DWORD raw =
        (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT)) |
        ENABLE_VIRTUAL_TERMINAL_INPUT;
    raw_ = SetConsoleMode(input, raw) != 0;
}

ConsoleKeys::~ConsoleKeys() {
    if (raw_) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_->mode);
    delete saved_;
}

std::optional<int> ConsoleKeys::read(std::chrono::milliseconds wait) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (raw_) {
        if (WaitForSingleObject(input, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) return std::nullopt;
        char byte = 0;
        DWORD got = 0;
        if (!ReadConsoleA(input, &byte, 1, &got, nullptr)) return -1;
        if (got == 0) return std::nullopt;
        return static_cast<unsigned char>(byte);
    }
    // A pipe: PeekNamedPipe tells whether a read would block.
    const auto deadline = GetTickCount64() + static_cast<ULONGLONG>(wait.count());
    // The pipe is looked at every 20 ms until the deadline; a wait of 0 still gets one look, as
    // the time is checked only after the peek.
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
            // Not a pipe (a file): read it as it stands.
            char byte = 0;
            DWORD got = 0;
            // The peek also fails once a pipe's writer has closed it; ReadFile then fails too,
            // which gives the -1 for the end of input.
            if (!ReadFile(input, &byte, 1, &got, nullptr) || got == 0) return -1;
            return static_cast<unsigned char>(byte);
        }
        if (available > 0) {
            char byte = 0;
            DWORD got = 0;
            if (!ReadFile(input, &byte, 1, &got, nullptr) || got == 0) return -1;
            return static_cast<unsigned char>(byte);
        }
        if (GetTickCount64() >= deadline) return std::nullopt;
        Sleep(20);
    }
}

}  // namespace tavro
