#pragma once
// Where an HTTP response comes from: a socket in the program, a buffer in tests
// and fuzzing.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace tavro {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` (at least 1) bytes; 0 is the end of the stream. Failures carry
    // the system's text.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

// Hands out a fixed text, then the end of the stream.
class BufferSource : public ByteSource {
public:
    explicit BufferSource(std::string bytes) : bytes_(std::move(bytes)) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        std::size_t count = std::min(size, bytes_.size() - offset_);
        if (count) std::memcpy(buffer, bytes_.data() + offset_, count);
        offset_ += count;
        return count;
    }
    // How much was taken: a response must not read past its own end.
    std::size_t consumed() const { return offset_; }

private:
    std::string bytes_;
    std::size_t offset_ = 0;
};

}  // namespace tavro
