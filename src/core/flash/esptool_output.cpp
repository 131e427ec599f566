#include "core/flash/esptool_output.hpp"

#include <utility>

#include "core/common/lossy_utf8.hpp"

namespace tavro {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// One line past this is cut: a stream without line ends must not take all memory.
constexpr std::size_t kLineLimit = 1 << 20;

// Where the escape sequence starting at text[at] (an ESC) ends.
std::size_t skip_escape(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    if (i >= text.size()) return i;
    const char kind = text[i++];
    if (kind == '[') {
        // Parameters and intermediates, then one final byte 0x40–0x7E.
        while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
               static_cast<unsigned char>(text[i]) <= 0x3F)
            ++i;
        while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
               static_cast<unsigned char>(text[i]) <= 0x2F)
            ++i;
        return i < text.size() ? i + 1 : i;
    }
    if (kind == ']') {
        // An operating system command ends at BEL or at ESC "\".
        while (i < text.size()) {
            if (text[i] == kBel) return i + 1;
            if (text[i] == kEsc && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
            ++i;
        }
        return i;
    }
    return i;  // ESC and one more byte: a two-byte sequence (ESC 7, ESC M, …)
}

}  // namespace

std::string clean_output_line(std::string_view raw) {
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] == kEsc) {
            i = skip_escape(raw, i);
            continue;
        }
        bytes.push_back(raw[i++]);
    }
    while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\t')) bytes.pop_back();
    return lossy_utf8(bytes);
}

OutputSplitter::OutputSplitter(LineSink line, UnendedSink unended)
    : line_(std::move(line)), unended_(std::move(unended)) {}

void OutputSplitter::emit(std::string_view raw, bool ended_by_cr) {
    if (unended_shown_) {
        unended_shown_ = false;
        unended_("");
    }
    std::string line = clean_output_line(raw);
    // Only a truly empty line ended by "\n" is a blank line esptool printed. A
    // line that shows nothing but had bytes held escape codes or blanks (an
    // erased stage), and an empty piece before a "\r" is no line at all.
    if (line.empty() && (!raw.empty() || ended_by_cr)) return;
    line_(std::move(line));
}

void OutputSplitter::feed(std::string_view bytes) {
    if (!bytes.empty()) quiet_seen_ = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r') {
            after_cr_ = false;
            continue;
        }
        if (c == '\n' && after_cr_ && i == start && pending_.empty()) {
            // The "\n" of a "\r\n" whose "\r" already ended the line.
            after_cr_ = false;
            start = i + 1;
            continue;
        }
        pending_.append(bytes.substr(start, i - start));
        emit(pending_, c == '\r');
        pending_.clear();
        after_cr_ = c == '\r';
        start = i + 1;
    }
    pending_.append(bytes.substr(start));
    if (pending_.size() > kLineLimit) {
        emit(pending_, false);
        pending_.clear();
    }
}

void OutputSplitter::quiet() {
    quiet_seen_ = true;
    if (pending_.empty()) return;
    std::string text = clean_output_line(pending_);
    if (text.empty()) return;
    unended_shown_ = true;
    unended_(std::move(text));
}

void OutputSplitter::finish() {
    if (!pending_.empty()) emit(pending_, false);
    pending_.clear();
    if (unended_shown_) {
        unended_shown_ = false;
        unended_("");
    }
}

}  // namespace tavro
