// The headless input split into request lines, with a bound on what one line may hold.
#include "core/app/request_lines.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tavro {
namespace {

// Feeds whole texts to read_request_line, one call per line until it yields nothing, and compares
// the collected list. An overlong line becomes a marker, which shows that it takes exactly one
// place and that the next line is read normally.
std::vector<std::string> read_all(const std::string& input, std::size_t limit) {
    std::istringstream in(input);
    std::vector<std::string> lines;
    while (auto line = read_request_line(in, limit)) lines.push_back(line->too_long ? "<too long>" : line->text);
    return lines;
}

TEST(RequestLines, SplitAtLineFeedsAndDiscardOverlongLinesWhole) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a\nb", {"a", "b"}},
        {"a\r\n\nb\n", {"a\r", "", "b"}},
        {"12345\n123456\n1234567890123\nok", {"12345", "<too long>", "<too long>", "ok"}},
        {"123456", {"<too long>"}},
        {std::string(1000, 'x') + "\n" + "{}\n", {"<too long>", "{}"}},
    };
    // The limit of 5 leaves out the line feed: 12345 fits, 123456 does not.
    for (const Case& c : cases) EXPECT_EQ(read_all(c.input, 5), c.lines) << c.input.substr(0, 20);
}

}  // namespace
}  // namespace tavro
