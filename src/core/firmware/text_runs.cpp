#include "core/firmware/text_runs.hpp"

#include <emmintrin.h>

#include <cstring>

namespace tavro {
namespace {

constexpr bool is_text_byte(std::uint8_t byte) { return byte == 9 || byte == 10 || (byte >= 32 && byte <= 126); }

// Bit i set when byte i of the 16 is text. Bytes of 128 and up are negative as signed
// bytes, so one signed range check covers 32..126.
inline std::uint64_t text_mask16(const std::uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i printable =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(31)), _mm_cmplt_epi8(v, _mm_set1_epi8(127)));
    const __m128i control =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(9)), _mm_cmpeq_epi8(v, _mm_set1_epi8(10)));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(printable, control)));
}

inline std::uint64_t text_mask64(const std::uint8_t* p) {
    return text_mask16(p) | text_mask16(p + 16) << 16 | text_mask16(p + 32) << 32 | text_mask16(p + 48) << 48;
}

}  // namespace

void extract_text_runs_simple(std::span<const std::uint8_t> bytes, std::vector<std::string_view>& runs) {
    const char* base = reinterpret_cast<const char*>(bytes.data());
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (is_text_byte(bytes[i])) continue;
        if (i - start >= kMinTextRun) runs.emplace_back(base + start, i - start);
        start = i + 1;
    }
    if (bytes.size() - start >= kMinTextRun) runs.emplace_back(base + start, bytes.size() - start);
}

// A run of at least four ends at a non-text byte whose four predecessors are text. Per 64-byte
// block that is one mask expression; only its rare set bits need any further work. The start of
// such a run is one past the nearest earlier non-text byte.
void extract_text_runs(std::span<const std::uint8_t> bytes, std::vector<std::string_view>& runs) {
    static_assert(kMinTextRun == 4, "the mask below checks four predecessors");
    const char* base = reinterpret_cast<const char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::uint64_t previous = 0;     // text mask of the previous block (none before the first)
    std::size_t after_nontext = 0;  // one past the last non-text byte seen so far

    auto scan_block = [&](std::size_t pos, std::uint64_t text) {
        const std::uint64_t nontext = ~text;
        const std::uint64_t ends = nontext & (text << 1 | previous >> 63) & (text << 2 | previous >> 62) &
                                   (text << 3 | previous >> 61) & (text << 4 | previous >> 60);
        for (std::uint64_t pending = ends; pending; pending &= pending - 1) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctzll(pending));
            const std::uint64_t below = nontext & ((std::uint64_t{1} << bit) - 1);
            const std::size_t start =
                below ? pos + 64 - static_cast<unsigned>(__builtin_clzll(below)) : after_nontext;
            runs.emplace_back(base + start, pos + bit - start);
        }
        if (nontext) after_nontext = pos + 64 - static_cast<unsigned>(__builtin_clzll(nontext));
        previous = text;
    };

    std::size_t pos = 0;
    for (; pos + 64 <= size; pos += 64) scan_block(pos, text_mask64(bytes.data() + pos));
    if (pos < size) {
        // The tail, padded with zero bytes: the first pad byte ends an open run exactly at the end.
        std::uint8_t tail[64] = {};
        std::memcpy(tail, bytes.data() + pos, size - pos);
        scan_block(pos, text_mask64(tail));
    } else if (size - after_nontext >= kMinTextRun) {
        runs.emplace_back(base + after_nontext, size - after_nontext);
    }
}

std::string join_text_runs(const std::vector<std::string_view>& runs) {
    std::size_t total = runs.empty() ? 0 : runs.size() - 1;
    for (auto run : runs) total += run.size();
    std::string text;
    text.reserve(total);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i) text += '\n';
        text += runs[i];
    }
    return text;
}

}  // namespace tavro
