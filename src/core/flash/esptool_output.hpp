#pragma once
// esptool's output as lines. esptool 5 writes progress in place when it takes
// its output for a terminal: "\r" + ESC[K + the update, with no line end until
// the last one, colours around notes, warnings and errors, and ESC[1A ESC[2K to
// erase a finished stage. Here a line ends at "\n", "\r" or "\r\n", escape
// sequences are removed and trailing blanks trimmed, so the log gets the text
// a person would have read.
#include <functional>
#include <string>
#include <string_view>

namespace tavro {

// One line of output as shown: escape sequences (CSI "ESC [ … final", OSC
// "ESC ] … BEL or ESC \", any other "ESC x") removed, invalid UTF-8 replaced,
// blanks and tabs at the end trimmed.
std::string clean_output_line(std::string_view raw);

// Cuts one output stream into lines, whatever pieces the reads hand over.
class OutputSplitter {
public:
    // A finished line, cleaned. Lines that only held escape codes or blanks
    // (what an erased stage leaves) are not handed on; an empty line esptool
    // printed on purpose is.
    using LineSink = std::function<void(std::string line)>;
    // The text after the last line end, cleaned: an update esptool has not
    // ended yet. Empty when there is none any more.
    using UnendedSink = std::function<void(std::string text)>;

    OutputSplitter(LineSink line, UnendedSink unended);

    void feed(std::string_view bytes);
    // Nothing arrived for a moment: what is waiting after the last line end
    // is shown as the current state (never logged from here).
    void quiet();
    // The end of the stream: the rest is the last line.
    void finish();

    // Text waits after the last line end and has not been shown by quiet() yet.
    bool wants_quiet() const { return !pending_.empty() && !quiet_seen_; }

private:
    void emit(std::string_view raw, bool ended_by_cr);

    LineSink line_;
    UnendedSink unended_;
    std::string pending_;
    bool after_cr_ = false;  // the last byte seen ended a line with "\r": a "\n" now is part of it
    bool unended_shown_ = false;
    bool quiet_seen_ = false;
};

}  // namespace tavro
