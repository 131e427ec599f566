#include "core/platform/console.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tavro {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void prepare_standard_streams() {}

bool stdout_takes_cursor_movement() {
    const char* term = std::getenv("TERM");
    return ::isatty(STDOUT_FILENO) && term && *term && std::strcmp(term, "dumb") != 0;
}

}  // namespace tavro
