/*
 * Takes bytes straight from the stream's buffer, one per loop, and hands back one line per call
 * until the input runs out.
 */
#include "core/app/request_lines.hpp"

#include <streambuf>

namespace tavro {

std::optional<RequestLine> read_request_line(std::istream& in, std::size_t limit) {
    std::streambuf* source = in.rdbuf();
    if (!source) return std::nullopt;
    RequestLine line;
    bool any = false;
    for (;;) {
        const int c = source->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            // Input that ends without "\n" still yields its last line; only a call that read no
            // byte at all returns nothing.
            if (!any) return std::nullopt;
            return line;
        }
        any = true;
        if (c == '\n') return line;
        if (line.too_long) continue;
        if (line.text.size() >= limit) {
            line.too_long = true;
            // The swap gives the buffer's memory back at once, where clear() would normally keep
            // the capacity.
            std::string().swap(line.text);
            continue;
        }
        line.text.push_back(static_cast<char>(c));
    }
}

}  // namespace tavro
