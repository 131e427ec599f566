// The reader of esptool's output streams, fed by a scripted pipe: pieces as
// the reads hand them over, quiet moments, and checks of what the session
// would see at that point.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/flash/esptool.hpp"
#include "core/flash/esptool_run.hpp"
#include "core/flash/esptool_hint.hpp"
#include "core/flash/esptool_output.hpp"
#include "core/flash/flash_texts.hpp"

namespace tavro {
namespace {

// Marks a moment in the script when no bytes arrive. A Check is a step as well, and runs between
// two reads.
struct Quiet {};
using Check = std::function<void()>;
using Step = std::variant<std::string, Quiet, Check>;

// Hands over the script's pieces one read at a time (never more than the
// reader asks for); a quiet moment only counts when the reader waits with a limit.
class ScriptedPipe : public OutputSource {
public:
    explicit ScriptedPipe(std::vector<Step> steps) : steps_(std::move(steps)) {}

    // Returns a count of bytes, kReadQuiet when the wait ran out, or 0 at the end of the stream.
    // No piece of a script may be empty, since its count of 0 would look like the end.
    long read(char* buffer, std::size_t size, std::optional<std::chrono::milliseconds> limit) override {
        while (next_ < steps_.size()) {
            Step& step = steps_[next_];
            if (auto* check = std::get_if<Check>(&step)) {
                // The step is passed before the check runs, and the check runs inside the reader's
                // own call. It therefore sees just what the reader made of the earlier pieces,
                // with no second thread and no waiting.
                ++next_;
                (*check)();
                continue;
            }
            if (std::holds_alternative<Quiet>(step)) {
                ++next_;
                // A reader that waits without a limit wouldn't notice a pause, so in that case the
                // step is skipped and the next one is served.
                if (limit) return kReadQuiet;
                continue;
            }
            std::string& bytes = std::get<std::string>(step);
            const std::size_t count = std::min(size, bytes.size());
            std::memcpy(buffer, bytes.data(), count);
            // What didn't fit in the buffer stays at the front of the same step for the next read;
            // the script moves on only when the piece is used up.
            bytes.erase(0, count);
            if (bytes.empty()) ++next_;
            return static_cast<long>(count);
        }
        return 0;
    }

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
};

// Copies the lines out under the lock. A lock that can't be had gives an empty list, which then
// fails the comparison in the test.
std::vector<std::string> logged(LineQueue& queue) {
    std::vector<std::string> lines;
    if (auto entries = queue.entries.lock())
        for (const LineEntry& entry : **entries) lines.push_back(entry.line);
    return lines;
}

// The line still being written has one slot per stream. Nothing comes back both when the slot is
// empty and when the lock fails.
std::optional<LineEntry> unended(LineQueue& queue, OutputStream stream = OutputStream::Out) {
    auto shown = queue.unended.lock();
    return shown ? (**shown)[static_cast<std::size_t>(stream)] : std::nullopt;
}

// The reader runs on the calling thread until the script is used up, so the log is final when this
// returns.
std::vector<std::string> read_all(std::vector<Step> steps, LineQueue& queue) {
    ScriptedPipe pipe(std::move(steps));
    read_esptool_stream(pipe, queue, OutputStream::Out);
    return logged(queue);
}

// One in-place update as esptool 5 draws it: back to the line's start, erase, then the new text
// without a line end unless end brings one. For 25 the bar has 30 * 25 / 100 = 7 cells filled, six
// "=" and a ">", then 23 blanks; the address is 0x11900.
std::string progress_update(int percent, const char* end = "") {
    const int filled = 30 * percent / 100;
    std::string bar = filled == 30  ? std::string(30, '=')
                      : filled == 0 ? std::string(30, ' ')
                                    : std::string(filled - 1, '=') + ">" + std::string(30 - filled, ' ');
    char text[160];
    std::snprintf(text, sizeof text, "\r\x1b[KWriting at 0x%08x [%s] %5.1f%% %d/100 bytes... %s",
                  0x10000 + percent * 0x100, bar.c_str(), static_cast<double>(percent), percent, end);
    return text;
}

TEST(EsptoolOutput, LinesSplitAcrossReadsAndLineEndsOfEveryKind) {
    LineQueue queue;
    // A "\r\n" cut in two by a read is still one line end, and a lone "\r" ends a line too. An
    // empty line ended by "\n" is kept, while the empty ones between bare "\r" leave nothing.
    // Blanks at a line's end go, and text left at the end of the stream still counts as a line.
    EXPECT_EQ(read_all({std::string("esptool v5.0.2\nConnec"), std::string("ting....\r"), std::string("\nChip"),
                        std::string(" type:   ESP32-S3  \r\n\n"), std::string("Stub flasher running.\rChanged."),
                        std::string("\n\r\rlast line without an end")},
                       queue),
              (std::vector<std::string>{"esptool v5.0.2", "Connecting....", "Chip type:   ESP32-S3", "",
                                        "Stub flasher running.", "Changed.", "last line without an end"}));
}

TEST(EsptoolOutput, ALineLongerThanTheReadBufferComesWhole) {
    LineQueue queue;
    // 20005 characters, more than the reader takes in one read, so the line has to be put together
    // from several.
    const std::string long_line = "Hash " + std::string(20000, 'x');
    EXPECT_EQ(read_all({long_line + "\nnext\n"}, queue), (std::vector<std::string>{long_line, "next"}));
}

TEST(EsptoolOutput, EscapeSequencesGoEvenWhenSplitAcrossReads) {
    LineQueue queue;
    // The codes are cut after "\x1b[" and right after a bare "\x1b", so the reader has to remember
    // its place in a sequence from read to read. Titles and links end with either "\x07" or
    // "\x1b\\", and "\x1b7" and "\x1b8" have no bracket at all. A line that held nothing but codes
    // isn't logged as an empty one.
    EXPECT_EQ(
        read_all({std::string("\x1b["), std::string("1;31m\nA fatal error occurred: Failed to connect\x1b"),
                  std::string("[0m\n\x1b]0;esptool\x07title gone\n\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\\n"),
                  std::string("\x1b"
                              "7saved\x1b"
                              "8 cursor\n\x1b[1;36mNote:\x1b[0m text\n")},
                 queue),
        (std::vector<std::string>{"A fatal error occurred: Failed to connect", "title gone", "link",
                                  "saved cursor", "Note: text"}));
}

TEST(EsptoolOutput, InPlaceProgressIsShownWhenQuietAndLoggedOnceWhenEnded) {
    LineQueue queue;
    std::vector<Step> steps = {
        std::string("Compressed 100 bytes to 100...\n"),
        progress_update(0),
        Quiet{},
        [&] {
            // The update has no line end yet, so it's only seen here once the stream has gone
            // quiet.
            auto shown = unended(queue);
            // In a lambda, ASSERT leaves the lambda and not the test; it still keeps the lines
            // below from reading an empty optional.
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->stage, "写 Flash");
            // Writing covers 30 to 80 of the whole run, 30 plus half the percentage: 0 gives 30,
            // 25 gives 42 and 50 gives 55.
            EXPECT_EQ(shown->progress, 30);
            // Shown but not logged: the unended update must not be in the log until something ends
            // it.
            EXPECT_EQ(logged(queue), (std::vector<std::string>{"Compressed 100 bytes to 100..."}));
        },
        progress_update(25).substr(0, 20),  // an update cut short by the read
        Quiet{},
        [&] { EXPECT_EQ(logged(queue).size(), 2u) << "the first update ended at the next \\r"; },
        progress_update(25).substr(20),
        Quiet{},
        [&] { EXPECT_EQ(unended(queue)->progress, 42); },
        progress_update(50),
        Quiet{},
        [&] { EXPECT_EQ(unended(queue)->progress, 55); },
        // The last update ends its line; the stage's lines are erased and the
        // next text follows the codes directly.
        progress_update(100, "\n"),
        [&] { EXPECT_FALSE(unended(queue)); },
        std::string(
            "\x1b[1A\x1b[2K\x1b[1A\x1b[2KWrote 100 bytes (100 compressed) at 0x00010000 in 0.1 seconds.\n"),
        std::string("\x1b[1A\x1b[2K\n"),
    };
    // The checks inside the script run during this call; what follows looks at the finished log.
    const std::vector<std::string> lines = read_all(std::move(steps), queue);
    // The "Compressed" line, the updates for 0, 25, 50 and 100, and the "Wrote" line. The update
    // that came in two pieces counts once, and the last piece, made of codes alone, adds nothing.
    // ASSERT guards the indexes below.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "Writing at 0x00010000 [                              ]   0.0% 0/100 bytes...");
    // Percent 100 puts the address at 0x10000 + 100 * 0x100 = 0x16400, and the blank after the
    // dots is gone.
    EXPECT_EQ(lines[4], "Writing at 0x00016400 [==============================] 100.0% 100/100 bytes...");
    EXPECT_EQ(lines[5], "Wrote 100 bytes (100 compressed) at 0x00010000 in 0.1 seconds.");
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
    // After the end of the stream no unfinished line may be left showing.
    EXPECT_FALSE(unended(queue));
}

TEST(EsptoolOutput, InvalidUtf8IsReplaced) {
    LineQueue queue;
    // Each bad byte becomes its own U+FFFD, EF BF BD in UTF-8, so two bad bytes give two signs and
    // the text around them is kept.
    EXPECT_EQ(read_all({std::string("chip \xff\xfe ok\n")}, queue),
              (std::vector<std::string>{"chip \xEF\xBF\xBD\xEF\xBF\xBD ok"}));
}

TEST(EsptoolHint, UsualFailuresInTheWordsOfEsptool4And5) {
    struct Case {
        const char* line;
        const char* hint;
    };
    // The same failure is worded differently by the two versions, by the system and by the serial
    // library, so a hint has several rows. "could not open" means the port is busy, while a port
    // lost during the run gets another hint. The refused option appears also inside a drawn box,
    // so the words must be found in the middle of a line.
    const Case cases[] = {
        {"A fatal error occurred: Failed to connect to ESP32-S3: No serial data received.", kNoAnswerHint},
        {"A fatal error occurred: Failed to connect to Espressif device: No serial data received.", kNoAnswerHint},
        {"A fatal error occurred: Failed to connect to ESP32-S3: Wrong boot mode detected (0x13)! The chip needs "
         "to be in download mode.",
         kNoAnswerHint},
        {"A fatal error occurred: Could not open /dev/ttyACM0, the port is busy or doesn't exist.", kPortBusyHint},
        {"([Errno 16] could not open port /dev/ttyUSB0: [Errno 16] Device or resource busy: '/dev/ttyUSB0')",
         kPortBusyHint},
        {"([Errno 13] could not open port /dev/ttyUSB0: [Errno 13] Permission denied: '/dev/ttyUSB0')",
         kPortBusyHint},
        {"(could not open port 'COM6': PermissionError(13, 'Access is denied.', None, 5))", kPortBusyHint},
        {"A serial exception error occurred: device reports readiness to read but returned no data (device "
         "disconnected or multiple access on port?)",
         kPortGoneHint},
        {"A serial exception error occurred: [Errno 5] Input/output error", kPortGoneHint},
        {"ERROR: A serial exception error occurred: read failed: socket disconnected", kPortGoneHint},
        {"A fatal error occurred: Packet content transfer stopped (received 8 bytes)", kPortGoneHint},
        {"A fatal error occurred: This chip is ESP32 not ESP32-S3. Wrong --chip argument?", kWrongChipHint},
        {"A fatal error occurred: This chip is ESP32-C3, not ESP32-S3. Wrong chip argument?", kWrongChipHint},
        {"A fatal error occurred: clock.bin is not an ESP32-S3 image. Use --force to flash anyway.",
         kWrongChipHint},
        {"A fatal error occurred: MD5 of file does not match data in flash!", kVerifyMismatchHint},
        {"A fatal error occurred: Write failed, the written flash region is empty.", kVerifyMismatchHint},
        // esptool missing, or not taking the command line: what to install, which versions
        {"/usr/bin/python3: No module named esptool", kEsptoolMissingHint},
        {"\xE2\x94\x82 No such option '--verify'.                                     \xE2\x94\x82",
         kEsptoolRefusedHint},
        {"Error: No such option: --verify", kEsptoolRefusedHint},
        {"esptool: error: argument operation: invalid choice: 'write-flash' (choose from 'load_ram', "
         "'write_flash')",
         kEsptoolRefusedHint},
    };
    for (const Case& c : cases) {
        // The line goes in alone, without the lines before it, so each one must be enough for its
        // hint.
        auto hint = esptool_hint(c.line);
        EXPECT_EQ(hint, std::optional<std::string>(c.hint)) << c.line;
    }
    // Ordinary output must give no hint. The last line is the close one: it names '--verify' like
    // the refusals above, but only warns that the option is deprecated.
    for (const char* line : {"Hash of data verified.", "Connecting....", "Chip type:   ESP32-S3",
                             "Warning: Deprecated: Option '--verify' is deprecated."})
        EXPECT_FALSE(esptool_hint(line)) << line;
}

}  // namespace
}  // namespace tavro
