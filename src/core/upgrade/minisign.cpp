/*
 * Parses minisign key and signature texts into fixed-size structures without checking any
 * signature. Each parser splits the text into lines, has expect_lines check their number and the
 * first line's start, and then decodes the base64 lines at an exact size. That order matters,
 * because the later indexing and copying do no bounds checks of their own.
 * parse_minisign_public_keys cuts a longer file into blocks and gives each to the single-key
 * parser.
 */
#include "core/upgrade/minisign.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/common/base64.hpp"
#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
// 2 + 8 + 32 = 42 decoded bytes for a key line; a signature line has 2 + 8 + 64 = 74.
constexpr std::size_t kPublicKeyBytes = kAlgorithmBytes + kKeyIdBytes + 32;
constexpr std::size_t kSignatureBytes = kAlgorithmBytes + kKeyIdBytes + 64;

// The lines of the file; a final line end does not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The lines are views into `text`, which must outlive them. "a\r\n\nb\n" gives "a", "" and
    // "b": blank lines are kept so that line numbers in messages stay right.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// `number` counts from 1 and serves only the messages. The exact size check is what lets
// algorithm_of and copy_out read at fixed offsets.
Result<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t number, std::size_t size) {
    auto bytes = base64_decode(line);
    if (!bytes) return fail(fmt::format(kLineNotBase64, number));
    if (bytes->size() != size) return fail(fmt::format(kLineWrongSize, number, size, bytes->size()));
    return *bytes;
}

// The caller must make sure that at + N does not exceed bytes.size().
template <std::size_t N>
void copy_out(const std::vector<std::uint8_t>& bytes, std::size_t at, std::array<std::uint8_t, N>& out) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
}

// The result points into `bytes`, which must stay alive and hold at least two bytes.
std::string_view algorithm_of(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), kAlgorithmBytes};
}

// The count is checked before lines[0] is read, so an empty text is reported as having too few
// lines.
Result<void> expect_lines(const std::vector<std::string_view>& lines, std::size_t count) {
    if (lines.size() < count) return fail(fmt::format(kTooFewLines, count, lines.size()));
    // Blank lines after the last may come from an editor; anything else is not this format.
    for (std::size_t i = count; i < lines.size(); ++i)
        if (!lines[i].empty()) return fail(fmt::format(kExtraLine, i + 1));
    if (!lines[0].starts_with(kUntrustedPrefix)) return fail(fmt::format(kLineWrongStart, 1, kUntrustedPrefix));
    return {};
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    const auto lines = split_lines(text);
    TAVRO_TRY_VOID(expect_lines(lines, 2));
    TAVRO_TRY(auto bytes, decode_line(lines[1], 2, kPublicKeyBytes));
    // A key is marked "Ed" in either case; whether the file is hashed first is stated by the
    // signature, not by the key.
    if (algorithm_of(bytes) != kLegacyAlgorithm) return fail(kUnsupportedKeyAlgorithm);
    MinisignPublicKey key;
    copy_out(bytes, kAlgorithmBytes, key.key_id);
    copy_out(bytes, kAlgorithmBytes + kKeyIdBytes, key.key);
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    const auto lines = split_lines(text);
    TAVRO_TRY_VOID(expect_lines(lines, 4));
    TAVRO_TRY(auto bytes, decode_line(lines[1], 2, kSignatureBytes));
    MinisignSignature signature;
    const std::string_view algorithm = algorithm_of(bytes);
    // The two marks differ only in the case of the second letter, so the comparison must stay
    // case-sensitive.
    if (algorithm == kPrehashedAlgorithm) signature.prehashed = true;
    else if (algorithm != kLegacyAlgorithm) return fail(kUnsupportedSignatureAlgorithm);
    copy_out(bytes, kAlgorithmBytes, signature.key_id);
    copy_out(bytes, kAlgorithmBytes + kKeyIdBytes, signature.signature);
    if (!lines[2].starts_with(kTrustedPrefix)) return fail(fmt::format(kLineWrongStart, 3, kTrustedPrefix));
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    // This line is a bare 64-byte signature, with no algorithm mark or key id in front, hence the
    // copy from offset 0.
    TAVRO_TRY(auto global, decode_line(lines[3], 4, signature.global_signature.size()));
    copy_out(global, 0, signature.global_signature);
    return signature;
}

Result<std::vector<MinisignPublicKey>> parse_minisign_public_keys(std::string_view text) {
    const auto lines = split_lines(text);
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].starts_with(kUntrustedPrefix)) starts.push_back(i);
    std::vector<MinisignPublicKey> keys;
    // With one comment line or none, the whole text goes to the single-key parser, so its messages
    // arrive without a position in a list, and a text with no key at all still fails.
    if (starts.size() <= 1) {
        TAVRO_TRY(MinisignPublicKey key, parse_minisign_public_key(text));
        keys.push_back(std::move(key));
        return keys;
    }
    // The blocks begin at the first comment line, so without this check any text before it would
    // be skipped silently.
    if (starts.front() != 0) return fail(fmt::format(kLineWrongStart, 1, kUntrustedPrefix));
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : lines.size();
        std::string block;
        for (std::size_t i = starts[k]; i < end; ++i) block.append(lines[i]).append("\n");
        auto key = parse_minisign_public_key(block);
        // The message gives the key's number and the line its block starts on, both from 1. Line
        // numbers inside key.error() count from the start of the block.
        if (!key) return fail(fmt::format(kInvalidKeyInList, k + 1, starts[k] + 1, key.error()));
        keys.push_back(*key);
    }
    return keys;
}

std::string key_id_text(const MinisignKeyId& id) {
    std::string out;
    // Goes from the last byte to the first: 01 02 03 04 05 06 07 08 becomes "0807060504030201".
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) out += fmt::format("{:02X}", *byte);
    return out;
}

}  // namespace tavro
