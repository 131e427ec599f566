#include "core/platform/console.hpp"

#include <signal.h>

namespace tavro {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void prepare_standard_streams() {
    // A reader of our output that goes away must not end the program: a write then fails and
    // the program decides what ends (the answers, never a running flash). Children get the
    // default back (spawn_piped).
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tavro
