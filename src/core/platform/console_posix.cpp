#include "core/platform/console.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tavro {
namespace {

std::atomic<int> interrupts{0};

void on_interrupt(int) { interrupts.fetch_add(1); }

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void prepare_standard_streams() {
    // A reader of our output that goes away must not end the program: a write then fails and
    // the program decides what ends (the answers, never a running flash). Children get the
    // default back (spawn_piped).
    ::signal(SIGPIPE, SIG_IGN);
}

bool stdout_takes_cursor_movement() {
    const char* term = std::getenv("TERM");
    return ::isatty(STDOUT_FILENO) && term && *term && std::strcmp(term, "dumb") != 0;
}

}  // namespace tavro

namespace tavro {

void count_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

int interrupts_counted() { return interrupts.load(); }

void hide_own_console() {}

}  // namespace tavro
