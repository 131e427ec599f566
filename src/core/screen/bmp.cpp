#include "core/screen/bmp.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tavro {

namespace {

constexpr std::size_t kBmpRowBytes = 4 * kWidth;

void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string os_error(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::vector<std::uint8_t> bmp_bytes(const Frame& frame) {
    std::vector<std::uint8_t> b(kBmpFileBytes, 0);
    b[0] = 'B';
    b[1] = 'M';
    put_u32(b, 2, static_cast<std::uint32_t>(kBmpFileBytes));
    put_u32(b, 10, static_cast<std::uint32_t>(kBmpHeaderBytes));
    put_u32(b, 14, 40);
    put_u32(b, 18, kWidth);
    put_u32(b, 22, kHeight);  // positive height: rows are stored bottom-up
    put_u16(b, 26, 1);
    put_u16(b, 28, 32);
    put_u32(b, 34, static_cast<std::uint32_t>(kBmpRowBytes * kHeight));

    const std::vector<std::uint8_t> gray = frame_to_gray8(frame);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = b.data() + kBmpHeaderBytes + static_cast<std::size_t>(kHeight - 1 - y) * kBmpRowBytes;
        const std::uint8_t* src = gray.data() + static_cast<std::size_t>(y) * kWidth;
        for (int x = 0; x < kWidth; ++x) {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = src[x];
            row[4 * x + 3] = 0xFF;
        }
    }
    return b;
}

Result<void> write_bmp(const Frame& frame, const fs::path& path) {
    const std::vector<std::uint8_t> bytes = bmp_bytes(frame);
    errno = 0;
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"wb");
#else
    std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
    if (file == nullptr) return fail(os_error(errno));
    // Unbuffered: the file goes out in one write of the whole buffer, as built.
    std::setvbuf(file, nullptr, _IONBF, 0);
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    const int write_error = written == bytes.size() ? 0 : (errno != 0 ? errno : EIO);
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    const int close_error = errno != 0 ? errno : EIO;
    if (write_error != 0) return fail(os_error(write_error));
    if (!closed) return fail(os_error(close_error));
    return {};
}

}  // namespace tavro
