// Arbitrary bytes as the server's answer to a GET: header, status line,
// Content-Length and chunked framing, read from a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/upgrade/byte_source.hpp"
#include "core/upgrade/http_response.hpp"

namespace {

// Hands the bytes out in pieces of varying size, as a socket would.
class ChoppySource : public tavro::ByteSource {
public:
    explicit ChoppySource(std::string bytes) : bytes_(std::move(bytes)) {}
    tavro::Result<std::size_t> read(char* buffer, std::size_t size) override {
        if (size == 0) std::abort();
        std::size_t left = bytes_.size() - offset_;
        std::size_t count = std::min({size, left, std::size_t{1} + (offset_ * 7919) % 4099});
        std::copy_n(bytes_.data() + offset_, count, buffer);
        offset_ += count;
        return count;
    }
    std::size_t consumed() const { return offset_; }
    std::size_t size() const { return bytes_.size(); }

private:
    std::string bytes_;
    std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (int choppy = 0; choppy < 2; ++choppy) {
        std::size_t body = 0;
        auto sink = [&](std::string_view piece) -> tavro::Result<void> {
            if (piece.empty() || piece.size() > tavro::kBodyPieceBytes) std::abort();
            body += piece.size();
            return {};
        };
        std::size_t consumed;
        if (choppy) {
            ChoppySource source(bytes);
            (void)tavro::read_http_response(source, sink);
            consumed = source.consumed();
        } else {
            tavro::BufferSource source(bytes);
            (void)tavro::read_http_response(source, sink);
            consumed = source.consumed();
        }
        // The body is made of bytes that were read, never more.
        if (consumed > size || body > consumed) std::abort();
    }
    // A sink that refuses ends the transfer with its own failure.
    tavro::BufferSource source(bytes);
    auto refused = tavro::read_http_response(
        source, [](std::string_view) -> tavro::Result<void> { return tavro::fail("sink says no"); });
    (void)refused;
    return 0;
}
