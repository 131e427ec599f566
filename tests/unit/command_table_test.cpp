// The command host: exact names, argument checks before anything runs,
// exceptions turned into failures, and a lock that stays poisoned.
#include "core/app/command_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>

#include "core/app/json_lines.hpp"
#include "core/app/request.hpp"
#include "core/common/path_text.hpp"
#include "core/common/text.hpp"
#include "firmware_fixtures.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

using test_support::TempFolder;

// Folders inside a private temporary folder that do not exist.
Folders test_folders(const TempFolder& temp) {
    Folders folders;
    folders.executable_folder = temp / "no-such-exe-folder";
    folders.fixed_folder = temp / "no-such-fixed-folder";
    return folders;
}

// A table with test-only commands next to the product's ones.
struct CommandTableTest : ::testing::Test {
    // Members are built in this order and destroyed in reverse: temp must exist before app takes
    // its folders from it, and it outlives app.
    TempFolder temp;
    App app{test_folders(temp)};
    CommandTable table = make_command_table();
    // Raised only by the handlers of test_args and test_list, so a count still at zero proves that
    // dispatch refused a call before its handler ran.
    std::atomic<int> runs{0};

    // The handlers that count keep a pointer to this fixture, which is sound because the table
    // holding them is a member of the same fixture.
    void SetUp() override {
        // One required argument of each scalar kind, handed back as an array, so a test sees
        // exactly which values reached the handler.
        table.add({"test_args",
                   {{"key", ArgType::Text}, {"on", ArgType::Bool}, {"minutes", ArgType::Int64}},
                   [this](App&, const Args& args) -> Result<Json> {
                       ++runs;
                       return Json{args.text("key"), args.boolean("on"), args.int64("minutes")};
                   }});
        // The third field of a spec marks the argument as optional. The handler answers "-" when
        // the note is absent, which tells that case from a note that was given.
        table.add({"test_list",
                   {{"items", ArgType::TextList}, {"note", ArgType::Text, true}},
                   [this](App&, const Args& args) -> Result<Json> {
                       ++runs;
                       return Json{args.texts("items"), args.has("note") ? args.text("note") : "-"};
                   }});
        // Reads the state under the lock and changes nothing, so the tests use it to ask whether
        // the lock can still be taken.
        table.add({"test_message", {}, [](App& app, const Args&) -> Result<Json> {
                       auto state = app.state.lock();
                       if (!state) return fail(state.error());
                       return (*state)->message;
                   }});
        // Throws while the guard is alive, with the message already changed: the guard is
        // destroyed by unwinding, the case that has to poison the lock.
        table.add({"test_throw_inside_lock", {}, [](App& app, const Args&) -> Result<Json> {
                       auto state = app.state.lock();
                       if (!state) return fail(state.error());
                       (*state)->message = "half-changed";
                       throw std::runtime_error("boom");
                   }});
        table.add({"test_throw_outside_lock", {}, [](App&, const Args&) -> Result<Json> {
                       throw std::runtime_error("bang");
                   }});
        // The counterpart of test_throw_inside_lock: it also fails with the guard held, but by an
        // ordinary return, so no exception passes through the guard.
        table.add({"test_plain_failure", {}, [](App& app, const Args&) -> Result<Json> {
                       auto state = app.state.lock();
                       if (!state) return fail(state.error());
                       return fail("ordinary failure");
                   }});
    }
};

// list_firmware exists, so the two spellings of it in other case show that names are compared
// exactly. The empty name gives the same message with nothing after the colon.
TEST_F(CommandTableTest, UnknownAndWrongCaseNamesAreRefused) {
    for (const char* name : {"upgrade_view", "List_firmware", "LIST_FIRMWARE", ""}) {
        auto out = table.dispatch(app, name, Json::object());
        ASSERT_FALSE(out) << name;
        EXPECT_EQ(out.error(), std::string("unknown command: ") + name);
    }
}

TEST_F(CommandTableTest, ArgumentsAreCheckedBeforeTheCommandRuns) {
    struct Case {
        Json args;
        std::string error;
    };
    // With several arguments missing, the first in declared order is named: an empty object
    // reports "key". Nothing is converted: 1 is no boolean, 1.5 no integer, and
    // 18446744073709551615 (2^64 - 1) lies above the signed maximum of 2^63 - 1.
    const Case cases[] = {
        {Json::object(), "missing argument \"key\" for command test_args"},
        {{{"key", "ok"}, {"on", true}}, "missing argument \"minutes\" for command test_args"},
        {{{"key", 1}, {"on", true}, {"minutes", 1}},
         "invalid argument \"key\" for command test_args: expected a string"},
        {{{"key", "ok"}, {"on", 1}, {"minutes", 1}},
         "invalid argument \"on\" for command test_args: expected a boolean"},
        {{{"key", "ok"}, {"on", true}, {"minutes", 1.5}},
         "invalid argument \"minutes\" for command test_args: expected a signed 64-bit integer"},
        {{{"key", "ok"}, {"on", true}, {"minutes", 18446744073709551615ull}},
         "invalid argument \"minutes\" for command test_args: expected a signed 64-bit integer"},
        {Json::array(), "invalid arguments for command test_args: expected a JSON object"},
    };
    for (const Case& c : cases) {
        auto out = table.dispatch(app, "test_args", c.args);
        ASSERT_FALSE(out) << c.args;
        EXPECT_EQ(out.error(), c.error);
    }
    // All seven refusals above left the handler uncalled.
    EXPECT_EQ(runs, 0);

    // The smallest signed 64-bit value passes unchanged, and false counts as present. The
    // undeclared "extra" is ignored, not refused.
    auto out =
        table.dispatch(app, "test_args", {{"key", "ok"}, {"on", false}, {"minutes", INT64_MIN}, {"extra", 1}});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (Json{"ok", false, INT64_MIN}));
}

TEST_F(CommandTableTest, ListsAndOptionalArgumentsAreChecked) {
    // Optional means the key may be left out, not that it may be null: the last row has a valid
    // empty list, so its null note is the only reason for the refusal. One wrong element is enough
    // to refuse a whole list.
    const std::pair<Json, std::string> refused[] = {
        {Json::object(), "missing argument \"items\" for command test_list"},
        {{{"items", "a"}}, "invalid argument \"items\" for command test_list: expected an array of strings"},
        {{{"items", {"a", 1}}}, "invalid argument \"items\" for command test_list: expected an array of strings"},
        {{{"items", Json::array()}, {"note", nullptr}},
         "invalid argument \"note\" for command test_list: expected a string"},
    };
    for (const auto& [args, error] : refused) {
        auto out = table.dispatch(app, "test_list", args);
        ASSERT_FALSE(out) << args;
        EXPECT_EQ(out.error(), error);
    }
    EXPECT_EQ(runs, 0);
    // An empty list satisfies a required list argument, and the "-" shows that the missing note
    // reached the handler as absent.
    EXPECT_EQ(*table.dispatch(app, "test_list", {{"items", Json::array()}}), (Json{Json::array(), "-"}));
    EXPECT_EQ(*table.dispatch(app, "test_list", {{"items", {"a", "b"}}, {"note", "n"}}), (Json{{"a", "b"}, "n"}));
}

// Null is passed in place of an argument object here, which commands without required arguments
// accept.
TEST_F(CommandTableTest, ExceptionOutsideTheLockFailsOnlyThatCommand) {
    auto out = table.dispatch(app, "test_throw_outside_lock", nullptr);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "internal error in test_throw_outside_lock: bang");
    // The exception never met a guard, so the state is still usable, and the next locking command
    // proves it by succeeding.
    EXPECT_FALSE(app.state.poisoned());
    EXPECT_TRUE(table.dispatch(app, "test_message", nullptr));
}

TEST_F(CommandTableTest, OrdinaryFailureDoesNotPoison) {
    EXPECT_FALSE(table.dispatch(app, "test_plain_failure", nullptr));
    // Getting the start message back shows both that the lock can be taken again and that the
    // failed command left the state alone.
    EXPECT_EQ(*table.dispatch(app, "test_message", nullptr), kStartMessage);
}

TEST_F(CommandTableTest, ExceptionInsideTheLockPoisonsItForGood) {
    auto out = table.dispatch(app, "test_throw_inside_lock", nullptr);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "internal error in test_throw_inside_lock: boom");
    // Asked three times because reporting the poison must not clear it. The "half-changed" message
    // is never handed out as a result.
    for (int i = 0; i < 3; ++i) {
        auto again = table.dispatch(app, "test_message", nullptr);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
    }
    // Lock-free commands keep working.
    EXPECT_TRUE(table.dispatch(app, "list_firmware", nullptr));
}

TEST_F(CommandTableTest, PoisonedLockFailsEveryLockingCommandOfTheProduct) {
    const fs::path firmware = temp / "poison-test.bin";
    // A real image on disk, so that load_firmware cannot fail on a missing or unreadable file
    // before it comes to the lock.
    test_support::write_file(firmware, test_support::image_with_text({"tavro poison test"}));
    const std::string path = firmware.string();
    ASSERT_FALSE(table.dispatch(app, "test_throw_inside_lock", nullptr));

    const Json request = {{"path", path}, {"port", "COM4"}, {"mode", "app"}};
    // The simulated flash takes the same request plus injectFault; flash_start_real and
    // flash_preview use the request as it is.
    Json simulated = request;
    simulated["injectFault"] = false;
    // Each entry carries a complete, well-typed set of arguments. With one missing, the argument
    // check would answer first and the comparison with the poison message would fail. A new
    // command that takes the lock belongs in this list.
    const std::vector<std::pair<std::string, Json>> locking = {
        {"tick", {}},
        {"press_key", {{"key", "ok"}}},
        {"reset_sim", {}},
        {"set_paused", {{"paused", true}}},
        {"set_time_offset", {{"minutes", 5}}},
        {"load_firmware", {{"path", path}}},
        {"save_snapshot", {{"path", (temp / "poison-test.bmp").string()}}},
        {"flash_apply", {}},
        {"flash_start", simulated},
        {"flash_start_real", request},
        {"flash_status", {}},
        {"flash_abort", {}},
        {"station_start", {{"path", path}, {"ports", Json::array({"/dev/ttyACM0"})}, {"mode", "full"}}},
        {"station_status", {}},
        {"station_abort", {}},
        {"monitor_status", {}},
        {"monitor_stop", {}},
        {"monitor_send", {{"text", "x"}}},
        {"upgrade_set_config", {{"autoUpdate", true}, {"autoInstall", true}, {"targetId", ""}, {"port", ""}}},
        {"upgrade_download", {{"id", "fw-1"}}},
        {"upgrade_status", {}},
        {"upgrade_consume", {}},
        {"upgrade_cancel", {}},
    };
    for (const auto& [name, args] : locking) {
        // An entry written as {} may arrive as null, so it is turned into an empty object before
        // dispatch.
        auto out = table.dispatch(app, name, args.is_null() ? Json::object() : args);
        ASSERT_FALSE(out) << name;
        EXPECT_EQ(out.error(), "poisoned lock: another task failed inside") << name;
    }
    // The snapshot command has to fail before it creates its file, not after.
    EXPECT_FALSE(fs::exists(temp / "poison-test.bmp"));
    // The commands that take no lock keep working.
    EXPECT_TRUE(table.dispatch(app, "list_firmware", Json::object()));
    EXPECT_TRUE(table.dispatch(app, "list_ports", {{"real", false}}));
    EXPECT_TRUE(table.dispatch(app, "flash_preview", request));
}

TEST_F(CommandTableTest, LockFreeCommandsDoNotWaitForTheLock) {
    // Held by this thread to the end of the test, so a command that needed the lock could not
    // finish in the other thread and the bounded wait below would run out.
    auto held = app.state.lock();
    ASSERT_TRUE(held);
    auto listing = std::async(std::launch::async, [&] { return table.dispatch(app, "list_firmware", nullptr); });
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(listing.get());
}

// Tells when a reader opens a file and when it has read it through (closed it).
class FileWatch {
public:
    // The watch begins here, so it must be made before the reader starts; an earlier open would go
    // unseen. Later events queue in the kernel until wait_for reads them.
    explicit FileWatch(const fs::path& path) : fd_(inotify_init1(IN_CLOEXEC)) {
        inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
    }
    ~FileWatch() { ::close(fd_); }
    // The bound only matters when the event never comes (the test then fails, never hangs).
    bool wait_for(std::uint32_t mask, int timeout_ms = 30'000) {
        for (;;) {
            // Checked before polling, because one read can deliver several events: a close that
            // arrived together with the open is remembered and answers a later call at once.
            if (seen_ & mask) return true;
            pollfd ready{fd_, POLLIN, 0};
            // The timeout applies to each poll, not to the whole call. With 0 the loop only drains
            // what is already queued and then returns false.
            if (::poll(&ready, 1, timeout_ms) != 1) return false;
            // Aligned because the raw bytes are read in place as inotify_event records.
            alignas(inotify_event) char events[4096];
            const ssize_t got = ::read(fd_, events, sizeof events);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                seen_ |= event->mask;
                // Records vary in length: a fixed header followed by len bytes of name, so the
                // next one starts after both.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }
    bool opened() { return wait_for(IN_OPEN); }
    bool read_through() { return wait_for(IN_CLOSE_NOWRITE); }
    // Asks without waiting whether the close has already been reported.
    bool read_through_already() { return wait_for(IN_CLOSE_NOWRITE, 0); }

private:
    int fd_;
    // Bits are only added, never cleared, so one watch can answer for one reading only; a test
    // that repeats needs a new watch each time.
    std::uint32_t seen_ = 0;
};

fs::path large_firmware(const fs::path& folder) {
    const fs::path firmware = folder / "large.bin";
    test_support::Bytes bytes = test_support::image_with_text({"tavro large image"});
    // Padded with 0xFF to 16 MiB (16 × 1,048,576 = 16,777,216 bytes). The image stays at the
    // front, and the size makes the reading last long enough to be caught in progress.
    bytes.resize(16u << 20, 0xFF);
    test_support::write_file(firmware, bytes);
    return firmware;
}

// A large firmware is read and analysed while the state stays free for the page's ticks; the
// lock is taken only to install the result.
TEST_F(CommandTableTest, FirmwareIsReadOutsideTheLock) {
    const fs::path firmware = large_firmware(temp.path());
    // Made after the file is written, so the writer's own open is not taken for the reader's.
    FileWatch watch(firmware);
    // Declared outside the locked block, since the result can be collected only after the guard is
    // gone: the command needs the lock to install the firmware, and waiting for it inside would
    // never end.
    std::future<Result<Json>> loading;
    bool read_while_locked = false;
    {
        auto state = app.state.lock();
        ASSERT_TRUE(state);
        loading = std::async(std::launch::async, [&] {
            return table.dispatch(app, "load_firmware", {{"path", firmware.string()}});
        });
        // Waits for the reader's close with the lock still held. A command that locked before
        // reading would never get that far, and this would turn false after 30 seconds.
        read_while_locked = watch.read_through();
    }
    auto out = loading.get();
    EXPECT_TRUE(read_while_locked);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["firmware"]["path"], firmware.string());
    EXPECT_EQ((*out)["message"], "已载入 large.bin");
}

// flash_apply takes the lock first to learn which file the last flash wrote, so the test cannot
// hold the lock from the start: it takes it once the file is opened. Reading under the lock, the
// file is always read through before the test gets the lock; reading outside it, the test nearly
// always gets the lock first (a few tries cover a descheduled test thread).
TEST_F(CommandTableTest, AppliedFirmwareIsReadOutsideTheLock) {
    const fs::path firmware = large_firmware(temp.path());
    {
        // Sets up by hand what a finished flash leaves behind, so flash_apply finds a file to
        // apply. The block ends the guard before the command needs the lock.
        auto state = app.state.lock();
        ASSERT_TRUE(state);
        FlashSession& flash = (*state)->flash;
        flash.path = firmware.string();
        flash.name = "large.bin";
        flash.status = FlashStatus::Succeeded;
    }
    bool locked_while_open = false;
    for (int attempt = 0; attempt < 5 && !locked_while_open; ++attempt) {
        // A new watch for each try, because the previous one already remembers an open and a
        // close.
        FileWatch watch(firmware);
        auto applying = std::async(std::launch::async, [&] { return table.dispatch(app, "flash_apply", {}); });
        ASSERT_TRUE(watch.opened());
        {
            auto state = app.state.lock();
            ASSERT_TRUE(state);
            // Must be asked while the guard is held: having the lock with no close reported yet
            // means the reader is at work without it. A close already seen proves nothing either
            // way, so the loop tries again.
            locked_while_open = !watch.read_through_already();
        }
        // Collected after the guard is released, as the command takes the lock once more to
        // install what it read.
        auto out = applying.get();
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ((*out)["firmware"]["path"], firmware.string());
        EXPECT_EQ((*out)["message"], "已把 large.bin 应用到模拟器");
    }
    EXPECT_TRUE(locked_while_open);
}

TEST_F(CommandTableTest, RequestLinesCarryTheirId) {
    struct Case {
        std::string line;
        std::string answer;
    };
    // 60,000 levels of nesting in 120,000 characters. It is used below both as real nesting, which
    // is refused, and inside a string, where brackets are plain text and the request succeeds.
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    const Case cases[] = {
        {R"({"id": 7, "cmd": "test_message"})",
         R"({"id":7,"ok":true,"result":"尚未载入固件 · 可从列表选择或把 bin 拖到窗口"})"},
        {R"({"id": "a", "cmd": "nope", "args": {}})", R"({"id":"a","ok":false,"error":"unknown command: nope"})"},
        {R"({"id": -1.5, "cmd": "nope"})", R"({"id":-1.5,"ok":false,"error":"unknown command: nope"})"},
        // A number comes back in its own text, whatever a double would make of it.
        {R"({"id": 123456789012345678901234567890, "cmd": "nope"})",
         R"({"id":123456789012345678901234567890,"ok":false,"error":"unknown command: nope"})"},
        {R"({"cmd": "nope", "id" :1E+2 , "args": {"id": 5, "s": "\"id\": 6"}})",
         R"({"id":1E+2,"ok":false,"error":"unknown command: nope"})"},
        {R"({"id": 1, "\u0069d": -0.10, "cmd": "nope"})",
         R"({"id":-0.10,"ok":false,"error":"unknown command: nope"})"},
        {R"({"id": "\u0041", "cmd": "nope"})", R"({"id":"A","ok":false,"error":"unknown command: nope"})"},
        // Only a string or a number is echoed: nothing large or deep comes back.
        {R"({"id": [1], "args": {}})", R"({"id":null,"ok":false,"error":"request needs \"cmd\" as a string"})"},
        {R"({"id": {"a": [1, 2]}, "cmd": "nope"})", R"({"id":null,"ok":false,"error":"unknown command: nope"})"},
        {R"({"id": true, "cmd": "nope"})", R"({"id":null,"ok":false,"error":"unknown command: nope"})"},
        {"not json", R"({"id":null,"ok":false,"error":"request is not valid JSON"})"},
        {"[1,2]", R"({"id":null,"ok":false,"error":"request must be a JSON object"})"},
        // The reader recurses per level: this deep a line would end the program on a full stack.
        {R"({"id": 1, "cmd": "tick", "args": {"x": )" + deep + "}}",
         R"({"id":null,"ok":false,"error":"request is nested more than 64 levels deep"})"},
        {"{\"id\": 2, \"cmd\": \"test_message\", \"args\": {\"x\": \"" + deep + "\"}}",
         R"({"id":2,"ok":true,"result":"尚未载入固件 · 可从列表选择或把 bin 拖到窗口"})"},
    };
    // The line is cut to 60 characters in the failure text because two of them hold over 120,000.
    for (const Case& c : cases)
        EXPECT_EQ(answer_request_line(app, table, c.line), c.answer) << c.line.substr(0, 60);
    // A refusal follows the same rule for ids: an array is not echoed, and a line nested too deep
    // gets null as well.
    EXPECT_EQ(refuse_request_line(R"({"id": [7], "cmd": "x"})", "no thread"),
              R"({"id":null,"ok":false,"error":"no thread"})");
    EXPECT_EQ(refuse_request_line(deep, "no thread"), R"({"id":null,"ok":false,"error":"no thread"})");
}

TEST(RequestDepth, CountsBracketsOutsideStringsOnly) {
    // The object and two arrays make three levels, which is the limit and not beyond it; the next
    // line adds a fourth.
    EXPECT_FALSE(nested_deeper_than(R"({"a": [[1]]})", 3));
    EXPECT_TRUE(nested_deeper_than(R"({"a": [[[1]]]})", 3));
    // The escaped quote does not end the string, so the braces after it are still text and only
    // the outer object counts.
    EXPECT_FALSE(nested_deeper_than(R"({"a": "[[[[\"{{{{"})", 1));
    // Here the backslash is itself escaped, so the string ends at the next quote and the arrays
    // after it count: 1 + 2 = 3 levels, over the limit of 2.
    EXPECT_TRUE(nested_deeper_than(R"({"a": "\\", "b": [[1]]})", 2));
    // Closing brackets with nothing open must not upset the count; the two real levels after them
    // just reach the limit.
    EXPECT_FALSE(nested_deeper_than("]]]]{[]}", 2));
}

// A NUL ends a path for the system: "x\u0000y.bmp" would write "x". Every argument of every command
// that names a file or a device is typed so, and refuses a NUL before its command runs.
TEST_F(CommandTableTest, EveryPathAndPortArgumentRefusesANul) {
    const std::string folder = path_text(temp.path());
    // The NUL is added as a counted string, because a plain literal would end at it.
    const std::string nul_path = folder + "/x" + std::string(1, '\0') + "y.bmp";
    // The length is given so the text does not stop at the inner NUL: 4 for COM3, 1 for the NUL,
    // 12 for the device path and 1 for the literal's own terminator make 18.
    const std::string nul_port = std::string("COM3\0/dev/ttyUSB1", 18);
    // A well-typed value of each kind, so that only the NUL can be the reason for a refusal.
    auto valid = [&](ArgType type) -> Json {
        switch (type) {
            case ArgType::Text: return "app";
            case ArgType::Path: return folder + "/y.bmp";
            case ArgType::Port: return "COM3";
            case ArgType::PortList: return Json::array({"COM3"});
            case ArgType::Bool: return false;
            case ArgType::Int64: return 0;
            case ArgType::TextList: return Json::array();
        }
        return nullptr;
    };
    std::size_t checked = 0;
    // Walks the table itself, so a command added later is covered without a change here. The
    // test-only commands are walked too.
    for (const auto& [name, command] : table.commands()) {
        Json good = Json::object();
        for (const ArgSpec& spec : command.args) good[spec.key] = valid(spec.type);
        for (const ArgSpec& spec : command.args) {
            // What names a file or a device is typed as such, whatever its key says of it.
            const std::string key = ascii_lower(spec.key);
            if (key.find("path") != std::string::npos || key.find("port") != std::string::npos ||
                key.find("file") != std::string::npos || key.find("folder") != std::string::npos) {
                // Catches an argument typed as plain text although its key speaks of a path or
                // port; the NUL check below would otherwise pass over it silently.
                EXPECT_TRUE(names_a_file_or_device(spec.type)) << name << " " << spec.key;
            }
            if (!names_a_file_or_device(spec.type)) continue;
            // A fresh copy each time, so exactly one argument is bad and the error must name that
            // one.
            Json args = good;
            if (spec.type == ArgType::Path) args[spec.key] = nul_path;
            if (spec.type == ArgType::Port) args[spec.key] = nul_port;
            // The bad port comes second, so a check that looked at the first entry alone would let
            // it through.
            if (spec.type == ArgType::PortList) args[spec.key] = Json::array({"COM3", nul_port});
            auto out = table.dispatch(app, name, args);
            ASSERT_FALSE(out) << name << " " << spec.key;
            EXPECT_EQ(out.error(),
                      fmt::format("invalid argument \"{}\" for command {}: a {} may not contain a NUL "
                                  "character",
                                  spec.key, name, spec.type == ArgType::Path ? "path" : "port name"));
            ++checked;
        }
    }
    // The flash commands' paths and ports, the station's path and ports, the snapshot, the loader,
    // the upgrade's port: a table that lost its types would check far fewer.
    EXPECT_GE(checked, 13u);
    // This is the file a path cut off at its NUL would have created.
    EXPECT_FALSE(fs::exists(temp / "x"));
    // Taking the lock also shows that no refused command left it poisoned; the state must hold
    // neither a station nor a running flash.
    auto state = app.state.lock();
    ASSERT_TRUE(state);
    EXPECT_FALSE((*state)->station) << "a station started";
    EXPECT_FALSE((*state)->flash.running());
}

}  // namespace
}  // namespace tavro
