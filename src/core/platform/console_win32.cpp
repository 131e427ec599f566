/*
 * Prepares the process's arguments, streams and console for main(). Ctrl-C and Ctrl-Break reach
 * the rest of the program only through the interrupts counter, which the handler raises and
 * interrupts_counted reads.
 */
#include "core/platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/platform/windows_text.hpp"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace tavro {
namespace {

std::atomic<int> interrupts{0};

// Windows calls this on a thread of its own, hence the atomic counter. TRUE marks the event as
// handled, so the default handler does not end the process; other events, such as closing the
// console, get FALSE and go on to the next handler.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    interrupts.fetch_add(1);
    return TRUE;
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(from_wide(wide[i]));
    LocalFree(wide);
    return out;
}

void prepare_standard_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

bool stdout_takes_cursor_movement() {
    const char* term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0) return false;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;  // not a console
    // A console already in this mode is left alone; otherwise switching it on is the test, and a
    // console that refuses gives false.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace tavro

namespace tavro {

void count_interrupts() { SetConsoleCtrlHandler(on_console_event, TRUE); }

int interrupts_counted() { return interrupts.load(); }

void hide_own_console() {
    // Two slots are enough: with more processes attached the call returns the number it would
    // need, which is not 1 either.
    DWORD processes[2];
    // Only ours: nobody else (a prompt) reads or types in it.
    if (GetConsoleProcessList(processes, 2) != 1) return;
    if (HWND window = GetConsoleWindow()) ShowWindow(window, SW_HIDE);
}

}  // namespace tavro
