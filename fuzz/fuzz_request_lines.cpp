// Arbitrary bytes as the headless mode's input: split into request lines under a small limit, each
// line read as a request. No line holds more than the limit or a line feed, every line feed ends
// exactly one line, and the id echoed is null, a string or a number, its text reading back as the id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/app/request.hpp"
#include "core/app/request_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the limit (1 to 1009 bytes), so short inputs reach the over-long path.
    const std::size_t limit = 1 + static_cast<std::size_t>(data[0] % 64) * 16;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::istringstream in(input);
    std::size_t lines = 0;
    while (auto line = tavro::read_request_line(in, limit)) {
        ++lines;
        if (line->too_long) {
            if (!line->text.empty()) std::abort();
            continue;
        }
        if (line->text.size() > limit || line->text.find('\n') != std::string::npos) std::abort();
        auto object = tavro::parse_request_object(line->text);
        if (!object) continue;
        const tavro::Json id = tavro::request_id(*object);
        if (!(id.is_null() || id.is_string() || id.is_number())) std::abort();
        // The id's own text reads back as the id the request carried.
        const std::string id_text = tavro::request_id_text(line->text, *object);
        const tavro::Json echoed = tavro::Json::parse(id_text, nullptr, false);
        if (echoed.is_discarded() || echoed != id) std::abort();
        (void)tavro::read_request(*object);
    }
    std::size_t ends = 0;
    for (char c : input) ends += c == '\n';
    if (lines != ends + (!input.empty() && input.back() != '\n')) std::abort();
    return 0;
}
