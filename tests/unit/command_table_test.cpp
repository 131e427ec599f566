// The command host: exact names, argument checks before anything runs,
// exceptions turned into failures, and a lock that stays poisoned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>

#include "core/app/command_table.hpp"
#include "core/app/json_lines.hpp"

namespace tavro {
namespace {

Folders test_folders() {
    Folders folders;
    folders.executable_folder = fs::temp_directory_path() / "tavro-no-such-exe-folder";
    folders.fixed_folder = fs::temp_directory_path() / "tavro-no-such-fixed-folder";
    return folders;
}

// A table with test-only commands next to the product's ones.
struct Fixture : ::testing::Test {
    App app{test_folders()};
    CommandTable table = make_command_table();
    std::atomic<int> runs{0};

    void SetUp() override {
        table.add({"test_args",
                   {{"key", ArgType::Text}, {"on", ArgType::Bool}, {"minutes", ArgType::Int64}},
                   [this](App&, const Args& args) -> Result<Json> {
                       ++runs;
                       return Json{args.text("key"), args.boolean("on"), args.int64("minutes")};
                   }});
        table.add({"test_message", {}, [](App& app, const Args&) -> Result<Json> {
                       auto state = app.state.lock();
                       if (!state) return fail(state.error());
                       return (*state)->message;
                   }});
        table.add({"test_throw_inside_lock", {}, [](App& app, const Args&) -> Result<Json> {
                       auto state = app.state.lock();
                       if (!state) return fail(state.error());
                       (*state)->message = "half-changed";
                       throw std::runtime_error("boom");
                   }});
        table.add({"test_throw_outside_lock", {},
                   [](App&, const Args&) -> Result<Json> { throw std::runtime_error("bang"); }});
        table.add({"test_plain_failure", {}, [](App& app, const Args&) -> Result<Json> {
                       auto state = app.state.lock();
                       if (!state) return fail(state.error());
                       return fail("ordinary failure");
                   }});
    }
};

TEST_F(Fixture, UnknownAndWrongCaseNamesAreRefused) {
    for (const char* name : {"upgrade_view", "List_firmware", "LIST_FIRMWARE", ""}) {
        auto out = table.dispatch(app, name, Json::object());
        ASSERT_FALSE(out) << name;
        EXPECT_EQ(out.error(), std::string("unknown command: ") + name);
    }
}

TEST_F(Fixture, ArgumentsAreCheckedBeforeTheCommandRuns) {
    struct Case {
        Json args;
        std::string error;
    };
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
    EXPECT_EQ(runs, 0);

    auto out = table.dispatch(app, "test_args",
                              {{"key", "ok"}, {"on", false}, {"minutes", INT64_MIN}, {"extra", 1}});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (Json{"ok", false, INT64_MIN}));
}

TEST_F(Fixture, ExceptionOutsideTheLockFailsOnlyThatCommand) {
    auto out = table.dispatch(app, "test_throw_outside_lock", nullptr);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "internal error in test_throw_outside_lock: bang");
    EXPECT_FALSE(app.state.poisoned());
    EXPECT_TRUE(table.dispatch(app, "test_message", nullptr));
}

TEST_F(Fixture, OrdinaryFailureDoesNotPoison) {
    EXPECT_FALSE(table.dispatch(app, "test_plain_failure", nullptr));
    EXPECT_EQ(*table.dispatch(app, "test_message", nullptr), kStartMessage);
}

TEST_F(Fixture, ExceptionInsideTheLockPoisonsItForGood) {
    auto out = table.dispatch(app, "test_throw_inside_lock", nullptr);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "internal error in test_throw_inside_lock: boom");
    for (int i = 0; i < 3; ++i) {
        auto again = table.dispatch(app, "test_message", nullptr);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
    }
    // Lock-free commands keep working.
    EXPECT_TRUE(table.dispatch(app, "list_firmware", nullptr));
}

TEST_F(Fixture, PoisonedLockFailsEveryLockingCommandOfTheProduct) {
    const fs::path firmware = fs::temp_directory_path() / "tavro-poison-test.bin";
    std::ofstream(firmware, std::ios::binary) << std::string(4096, '\xE9');
    const std::string path = firmware.string();
    ASSERT_FALSE(table.dispatch(app, "test_throw_inside_lock", nullptr));

    const Json request = {{"path", path}, {"port", "COM4"}, {"mode", "app"}};
    Json simulated = request;
    simulated["injectFault"] = false;
    const std::vector<std::pair<std::string, Json>> locking = {
        {"tick", {}},
        {"press_key", {{"key", "ok"}}},
        {"reset_sim", {}},
        {"set_paused", {{"paused", true}}},
        {"set_time_offset", {{"minutes", 5}}},
        {"load_firmware", {{"path", path}}},
        {"save_snapshot", {{"path", (fs::temp_directory_path() / "tavro-poison-test.bmp").string()}}},
        {"flash_apply", {}},
        {"flash_start", simulated},
        {"flash_start_real", request},
        {"flash_status", {}},
        {"flash_abort", {}},
        {"upgrade_set_config", {{"autoUpdate", true}, {"autoInstall", true}, {"targetId", ""}, {"port", ""}}},
        {"upgrade_download", {{"id", "fw-1"}}},
        {"upgrade_status", {}},
        {"upgrade_consume", {}},
    };
    for (const auto& [name, args] : locking) {
        auto out = table.dispatch(app, name, args.is_null() ? Json::object() : args);
        ASSERT_FALSE(out) << name;
        EXPECT_EQ(out.error(), "poisoned lock: another task failed inside") << name;
    }
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "tavro-poison-test.bmp"));
    // The commands that take no lock keep working.
    EXPECT_TRUE(table.dispatch(app, "list_firmware", Json::object()));
    EXPECT_TRUE(table.dispatch(app, "list_ports", {{"real", false}}));
    EXPECT_TRUE(table.dispatch(app, "flash_preview", request));
    fs::remove(firmware);
}

TEST_F(Fixture, LockFreeCommandsDoNotWaitForTheLock) {
    auto held = app.state.lock();
    ASSERT_TRUE(held);
    auto listing = std::async(std::launch::async,
                              [&] { return table.dispatch(app, "list_firmware", nullptr); });
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(listing.get());
}

TEST_F(Fixture, RequestLinesCarryTheirId) {
    struct Case {
        std::string line;
        std::string answer;
    };
    const Case cases[] = {
        {R"({"id": 7, "cmd": "test_message"})",
         R"({"id":7,"ok":true,"result":"尚未载入固件 · 可从列表选择或把 bin 拖到窗口"})"},
        {R"({"id": "a", "cmd": "nope", "args": {}})",
         R"({"id":"a","ok":false,"error":"unknown command: nope"})"},
        {R"({"id": [1], "args": {}})", R"({"id":[1],"ok":false,"error":"request needs \"cmd\" as a string"})"},
        {"not json", R"({"id":null,"ok":false,"error":"request is not valid JSON"})"},
        {"[1,2]", R"({"id":null,"ok":false,"error":"request must be a JSON object"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer_request_line(app, table, c.line), c.answer);
}

}  // namespace
}  // namespace tavro
