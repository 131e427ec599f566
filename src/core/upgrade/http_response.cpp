/*
 * Reads one HTTP/1.x response from a ByteSource and streams its body into a sink. The source only
 * moves forward, so the order is fixed: the header is taken up to its blank line, the status must
 * be 200, the framing fields decide where the body ends, and one BodyReader then takes the body
 * piece by piece. Errors from the source are wrapped in a text that depends on whether the header
 * or the body was being read, while an error from the sink ends the transfer and passes through
 * unchanged.
 */
#include "core/upgrade/http_response.hpp"

#include <fmt/format.h>
#include <utf8.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/text.hpp"
#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

// A chunk-size line or a trailer line longer than this is not a chunked body.
constexpr std::size_t kMaxChunkLineBytes = 4096;
constexpr std::size_t kFirstBufferBytes = 16 * 1024;

// Takes one byte per read so that nothing after the blank line is consumed; the body reader starts
// at exactly the next byte.
Result<std::string> read_header(ByteSource& source) {
    std::string header;
    header.reserve(2048);
    char byte = 0;
    for (;;) {
        auto got = source.read(&byte, 1);
        if (!got) return fail(fmt::format(kReadResponseFailed, got.error()));
        if (*got == 0) return fail(kServerClosedEarly);
        header.push_back(byte);
        // Checked before the end marker, so a header of exactly kMaxHeaderBytes, blank line
        // included, still passes and one byte more fails.
        if (header.size() > kMaxHeaderBytes) return fail(kResponseHeaderTooLarge);
        if (header.size() >= 4 && header.compare(header.size() - 4, 4, "\r\n\r\n") == 0) return header;
    }
}

enum class Framing { UntilClose, Length, Chunked };

// `length` has a meaning only for Framing::Length; the other kinds carry 0.
struct BodyFraming {
    Framing kind = Framing::UntilClose;
    std::uint64_t length = 0;
};

bool parse_decimal(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying: with 1844674407370955161 so far, a next digit of
        // 5 gives UINT64_MAX and passes, while 6 lowers the bound to 1844674407370955160 and is
        // refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// Only the two fields that say where the body ends are looked at.
Result<BodyFraming> body_framing(std::string_view header) {
    std::optional<std::string> transfer_encoding;
    std::optional<std::uint64_t> content_length;
    // Starting at the first line feed skips the status line. The loop ends when the last line feed
    // is also the last byte of the header.
    std::size_t line_start = header.find('\n');
    while (line_start != std::string_view::npos && line_start + 1 < header.size()) {
        std::size_t line_end = header.find('\n', line_start + 1);
        std::string_view line = header.substr(
            line_start + 1, (line_end == std::string_view::npos ? header.size() : line_end) - line_start - 1);
        line_start = line_end;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = ascii_lower(trim_ascii_space(line.substr(0, colon)));
        std::string_view value = trim_ascii_space(line.substr(colon + 1));
        if (name == "transfer-encoding") {
            // Repeated fields are joined in order, so "gzip" followed by "chunked" becomes
            // "gzip,chunked" and the last coding is found across all of them.
            transfer_encoding =
                transfer_encoding ? *transfer_encoding + "," + std::string(value) : std::string(value);
        } else if (name == "content-length") {
            // "5, 5" and repeated equal fields are one length; differing ones are no length at all.
            std::string_view rest = value;
            for (;;) {
                auto comma = rest.find(',');
                std::string_view item = trim_ascii_space(rest.substr(0, comma));
                std::uint64_t length = 0;
                // An empty item is refused too: "5," leaves an empty rest after the comma, which
                // parse_decimal rejects.
                if (!parse_decimal(item, length) || (content_length && *content_length != length))
                    return fail(fmt::format(kInvalidContentLength, value));
                content_length = length;
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
    }

    // Transfer-Encoding wins over Content-Length whenever both are present, but a malformed length
    // has already failed above.
    if (transfer_encoding) {
        // The last coding decides; any other coding leaves the body to run to the close.
        std::string codings = ascii_lower(*transfer_encoding);
        auto comma = codings.rfind(',');
        std::string_view last =
            trim_ascii_space(std::string_view(codings).substr(comma == std::string::npos ? 0 : comma + 1));
        if (last == "chunked") return BodyFraming{Framing::Chunked, 0};
        return BodyFraming{Framing::UntilClose, 0};
    }
    if (content_length) return BodyFraming{Framing::Length, *content_length};
    return BodyFraming{Framing::UntilClose, 0};
}

// Text for the error message only: invalid UTF-8 is replaced so the line can be quoted. The status
// itself is judged on the raw bytes.
std::string status_line(const std::string& header) {
    std::string text;
    utf8::replace_invalid(header.begin(), header.end(), std::back_inserter(text));
    std::string_view line = text;
    if (auto feed = line.find('\n'); feed != std::string_view::npos) {
        line = line.substr(0, feed);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return std::string(trim_ascii_space(line));
}

// "HTTP/1.x", one space, three digits, then the end or a space and the reason.
bool status_is_ok(std::string_view line) {
    // "HTTP/1.1 200" is 12 characters long, so this length check must come first to keep the fixed
    // offsets below within the line.
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[7] < '0' || line[7] > '9' || line[8] != ' ')
        return false;
    if (line.substr(9, 3) != "200") return false;
    return line.size() == 12 || line[12] == ' ';
}

// Holds references to the source and the sink, so both must outlive it. The view given to the sink
// points into the one reused buffer and holds good only during that call.
class BodyReader {
public:
    BodyReader(ByteSource& source, const BodySink& sink)
        : source_(source), sink_(sink), buffer_(kFirstBufferBytes) {}

    Result<void> until_close() {
        for (;;) {
            auto got = source_.read(buffer_.data(), buffer_.size());
            if (!got) return fail(fmt::format(kDownloadInterrupted, got.error()));
            // Here the end of the stream is the normal end of the body, so the amount received is
            // not judged.
            if (*got == 0) return {};
            TAVRO_TRY_VOID(sink_(std::string_view(buffer_.data(), *got)));
            grow_if_filled(*got);
        }
    }

    // A length of 0 succeeds without touching the source. The message is built only if the stream
    // ends early, and then `received` counts the bytes of the earlier pieces.
    Result<void> exactly(std::uint64_t length) {
        std::uint64_t received = 0;
        while (received < length) {
            TAVRO_TRY(const std::uint64_t taken, piece(length - received, [&] {
                          return fmt::format(kClosedBeforeLength, received, length);
                      }));
            received += taken;
        }
        return {};
    }

    Result<void> chunked() {
        for (;;) {
            TAVRO_TRY(auto line, read_line());
            // Chunk extensions are dropped: "1a;name=x" leaves "1a", a chunk of 26 bytes. Without
            // a ";" the whole line is taken.
            std::string_view size_text = trim_ascii_space(std::string_view(line).substr(0, line.find(';')));
            std::uint64_t size = 0;
            if (!parse_hex(size_text, size)) return fail(fmt::format(kInvalidChunkSize, size_text));
            if (size == 0) return trailer();
            for (std::uint64_t left = size; left > 0;) {
                TAVRO_TRY(const std::uint64_t taken, piece(left, [] { return std::string(kClosedInChunks); }));
                left -= taken;
            }
            // The data must be followed at once by a line end; if the announced size was too
            // small, the leftover data shows up here as a non-empty line.
            TAVRO_TRY(auto end, read_line());
            if (!end.empty()) return fail(kChunkWithoutLineEnd);
        }
    }

private:
    // One read of at most `left` bytes handed to the sink; gives how many.
    template <class OnClose>
    Result<std::uint64_t> piece(std::uint64_t left, OnClose on_close) {
        // Compared in 64 bits before the cast, so a huge `left` is not cut short where size_t is
        // narrower. Capping at `left` keeps the read from running past the chunk or the body.
        std::size_t want = left < buffer_.size() ? static_cast<std::size_t>(left) : buffer_.size();
        auto got = source_.read(buffer_.data(), want);
        if (!got) return fail(fmt::format(kDownloadInterrupted, got.error()));
        if (*got == 0) return fail(on_close());
        TAVRO_TRY_VOID(sink_(std::string_view(buffer_.data(), *got)));
        // Growing may move the buffer, so it waits until the sink is done with the view.
        grow_if_filled(*got);
        return static_cast<std::uint64_t>(*got);
    }

    // The buffer starts small, so a small response (the manifest, an error page) does not pay for
    // a full piece, and doubles up to kBodyPieceBytes while reads keep filling it.
    void grow_if_filled(std::size_t got) {
        if (got == buffer_.size() && buffer_.size() < kBodyPieceBytes)
            buffer_.resize(std::min(buffer_.size() * 2, kBodyPieceBytes));
    }

    // A line of the chunk framing, without its CR LF (a bare LF is tolerated).
    Result<std::string> read_line() {
        std::string line;
        char byte = 0;
        for (;;) {
            auto got = source_.read(&byte, 1);
            if (!got) return fail(fmt::format(kDownloadInterrupted, got.error()));
            if (*got == 0) return fail(kClosedInChunks);
            if (byte == '\n') break;
            line.push_back(byte);
            // The carriage return counts towards the limit, since it is removed only after the
            // loop.
            if (line.size() > kMaxChunkLineBytes) return fail(kChunkLineTooLong);
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    // Trailer fields are read and thrown away up to the empty line. The limit on their sum,
    // counted without line ends, keeps a server from sending them forever.
    Result<void> trailer() {
        std::size_t total = 0;
        for (;;) {
            TAVRO_TRY(auto line, read_line());
            if (line.empty()) return {};
            total += line.size();
            if (total > kMaxHeaderBytes) return fail(kChunkTrailerTooLarge);
        }
    }

    static bool parse_hex(std::string_view text, std::uint64_t& value) {
        // Sixteen hexadecimal digits fill 64 bits exactly, so the sum below cannot overflow;
        // leading zeros count towards the sixteen.
        if (text.empty() || text.size() > 16) return false;
        value = 0;
        for (char c : text) {
            unsigned digit;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else return false;
            value = value * 16 + digit;
        }
        return true;
    }

    ByteSource& source_;
    const BodySink& sink_;
    std::vector<char> buffer_;
};

}  // namespace

Result<void> read_http_response(ByteSource& source, const BodySink& sink) {
    TAVRO_TRY(auto header, read_header(source));
    std::string status = status_line(header);
    // A view into `header`, which must stay unchanged while it is in use.
    std::string_view first_line = std::string_view(header).substr(0, header.find('\n'));
    if (!first_line.empty() && first_line.back() == '\r') first_line.remove_suffix(1);
    if (!status_is_ok(first_line)) return fail(fmt::format(kHttpStatusNotOk, status));
    TAVRO_TRY(auto framing, body_framing(header));

    BodyReader body(source, sink);
    switch (framing.kind) {
        case Framing::Chunked: return body.chunked();
        case Framing::Length: return body.exactly(framing.length);
        case Framing::UntilClose: break;
    }
    return body.until_close();
}

}  // namespace tavro
