// The flash commands through the command table: checks in their order, a
// failed command changes nothing, the messages, and the lock-free commands.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/app/command_table.hpp"
#include "core/flash/flash_texts.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh App, its own command table and a private folder with one firmware file,
// so no session or message carries over from one test to the next.
struct FlashCommands : ::testing::Test {
    App app{Folders{}};
    CommandTable table = make_command_table();
    fs::path dir;
    std::string firmware;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavro-flash-cmd-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs the string's own writable buffer; dir
        // takes the finished name only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        firmware = (dir / "word.bin").string();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before a command looks at it.
        std::ofstream(firmware, std::ios::binary) << std::string(4096, '\xE9');
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code doesn't throw, so a failed cleanup can't fail a test
        // that passed.
        fs::remove_all(dir, ignored);
    }

    Result<Json> call(const std::string& name, const Json& args = Json::object()) {
        return table.dispatch(app, name, args);
    }
    // Failure is recorded with EXPECT, not thrown, and a null Json is returned, so the caller goes
    // on and its own checks report too. The error text is only read when there is one.
    Json start(const std::string& mode = "app", bool fault = false, const std::string& port = "COM4") {
        auto view =
            call("flash_start", {{"path", firmware}, {"port", port}, {"mode", mode}, {"injectFault", fault}});
        EXPECT_TRUE(view) << view.error();
        return view ? *view : Json();
    }
    // The text is copied out while the lock is held, so the result stays valid after the guard is
    // gone. Don't call it while the test itself holds the state.
    std::string message() {
        auto state = app.state.lock();
        return (*state)->message;
    }
};

TEST_F(FlashCommands, RequestsAreCheckedInOrder) {
    const std::string folder = dir.string();
    struct Case {
        std::string command;
        std::string path;
        std::string port;
        std::string mode;
        std::string error;
    };
    const std::string missing = (dir / "missing.bin").string();
    // Several rows break more than one rule at once, and the expected error shows which check
    // comes first: mode, then file, then port. A missing file with mode "bad" reports the mode; a
    // missing file with an empty port reports the file. Modes match exactly, without folding case
    // or trimming, and a folder doesn't count as firmware.
    const Case cases[] = {
        {"flash_start", firmware, "COM4", "Full", kFlashModeError},
        {"flash_start", firmware, "COM4", "APP", kFlashModeError},
        {"flash_start", firmware, "COM4", "", kFlashModeError},
        {"flash_start", firmware, "COM4", " app", kFlashModeError},
        {"flash_start", missing, "COM4", "bad", kFlashModeError},
        {"flash_start", missing, "COM4", "app", kFirmwareMissing},
        {"flash_start", folder, "COM4", "full", kFirmwareMissing},
        {"flash_start", "", "COM4", "full", kFirmwareMissing},
        {"flash_preview", firmware, "COM4", "Full", kFlashModeError},
        {"flash_preview", folder, "", "app", kFirmwareMissing},
        {"flash_start_real", firmware, "", "x", kFlashModeError},
        {"flash_start_real", missing, "", "app", kFirmwareMissing},
        {"flash_start_real", firmware, "", "app", kNoRealPort},
        {"flash_start_real", firmware, " \t\u3000", "full", kNoRealPort},
    };
    for (const Case& c : cases) {
        Json args = {{"path", c.path}, {"port", c.port}, {"mode", c.mode}};
        // Only flash_start is given this argument; the other two commands are called without it.
        if (c.command == "flash_start") args["injectFault"] = false;
        auto out = call(c.command, args);
        ASSERT_FALSE(out) << c.command << " " << c.mode << " " << c.path;
        EXPECT_EQ(out.error(), c.error) << c.command << " " << c.mode << " " << c.path;
    }
    // After all the refusals the start message still stands and no session is active, so a refused
    // request leaves no trace.
    EXPECT_EQ(message(), kStartMessage);
    EXPECT_EQ((*call("flash_status"))["active"], false);
}

TEST_F(FlashCommands, ARunningSessionRefusesANewStartAndStaysAsItWas) {
    Json first = start("full");
    EXPECT_EQ(first["stage"], kFlashStagePrepare);
    EXPECT_EQ(message(), "模拟刷机中 · word.bin → COM4");
    {
        // The same run, with its timeline an hour ahead: none of its steps falls due while the test
        // runs, however slow the machine, so what it shows can be compared exactly.
        auto state = app.state.lock();
        (*state)->flash = FlashSession::start(firmware, "COM4", FlashMode::Full, false,
                                              FlashClock::now() + std::chrono::hours(1));
    }
    // Taken after the session was swapped for the one with the later timeline; a snapshot from
    // before would hold other times and could differ for that reason alone.
    const Json before = *call("flash_status");
    ASSERT_EQ(before["running"], true);

    // Port, mode and fault all differ from the running session, so any of them leaking into it
    // would show in the comparison below.
    auto again =
        call("flash_start", {{"path", firmware}, {"port", "COM5"}, {"mode", "app"}, {"injectFault", true}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kFlashBusy);
    auto real = call("flash_start_real", {{"path", firmware}, {"port", "/dev/ttyACM0"}, {"mode", "app"}});
    ASSERT_FALSE(real);
    EXPECT_EQ(real.error(), kFlashBusy);
    // The mode check comes first, even now.
    EXPECT_EQ(
        call("flash_start", {{"path", firmware}, {"port", "COM5"}, {"mode", "x"}, {"injectFault", true}}).error(),
        kFlashModeError);

    Json status = *call("flash_status");
    EXPECT_EQ(status["port"], "COM4");
    EXPECT_EQ(status["mode"], "full");
    // Comparing the whole view also covers the logs, the stage and the progress, not just the two
    // fields named above.
    EXPECT_EQ(status, before);
    EXPECT_EQ(message(), "模拟刷机中 · word.bin → COM4");
}

TEST_F(FlashCommands, AbortSetsItsMessageOnceAndAFaultTakesOverOnTheNextPoll) {
    // With no session there is nothing to abort: the command still succeeds, but reports aborted
    // as false and leaves the message alone.
    Json idle = *call("flash_abort");
    EXPECT_EQ(idle["aborted"], false);
    EXPECT_EQ(message(), kStartMessage);

    start("app", true);
    Json aborted = *call("flash_abort");
    EXPECT_EQ(aborted["aborted"], true);
    EXPECT_EQ(aborted["stage"], kFlashAborted);
    EXPECT_EQ(aborted["logs"].back(), kAbortedByUserLog);
    EXPECT_EQ(message(), kSimulatedFlashAborted);
    // A second abort gives back the very same view, so the abort line isn't logged twice.
    EXPECT_EQ(*call("flash_abort"), aborted);

    // Only the side effect matters here: this poll replaces the abort message with the failure of
    // the injected fault.
    call("flash_status");
    EXPECT_EQ(message(), "刷机失败 · word.bin 校验未通过");

    // An aborted session can be replaced by a new start.
    Json fresh = start("app", false, "");
    EXPECT_EQ(fresh["aborted"], false);
    // The simulated start accepts an empty port, so the text ends right after the arrow and its
    // blank.
    EXPECT_EQ(message(), "模拟刷机中 · word.bin → ");
}

TEST_F(FlashCommands, PreviewShowsTheCommandUnquoted) {
    const std::string spaced = (dir / "my word.bin").string();
    std::ofstream(spaced) << "x";
    // The two blanks of the port go in as given, between the blanks that separate the arguments,
    // which makes four in a row. The preview doesn't refuse a blank port as the real start does,
    // and the path with a blank in it gets no quotes.
    EXPECT_EQ(*call("flash_preview", {{"path", spaced}, {"port", "  "}, {"mode", "app"}}),
              "python3 -m esptool --chip esp32s3 --port    -b 460800 write_flash --verify 0x10000 " + spaced);
    EXPECT_EQ(
        *call("flash_preview", {{"path", firmware}, {"port", "/dev/ttyUSB0"}, {"mode", "full"}}),
        "python3 -m esptool --chip esp32s3 --port /dev/ttyUSB0 -b 460800 write_flash --verify 0x0 " + firmware);
}

TEST_F(FlashCommands, SimulatedPortsAndPreviewNeedNoLock) {
    // Held by the test's thread until the end, so a command that wanted the state would have to
    // wait for it.
    auto held = app.state.lock();
    ASSERT_TRUE(held);
    // The async policy forces a second thread. A deferred task would never become ready under
    // wait_for, and would run on the thread that holds the lock.
    auto work = std::async(std::launch::async, [&] {
        return std::make_pair(call("list_ports", {{"real", false}}),
                              call("flash_preview", {{"path", firmware}, {"port", "COM3"}, {"mode", "app"}}));
    });
    ASSERT_EQ(work.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [ports, preview] = work.get();
    ASSERT_TRUE(preview);
    ASSERT_TRUE(ports);
    // The whole array is compared, so the order of the ports and the real flag count as well as
    // the names.
    EXPECT_EQ(*ports, Json::parse(R"js([
        {"name": "COM3", "desc": "USB-SERIAL CH340 (模拟端口)", "real": false},
        {"name": "COM4", "desc": "Silicon Labs CP210x (模拟端口)", "real": false},
        {"name": "COM5", "desc": "ESP32-S3 USB-JTAG (模拟端口)", "real": false}])js"));
}

}  // namespace
}  // namespace tavro
