#pragma once
// The headless mode's input split into request lines, holding at most a bounded part of any line:
// a line longer than the limit is read to its end and thrown away, never kept whole.
#include <cstddef>
#include <istream>
#include <optional>
#include <string>

namespace tavro {

// The longest request line taken: a request is a command name and a few short arguments (paths
// included), so this leaves ample room and still bounds what a flood of bytes can take.
inline constexpr std::size_t kMaxRequestLine = 1 << 20;

struct RequestLine {
    std::string text;  // without its "\n"; empty when the line was too long
    bool too_long = false;
};

// The next line of `in` (ended by "\n" or by the end of the input), or nothing at the end of the
// input. A line of more than `limit` bytes comes back as too_long, its bytes discarded.
std::optional<RequestLine> read_request_line(std::istream& in, std::size_t limit = kMaxRequestLine);

}  // namespace tavro
