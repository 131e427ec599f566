#pragma once
#include <istream>
#include <ostream>

#include "core/app/command_table.hpp"

namespace tavro {

// Reads requests until end of input; each runs on its own thread, so a slow
// command never holds up the others. Returns once every answer is written.
int run_headless(App& app, const CommandTable& table, std::istream& in, std::ostream& out);

}  // namespace tavro
