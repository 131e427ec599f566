// Base64 through Windows' own crypt32.
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>

#include "core/screen/png.hpp"

namespace tavro {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // CryptBinaryToStringA takes a DWORD length; chunks that are multiples of 3 join without
    // inner padding.
    constexpr std::size_t kChunk = 3 * (1u << 20);
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::string piece;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
        const DWORD n = static_cast<DWORD>(std::min(kChunk, bytes.size() - at));
        const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
        DWORD length = 0;
        if (!CryptBinaryToStringA(bytes.data() + at, n, flags, nullptr, &length)) return {};
        piece.resize(length);
        if (!CryptBinaryToStringA(bytes.data() + at, n, flags, piece.data(), &length)) return {};
        text.append(piece.data(), length);
    }
    return text;
}

}  // namespace tavro
