// Real flashing through a stand-in esptool (tests/standins/esptool, a Python
// package that behaves like esptool on the command line and in its output),
// run by the real /usr/bin/python3: threads, pipes, exit codes and kills are
// all real.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <utf8cpp/utf8.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/flash/esptool.hpp"
#include "core/flash/esptool_run.hpp"
#include "core/flash/flash_session.hpp"
#include "core/flash/flash_texts.hpp"
#include "core/flash/pinned_image.hpp"

#include "temp_folder.hpp"

namespace tavro {
namespace {

using test_support::read_file;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The deadline is looked at only after the condition has failed, so the condition is tried
        // at least once, even with a limit of zero.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Signal 0 sends nothing and only asks whether the pid exists. A zombie still exists for this
// test, so true means the process has been reaped as well; a refusal for lack of rights is not
// ESRCH and counts as still there.
bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Orphans are reaped by whoever adopts them, which may be slow or nobody in a
// container; a zombie has ended all the same.
bool process_ended(int pid) {
    if (process_gone(pid)) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the program name in parentheses, and the name may itself contain
    // ")", so the last one counts: in "12 (a) b) Z 1" the letter is two characters after it. If
    // the process vanishes before the file is read, the text is empty and the answer is false,
    // which a polling caller corrects on its next try.
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Includes the descriptor of the directory iterator itself, so only the difference between two
// calls means anything.
std::size_t open_fds() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

std::vector<int> read_pids(const fs::path& path) {
    std::vector<int> pids;
    std::ifstream in(path);
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids;
}

bool contains(const std::vector<std::string>& logs, const std::string& line) {
    return std::find(logs.begin(), logs.end(), line) != logs.end();
}

// A line that is absent gives logs.size(), one past the last valid index, and not -1.
std::ptrdiff_t index_of(const std::vector<std::string>& logs, const std::string& line) {
    return std::find(logs.begin(), logs.end(), line) - logs.begin();
}

// The record is read under its lock because the thread waiting for the child works on it too. The
// result is -1 when there is no child in it, as after the child has been reaped.
int child_pid(FlashSession& session) {
    auto record = session.job()->run().child->lock();
    return record && **record ? (**record)->pid : -1;
}

// These are the parts after ESPTOOL_STANDIN_. SetUp and TearDown clear exactly this list, so a
// variable missing here would stay set for later tests.
const char* const kStandinVariables[] = {"FORM", "FLASH",   "FAIL", "EXIT",    "DELAY", "HANG",  "LINGER",
                                         "LATE", "BADUTF8", "CR",   "PIDFILE", "GATE",  "ERROR", "REPORT"};

// Gives each test a folder of its own with the firmware, the file standing for the device's flash
// and the list of pids, and clears the environment before and after, because it is shared by the
// whole test process.
struct RealFlash : ::testing::Test {
    fs::path dir;
    fs::path firmware;
    fs::path flash_file;
    fs::path pid_file;
    std::string image;

    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters in place, so the pattern has to be
        // a string we own and is the folder's path afterwards.
        std::string pattern = (fs::temp_directory_path() / "tavro-flash-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // A firmware file name with a blank, as users have them.
        firmware = dir / "clock firmware.bin";
        flash_file = dir / "device-flash.bin";
        pid_file = dir / "pids";
        // The fixed seed gives the same 150000 bytes in each run, and varied bytes make a block
        // written to the wrong place show up in the comparison.
        std::mt19937 random(7);
        image.resize(150000);
        for (char& c : image) c = static_cast<char>(random() % 251);
        std::ofstream(firmware, std::ios::binary) << image;

        setenv("PYTHONPATH", (fs::path(TAVRO_SOURCE_DIR) / "tests" / "standins").c_str(), 1);
        for (const char* name : kStandinVariables) unsetenv((std::string("ESPTOOL_STANDIN_") + name).c_str());
        standin("FLASH", flash_file.string());
        standin("PIDFILE", pid_file.string());
    }

    void TearDown() override {
        unsetenv("PYTHONPATH");
        for (const char* name : kStandinVariables) unsetenv((std::string("ESPTOOL_STANDIN_") + name).c_str());
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Replaces an earlier value, so a loop over cases can set the same variable again; an empty
    // string leaves it set but empty.
    static void standin(const char* name, const std::string& value) {
        setenv((std::string("ESPTOOL_STANDIN_") + name).c_str(), value.c_str(), 1);
    }

    // The stand-in's releases by output form.
    static constexpr EsptoolVersion kStandin4{4, 7, 0};
    static constexpr EsptoolVersion kStandin5{5, 0, 2};

    // Pins the firmware first, as the job carries the pinned image and keeps the user's path only
    // for showing. A version of none stands for an esptool whose version could not be read. If
    // pinning fails, the failure is recorded and the image is null.
    JobRequest request(FlashMode mode, std::optional<EsptoolVersion> version, const std::string& python) {
        auto pinned = pin_image(firmware.string());
        EXPECT_TRUE(pinned) << pinned.error();
        JobRequest job;
        job.python = python;
        job.version = version;
        job.port = "/dev/ttyACM0";
        job.mode = mode;
        job.image = pinned ? *pinned : nullptr;
        job.shown_path = firmware.string();
        job.backups_root = dir / "backups";
        return job;
    }

    // The child has been started when this returns. ASSERT cannot be used in a function that
    // returns a value, so a failed start is recorded with EXPECT and gives a default session.
    FlashSession start(FlashMode mode, std::optional<EsptoolVersion> version = kStandin4,
                       const std::string& python = TAVRO_PYTHON) {
        auto session = FlashSession::start_real(firmware.string(), request(mode, version, python));
        EXPECT_TRUE(session) << session.error();
        return session ? std::move(*session) : FlashSession{};
    }

    // Polls the way tick does, with a hook to watch every step.
    static void run_to_end(FlashSession& session, const std::function<void()>& each = {}) {
        // ASSERT leaves only this helper: after a timeout the calling test goes on with a session
        // that is still running.
        ASSERT_TRUE(eventually(
            [&] {
                session.advance();
                // The hook runs after each advance, the last one included, so it also sees the
                // state the session ended in.
                if (each) each();
                return !session.running();
            },
            60s))
            << "the session never ended";
    }
};

// Four runs, each output form in each mode. Version 4 is given "write_flash --verify", version 5
// "write-flash" without the option, and both have to end with the same status, stage and flash
// contents.
TEST_F(RealFlash, WritesTheFirmwareInBothOutputForms) {
    for (const char* form : {"4", "5"}) {
        for (const FlashMode mode : {FlashMode::Full, FlashMode::App}) {
            SCOPED_TRACE(std::string("esptool ") + form + ", " + flash_mode_name(mode));
            // Without this, a run that wrote nothing could pass on the bytes left by the run
            // before.
            fs::remove(flash_file);
            standin("FORM", form);
            const bool five = std::string(form) == "5";
            FlashSession session = start(mode, five ? kStandin5 : kStandin4);
            const std::string address = mode == FlashMode::Full ? "0x0" : "0x10000";
            const std::string command =
                std::string(TAVRO_PYTHON) + " -m esptool --chip esp32s3 --port /dev/ttyACM0 -b 460800 " +
                (five ? "write-flash " : "write_flash --verify ") + address + " " + firmware.string();
            // Looked at before the first advance, so this is the state start_real leaves: the
            // command is shown with the path the user chose, and the device is probed before
            // anything is written.
            EXPECT_EQ(session.view().command, command);
            EXPECT_EQ(session.view().stage, kFlashStageProbe);
            EXPECT_TRUE(session.view().real);
            EXPECT_EQ(session.logs,
                      (std::vector<std::string>{"$ " + command, kRealFlashStartedLog, kProbeStartedLog}));

            run_to_end(session);
            EXPECT_EQ(session.status, FlashStatus::Succeeded);
            EXPECT_NE(session.status, FlashStatus::Failed);
            EXPECT_EQ(session.stage, kFlashStageDone);
            EXPECT_EQ(session.progress, 100);
            EXPECT_TRUE(contains(session.logs, "Hash of data verified."));
            EXPECT_TRUE(contains(session.logs, "Hard resetting via RTS pin..."));
            EXPECT_EQ(session.logs.back(), kFlashCompleteLog);
            // esptool 5 prints such a warning for the old spellings, so none may appear when the
            // version is known.
            for (const std::string& line : session.logs)
                EXPECT_EQ(line.find("Deprecated"), std::string::npos) << line;

            const std::string flashed = read_file(flash_file);
            // In app mode the file is 65536 + 150000 = 215536 bytes long, because the firmware
            // begins at 0x10000; in full mode it is 150000.
            const std::size_t offset = mode == FlashMode::Full ? 0 : 0x10000;
            ASSERT_EQ(flashed.size(), offset + image.size());
            // Comparing inside EXPECT_TRUE keeps a failure from printing both images in full.
            EXPECT_TRUE(flashed.substr(offset) == image) << "the flashed bytes differ from the firmware";
        }
    }
}

TEST_F(RealFlash, StagesAndProgressFollowEsptool5Output) {
    standin("FORM", "5");
    standin("DELAY", "0.03");
    FlashSession session = start(FlashMode::App, kStandin5);
    std::set<std::string> stages;
    std::vector<int> write_progress;
    run_to_end(session, [&] {
        stages.insert(session.stage);
        // Only values seen during the write stage are kept; the stages around it have progress of
        // their own.
        if (session.stage == kFlashStageWriteFlash) write_progress.push_back(session.progress);
    });
    ASSERT_EQ(session.status, FlashStatus::Succeeded) << session.logs.back();
    // Each stage shows while esptool works in it. Its reset line comes right before it ends, so the
    // reset stage may be replaced by the end within one advance: its line is checked in the log (and
    // its stage in the line table's tests).
    for (const char* stage : {kFlashStageIdentifyChip, kFlashStageUploadStub, kFlashStageSetBaudRate,
                              kFlashStageWriteFlash, kFlashStageVerify})
        EXPECT_TRUE(stages.count(stage)) << stage;
    EXPECT_TRUE(contains(session.logs, "Hard resetting via RTS pin..."));
    EXPECT_EQ(session.stage, kFlashStageDone);
    ASSERT_FALSE(write_progress.empty());
    for (int progress : write_progress) {
        // Writing fills the bar from 30 to 80, and what is above 80 is left for the steps after
        // it.
        EXPECT_GE(progress, 30);
        EXPECT_LE(progress, 80);
    }
    // "Writing at … 100.0% …" is the last write line: 80, not 30 from its fraction.
    EXPECT_EQ(write_progress.back(), 80);
}

TEST_F(RealFlash, ProgressSeparatedByCarriageReturnsArrivesLineByLine) {
    // esptool 4 on a terminal: "\r" before each update, one line end after the last.
    standin("CR", "1");
    FlashSession session = start(FlashMode::App);
    run_to_end(session);
    ASSERT_EQ(session.status, FlashStatus::Succeeded);
    std::vector<std::string> writes;
    for (const std::string& line : session.logs) {
        EXPECT_EQ(line.find('\r'), std::string::npos);
        if (line.rfind("Writing at 0x", 0) == 0) writes.push_back(line);
    }
    // Several separate entries show that the updates were split at the carriage returns; split at
    // line ends alone, they would arrive as one long line.
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes.back().substr(writes.back().size() - 7), "(100 %)");
}

TEST_F(RealFlash, InPlaceProgressOfASmartTerminalIsShownLiveAndLoggedClean) {
    // esptool 5 taking our pipe for a terminal (TERM set, NO_COLOR not true):
    // the stand-in's updates end no line until 100 %, and it waits half way
    // until the gate opens. The reader alone, as the session uses it.
    standin("FORM", "5");
    standin("GATE", (dir / "gate").string());
    const EsptoolCommand command =
        esptool_command(TAVRO_PYTHON, "/dev/ttyACM0", FlashMode::App, firmware.string(), kStandin5);
    // PYTHONUNBUFFERED makes Python pass on its output as it is written. Otherwise the update
    // without a line end could sit in the child's buffer while it waits at the gate, and the test
    // would wait for it in vain.
    auto child = spawn_piped(command.program, command.args, ChildInput::Nothing,
                             {{"TERM", "xterm-256color"}, {"NO_COLOR", ""}, {"PYTHONUNBUFFERED", "1"}});
    ASSERT_TRUE(child) << child.error();
    auto queue = std::make_shared<LineQueue>();
    // One reader for each pipe, both filling the same queue. They hold it through a shared
    // pointer, so it lives as long as the last of them.
    ASSERT_TRUE(spawn_esptool_reader(std::move(child->out), queue, OutputStream::Out));
    ASSERT_TRUE(spawn_esptool_reader(std::move(child->err), queue, OutputStream::Err));

    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "gate.waiting"); }));
    std::optional<LineEntry> shown;
    ASSERT_TRUE(eventually([&] {
        // Copied out under the lock, so the checks below work on a snapshot while the readers go
        // on.
        if (auto unended = queue->unended.lock()) shown = (**unended)[0];
        return shown.has_value();
    })) << "the update waiting for its line end was never shown";
    EXPECT_EQ(shown->stage, kFlashStageWriteFlash);
    ASSERT_TRUE(shown->progress);
    // Half way through the write, the bar has to be strictly between its ends; 30 would mean that
    // the fraction was not read.
    EXPECT_GT(*shown->progress, 30);
    EXPECT_LT(*shown->progress, 80);
    // Creating the file opens the gate.
    std::ofstream(dir / "gate") << "";

    // The order matters: the entries are complete only when both streams are closed, and reap
    // gives the exit code of a process that has already ended. No session is at work here, so the
    // test has to collect the child itself.
    EXPECT_TRUE(queue->wait_streams_closed(30s));
    wait_until_ended(child->process);
    EXPECT_EQ(reap(child->process), 0);
    std::vector<std::string> lines;
    if (auto entries = queue->entries.lock())
        for (const LineEntry& entry : **entries) lines.push_back(entry.line);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
    EXPECT_TRUE(contains(lines, "Connected to ESP32-S3 on /dev/ttyACM0:"));
    EXPECT_TRUE(contains(lines, "Hash of data verified."));
    // Each update once, the last one complete.
    std::vector<std::string> writes;
    for (const std::string& line : lines)
        if (line.rfind("Writing at 0x", 0) == 0) writes.push_back(line);
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(std::set<std::string>(writes.begin(), writes.end()).size(), writes.size());
    EXPECT_NE(writes.back().find("100.0% "), std::string::npos) << writes.back();
    const auto wrote = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.rfind("Wrote ", 0) == 0; });
    ASSERT_NE(wrote, lines.end());
    EXPECT_EQ(*(wrote - 1), writes.back()) << "the erased stage leaves no empty line behind";
}

TEST_F(RealFlash, EsptoolFailuresEndTheSessionAsFailed) {
    struct Case {
        const char* fail;
        const char* exit;
        const char* fatal;
        const char* last;
        int progress;  // where esptool's last classified line left it
    };
    const Case cases[] = {
        // the look at the device before writing fails: its lines move no progress
        {"connect", "", "A fatal error occurred: Failed to connect to ESP32-S3: No serial data received.",
         "esptool 退出码 2，烧录未成功。", 0},
        {"write", "", "A fatal error occurred: Packet content transfer stopped (received 8 bytes)",
         "esptool 退出码 2，烧录未成功。", 55},
        {"verify", "3", "A fatal error occurred: MD5 of file does not match data in flash!",
         "esptool 退出码 3，烧录未成功。", 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        fs::remove(flash_file);
        standin("FAIL", c.fail);
        standin("EXIT", c.exit);
        FlashSession session = start(FlashMode::App);
        run_to_end(session);
        EXPECT_NE(session.status, FlashStatus::Succeeded);
        EXPECT_EQ(session.status, FlashStatus::Failed);
        EXPECT_EQ(session.stage, kFlashStageFailed);
        EXPECT_EQ(session.logs.back(), c.last);
        // Has to stop the test if it fails, because the next check reads the entry after this
        // line.
        ASSERT_TRUE(contains(session.logs, c.fatal));
        // What to do about it follows esptool's own words, once.
        EXPECT_EQ(session.logs[index_of(session.logs, c.fatal) + 1], session.view().hint);
        EXPECT_EQ(std::count(session.logs.begin(), session.logs.end(), session.view().hint), 1);
        EXPECT_FALSE(contains(session.logs, "Hard resetting via RTS pin..."));
        EXPECT_EQ(session.progress, c.progress);
        // A failed connection writes nothing and the device file was removed above, so there is
        // nothing to read in that case. In the other two the flash must differ from the firmware,
        // or the failure would not have been a real one.
        if (std::string(c.fail) != "connect") {
            EXPECT_FALSE(read_file(flash_file).substr(0x10000) == image);
        }
    }
}

TEST_F(RealFlash, AnEsptoolOfUnknownVersionRefusingVerifyIsRunOnceMoreWithout) {
    standin("FORM", "5");
    FlashSession session = start(FlashMode::App, std::nullopt);
    const std::string first =
        std::string(TAVRO_PYTHON) +
        " -m esptool --chip esp32s3 --port /dev/ttyACM0 -b 460800 write_flash --verify 0x10000 " +
        firmware.string();
    const std::string second = std::string(TAVRO_PYTHON) +
                               " -m esptool --chip esp32s3 --port /dev/ttyACM0 -b 460800 write-flash 0x10000 " +
                               firmware.string();
    EXPECT_EQ(session.view().command, first);
    run_to_end(session);
    ASSERT_EQ(session.status, FlashStatus::Succeeded) << session.logs.back();
    EXPECT_EQ(session.view().command, second);
    EXPECT_EQ(session.view().hint, "");
    EXPECT_TRUE(read_file(flash_file).substr(0x10000) == image);
    // esptool's refusal, then what we did about it, then the second run.
    const auto refused = std::find_if(session.logs.begin(), session.logs.end(), [](const std::string& line) {
        return line.find("No such option '--verify'.") != std::string::npos;
    });
    ASSERT_NE(refused, session.logs.end());
    const auto note = index_of(session.logs, kVerifyRefusedRetry);
    // The log has to tell this in order: the refusal, the note about the retry, then directly
    // after it the new command.
    EXPECT_GT(note, refused - session.logs.begin());
    EXPECT_EQ(session.logs[note + 1], "$ " + second);
    EXPECT_LT(note + 1, index_of(session.logs, "Hash of data verified."));
    EXPECT_EQ(std::count(session.logs.begin(), session.logs.end(), "esptool v5.0.2"), 2);
}

// Both cases end with exit code 2, and the hint has to tell them apart. In the first, esptool
// rejects the command line itself; in the second, its error has no hint of its own, so the known
// version 3.3.1 leads to the advice to upgrade.
TEST_F(RealFlash, AnEsptoolThatRefusesOurCommandLineSaysWhatToInstall) {
    struct Case {
        const char* form;
        std::optional<EsptoolVersion> version;
        const char* error;  // the stand-in's fatal error after connecting
        const char* hint;
    };
    const Case cases[] = {
        // esptool changed from 5 to 4 since its version was learned: argparse refuses write-flash
        {"4", kStandin5, "", kEsptoolRefusedHint},
        // an esptool 3 failing for a reason without a hint of its own
        {"4", EsptoolVersion{3, 3, 1}, "Unsupported command",
         "提示：已安装的 esptool v3.3.1 太旧。请运行 pip install "
         "--upgrade esptool（支持 esptool 4 与 5）。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        standin("FORM", c.form);
        // Set in each round, even to nothing, so that no case inherits the error of another.
        standin("ERROR", c.error);
        FlashSession session = start(FlashMode::App, c.version);
        run_to_end(session);
        EXPECT_EQ(session.status, FlashStatus::Failed);
        EXPECT_EQ(session.view().hint, c.hint);
        EXPECT_EQ(session.logs.back(), "esptool 退出码 2，烧录未成功。");
        EXPECT_TRUE(contains(session.logs, c.hint));
    }
}

TEST_F(RealFlash, TheVersionIsLearnedOncePerInterpreterAndOnlyWhenRead) {
    EsptoolVersions versions;
    setenv("PYTHONPATH", dir.c_str(), 1);  // no esptool there
    EXPECT_EQ(versions.learn(TAVRO_PYTHON), std::nullopt);
    setenv("PYTHONPATH", (fs::path(TAVRO_SOURCE_DIR) / "tests" / "standins").c_str(), 1);
    standin("FORM", "5");
    EXPECT_EQ(versions.learn(TAVRO_PYTHON), kStandin5);
    standin("FORM", "4");
    EXPECT_EQ(versions.learn(TAVRO_PYTHON), kStandin5) << "asked again instead of kept";
    EXPECT_EQ(EsptoolVersions().learn(TAVRO_PYTHON), kStandin4);
    EXPECT_EQ(versions.learn("tavro-no-such-python"), std::nullopt);
}

TEST_F(RealFlash, PythonWithoutEsptoolFailsWithExitCodeOne) {
    // The test's folder contains no esptool package, so the interpreter still runs but cannot find
    // the module. This holds only if the interpreter has no esptool installed.
    setenv("PYTHONPATH", dir.c_str(), 1);
    FlashSession session = start(FlashMode::App);
    run_to_end(session);
    EXPECT_EQ(session.status, FlashStatus::Failed);
    EXPECT_EQ(session.stage, kFlashStageFailed);
    EXPECT_EQ(session.progress, 0);
    EXPECT_EQ(session.logs.back(), "esptool 退出码 1，烧录未成功。");
    EXPECT_TRUE(std::any_of(session.logs.begin(), session.logs.end(), [](const std::string& line) {
        return line.find("No module named esptool") != std::string::npos;
    }));
    // The hint comes from the words Python printed, as exit code 1 alone does not say what is
    // missing.
    EXPECT_EQ(session.view().hint, kEsptoolMissingHint);
}

// A missing interpreter is known at once, unlike a missing esptool: start_real returns an error
// and there is no session to advance. It is called directly because the start helper would record
// the error as a failure.
TEST_F(RealFlash, AMissingInterpreterFailsTheStart) {
    auto session =
        FlashSession::start_real(firmware.string(), request(FlashMode::App, std::nullopt, "tavro-no-such-python"));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "无法启动 esptool：No such file or directory。请确认 python 与 esptool 已安装。");
}

TEST_F(RealFlash, InvalidUtf8IsReplacedAndTheReadingGoesOn) {
    standin("BADUTF8", "1");
    FlashSession session = start(FlashMode::Full);
    run_to_end(session);
    EXPECT_EQ(session.status, FlashStatus::Succeeded);
    // One invalid line would be enough to spoil text that is later passed on as UTF-8, so all of
    // them are checked.
    for (const std::string& line : session.logs) EXPECT_TRUE(utf8::is_valid(line.begin(), line.end())) << line;
    auto bad = std::find_if(session.logs.begin(), session.logs.end(), [](const std::string& line) {
        return line.rfind("Detecting chip type... ", 0) == 0 && line.find("(stray bytes)") != std::string::npos;
    });
    ASSERT_NE(bad, session.logs.end());
    // These three bytes are U+FFFD, the replacement character; the text around the stray bytes has
    // to survive on the same line.
    EXPECT_NE(bad->find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_NE(bad->find(" ESP32-S3 "), std::string::npos);
    EXPECT_TRUE(contains(session.logs, "Hash of data verified."));
}

// The end of the process is not the end of its output. A session that finished on the exit code
// alone would lose these lines or log them after its closing line.
TEST_F(RealFlash, LinesWrittenAfterEsptoolEndedAreKept) {
    // The last lines come from a child that writes them 0.3 s after esptool
    // itself has ended, while we poll far more often than that.
    standin("LATE", "1");
    FlashSession session = start(FlashMode::App);
    run_to_end(session);
    EXPECT_EQ(session.status, FlashStatus::Succeeded);
    const auto verified = index_of(session.logs, "Hash of data verified.");
    const auto reset = index_of(session.logs, "Hard resetting via RTS pin...");
    const auto end = index_of(session.logs, kFlashCompleteLog);
    EXPECT_LT(verified, reset);
    EXPECT_LT(reset, end);
    // The closing line is the last entry, with nothing read late added behind it.
    EXPECT_EQ(end + 1, static_cast<std::ptrdiff_t>(session.logs.size()));
}

// The wait for the output to close has a limit: a process that keeps the pipe open after esptool
// has ended may delay the session, here by less than 20 s, but neither block it for good nor turn
// success into failure.
TEST_F(RealFlash, OutputHeldOpenByAnotherProcessDelaysTheEndOnlyBriefly) {
    standin("LINGER", "60");
    FlashSession session = start(FlashMode::App);
    const auto begin = std::chrono::steady_clock::now();
    run_to_end(session);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
    EXPECT_EQ(session.status, FlashStatus::Succeeded);
    EXPECT_TRUE(contains(session.logs, "Hard resetting via RTS pin..."));
    // Nothing else ends the lingering process, which would otherwise outlive the test.
    for (int pid : read_pids(pid_file)) ::kill(pid, SIGKILL);
}

TEST_F(RealFlash, AbortKillsEsptoolAndWhatItStartedAtOnce) {
    standin("HANG", "grandchild");
    FlashSession session = start(FlashMode::App);
    // Two pids in the file mean that esptool and the process it started are both running; aborting
    // sooner might leave the second one untested.
    ASSERT_TRUE(eventually([&] { return read_pids(pid_file).size() == 2; }));
    const std::vector<int> pids = read_pids(pid_file);
    EXPECT_EQ(pids[0], child_pid(session));
    session.advance();
    ASSERT_TRUE(session.running());

    session.abort();
    // abort settles the session's state before it returns, while the killed processes disappear a
    // little later, which is why the checks on them poll.
    EXPECT_FALSE(session.running());
    EXPECT_EQ(session.status, FlashStatus::Aborted);
    EXPECT_EQ(session.stage, kFlashAborted);
    EXPECT_EQ(session.logs.back(), kAbortedByUserLog);
    // Killed, reaped by our waiting thread, no zombie left behind.
    EXPECT_TRUE(eventually([&] { return process_gone(pids[0]); }, 5s));
    EXPECT_TRUE(eventually([&] { return process_ended(pids[1]); }, 5s));
    EXPECT_TRUE(eventually([&] { return session.job()->run().finished->load(); }, 5s));
    // The system may give a reaped pid to another process, so the record must be empty by now, or
    // a later kill could hit a stranger.
    EXPECT_EQ(child_pid(session), -1);

    const FlashView aborted = session.view();
    // An ended session no longer changes: output that arrives after the abort must not alter its
    // log or status.
    session.advance();
    EXPECT_EQ(session.view(), aborted);
}

TEST_F(RealFlash, ManyStartsAndAbortsLeaveNoProcessAndNoDescriptor) {
    standin("HANG", "1");
    const std::size_t before = open_fds();
    // Each session is destroyed at the end of its round, possibly before its waiting thread is
    // through, so the shared flags are kept to follow the threads afterwards.
    std::vector<std::shared_ptr<std::atomic<bool>>> finished;
    std::vector<int> pids;
    for (int i = 0; i < 100; ++i) {
        FlashSession session = start(i % 2 ? FlashMode::App : FlashMode::Full);
        pids.push_back(child_pid(session));
        finished.push_back(session.job()->run().finished);
        session.abort();
    }
    // The descriptors can be compared only after all the background work has finished.
    for (auto& flag : finished) ASSERT_TRUE(eventually([&] { return flag->load(); }));
    for (int pid : pids) EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 5s)) << pid;
    // Fewer is allowed, since something opened before the first count may have been closed in the
    // meantime.
    EXPECT_LE(open_fds(), before);
}

}  // namespace
}  // namespace tavro
