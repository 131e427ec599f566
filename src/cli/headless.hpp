#pragma once
#include <istream>
#include <ostream>

#include "core/app/command_table.hpp"

namespace tavro {

// How many requests run at once; the next line is read only when one of them has ended, so a
// flood of requests waits in the pipe, not in memory.
inline constexpr int kMaxRunningRequests = 16;

// Reads requests until end of input; each runs on its own thread, so a slow command never holds
// up the others. Once every answer is written, and a real flash that runs has ended, it returns
// 0. When writing an answer fails (the reader went away), no more requests are read or answered:
// it returns 1 after the same waits. A real flash is never cut by the end of either stream.
int run_headless(App& app, const CommandTable& table, std::istream& in, std::ostream& out);

}  // namespace tavro
