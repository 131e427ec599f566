// Every kind of command at once, the way the page and a user overlap them: tick at
// 10 Hz, key presses, loads, listings, simulated and real flashes (the esptool
// stand-in run by the real /usr/bin/python3), a download from a real nginx and the
// upgrade poll. Built on its own so that ThreadSanitizer watches it (preset tsan).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app/command_table.hpp"
#include "core/common/digests.hpp"
#include "core/firmware/firmware_texts.hpp"
#include "core/flash/flash_session.hpp"
#include "core/flash/flash_texts.hpp"
#include "core/upgrade/upgrade_texts.hpp"
#include "loopback_server.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;
using test_support::write_file;

// Runs the generator script through the shell, and a non-zero exit fails the test with the whole
// command in the message. The output path is quoted so that spaces in it survive. ASSERT_EQ
// returns without a value on failure, so the function has to be void.
void make_firmware(const fs::path& out, const char* family, const char* layout = "app") {
    const std::string command = std::string(TAVRO_PYTHON) + " " + TAVRO_SOURCE_DIR + "/tools/make_firmware.py" +
                                " --family " + family + " --layout " + layout + " -o '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Failures a command may answer with while others run; anything else is a fault.
const std::set<std::string> kExpectedFailures = {
    kFlashBusy,
    kDownloadRunning,
};

// Holds what the workers share. They report problems through fault() instead of asserting, and the
// test thread turns the list into failures once they are done. Members are destroyed in reverse
// order, so the App goes first, then the nginx server, and the folders both of them use go last.
struct Concurrency : ::testing::Test {
    TempFolder program, fixed, work;
    std::unique_ptr<test_support::Nginx> nginx;
    std::unique_ptr<App> app;
    CommandTable table = make_command_table();
    std::vector<std::string> firmware_paths;
    // Guards faults while the workers run.
    std::mutex faults_lock;
    std::vector<std::string> faults;
    std::string saved_path;

    void SetUp() override {
        make_firmware(program / "clock.bin", "clock");
        make_firmware(program / "word.bin", "word", "merged");
        make_firmware(fixed / "audio.bin", "audio");
        write_file(program / "broken.bin", std::string(100, '\xE9'));
        // The order matters: the flash worker draws from the first three entries, which are the
        // valid images. The fourth holds 100 equal bytes and is no image, and the fifth is never
        // created.
        firmware_paths = {(program / "clock.bin").string(), (program / "word.bin").string(),
                          (fixed / "audio.bin").string(), (program / "broken.bin").string(),
                          (program / "gone.bin").string()};

        // The program runs python3 from PATH; the stand-ins answer for esptool and pyserial.
        fs::create_directories(work / "bin");
        // The link gives the configured interpreter the name python3, whatever its file is called.
        // Its folder is put in front of the old PATH, so it is found before a system python3.
        fs::create_symlink(TAVRO_PYTHON, work / "bin" / "python3");
        const char* path = ::getenv("PATH");
        saved_path = path ? path : "";
        ::setenv("PATH", ((work / "bin").string() + ":" + saved_path).c_str(), 1);
        // The environment is changed here, before the workers start, because setenv must not run
        // while other threads read the environment.
        const fs::path standins = fs::path(TAVRO_SOURCE_DIR) / "tests" / "standins";
        ::setenv("PYTHONPATH", (standins.string() + ":" + (standins / "ports").string()).c_str(), 1);
        ::setenv("TAVRO_STANDIN_PORTS", R"([["/dev/ttyUSB7", "CP2102 USB to UART"]])", 1);
        ::setenv("ESPTOOL_STANDIN_FLASH", (work / "device-flash.bin").c_str(), 1);
        ::setenv("ESPTOOL_STANDIN_DELAY", "0.01", 1);

        const fs::path www = work / "www";
        fs::create_directories(www / "files");
        // The download check in check_upgrade uses this same size as its upper limit; change the
        // two numbers together.
        const std::string body(3'000'000, '\x42');
        write_file(www / "files" / "big.bin", body);
        nginx = std::make_unique<test_support::Nginx>(work / "nginx", www);
        // Size and digest are computed from the very body that is served, so the manifest entry
        // agrees with the file.
        Json entry = {{"id", "fw-big"},     {"name", "big.bin"},   {"title", "大固件"},          {"kind", "clock"},
                      {"version", "9.9.9"}, {"size", body.size()}, {"sha256", sha256_hex(body)}, {"mode", "app"},
                      {"note", ""},         {"file", "big.bin"}};
        Json manifest = {{"schema", 1},
                         {"updated", "2026.12.15"},
                         {"server", nginx->url("/files/")},
                         {"firmware", Json::array({entry})}};
        // Written only after nginx has started, because the manifest contains the server's own
        // URL.
        write_file(www / "firmware.json", manifest.dump());
        ::setenv("TAVRO_MANIFEST_URL", nginx->url("/firmware.json").c_str(), 1);

        Folders folders;
        folders.executable_folder = program.path();
        folders.data = {program.path(), program.path()};
        folders.fixed_folder = fixed.path();
        app = std::make_unique<App>(folders);
    }

    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        // The environment belongs to the whole process, so these variables would otherwise reach
        // later tests.
        for (const char* name : {"PYTHONPATH", "TAVRO_STANDIN_PORTS", "ESPTOOL_STANDIN_FLASH",
                                 "ESPTOOL_STANDIN_DELAY", "TAVRO_MANIFEST_URL"})
            ::unsetenv(name);
    }

    void fault(const std::string& what) {
        std::lock_guard guard(faults_lock);
        // A fault in a tight loop could repeat thousands of times; the first 20 are kept and later
        // ones dropped.
        if (faults.size() < 20) faults.push_back(what);
    }

    // Calls a command and checks the answer's shape; gives the result when it succeeded.
    std::optional<Json> call(const std::string& name, const Json& args = Json::object()) {
        // Used by all the workers at once on the same table and App, with no lock on the test's
        // side.
        auto out = table.dispatch(*app, name, args);
        if (!out) {
            // A tolerated failure also comes back as nullopt but leaves no fault, so callers check
            // a view only when there is one.
            if (!kExpectedFailures.count(out.error()) && !expected_failure(name, out.error()))
                fault(name + " failed: " + out.error());
            return std::nullopt;
        }
        return *out;
    }

    // Only load_firmware gets this leniency; the same text from another command counts as a fault.
    // Formatting the message template with an empty argument leaves its fixed wording, which is
    // compared as a prefix.
    static bool expected_failure(const std::string& name, const std::string& error) {
        // Loading the broken or the missing file fails with the loader's reason.
        return name == "load_firmware" &&
               (error.starts_with(fmt::format(kFirmwareReadFailed, "")) ||
                error.find("invalid") != std::string::npos || error.find("ESP") != std::string::npos);
    }

    void check_view(const std::string& name, const Json& view) {
        // Stops at the first missing key. The two lookups after the loop rely on that, because
        // reading an absent key from a const Json object is undefined.
        for (const char* key : {"png", "status", "message", "kind", "flash", "upgrade"})
            if (!view.contains(key)) return fault(name + ": view without \"" + key + "\"");
        check_flash(name, view["flash"]);
        check_upgrade(name, view["upgrade"]);
    }
    void check_flash(const std::string& name, const Json& flash) {
        if (!flash.is_object() || !flash.contains("running")) return fault(name + ": bad flash view");
        // The type is tested before the value is read. A negative number is not stored as
        // unsigned, so it is reported too; 0 and 100 both pass.
        if (!flash["progress"].is_number_unsigned() || flash["progress"].get<unsigned>() > 100)
            fault(name + ": flash progress " + flash["progress"].dump());
    }
    void check_upgrade(const std::string& name, const Json& upgrade) {
        if (!upgrade.is_object() || !upgrade.contains("download")) return fault(name + ": bad upgrade view");
        const Json& download = upgrade["download"];
        if (download["progress"].get<unsigned>() > 100) fault(name + ": download progress " + download.dump());
        // The limit is the full length of big.bin, so counting any byte twice at the end of a
        // download would show up here.
        if (download["bytes"].get<std::uint64_t>() > 3'000'000)
            fault(name + ": download bytes " + download.dump());
    }
};

// Each worker loops in its own thread until a common deadline, four seconds after the start. The
// test then waits for every one of them, reports the collected faults and finally checks that the
// App can still be used.
TEST_F(Concurrency, EveryCommandAtOnceNoRaceNoDeadlockValidAnswers) {
    // The steady clock cannot jump, so a change of system time does not stretch or cut the run.
    const auto until = std::chrono::steady_clock::now() + 4s;
    auto running = [&] { return std::chrono::steady_clock::now() < until; };
    // Atomic because workers increment these counters from their own threads.
    std::atomic<int> ticks{0}, downloads_done{0}, real_flashes{0};

    std::vector<std::function<void()>> workers = {
        [&] {  // the page's tick, 10 Hz
            while (running()) {
                // The comma keeps the increment under the same if, so only answered ticks count.
                // At 100 ms per round, four seconds give at most about 40 of them.
                if (auto view = call("tick")) check_view("tick", *view), ++ticks;
                std::this_thread::sleep_for(100ms);
            }
        },
        [&] {  // a second page polling as fast as it can
            while (running())
                if (auto view = call("tick")) check_view("tick", *view);
        },
        [&] {  // keys, pause and the clock offset
            // Fixed seeds give each worker the same sequence of choices in every run; how the
            // threads interleave still varies.
            std::mt19937 random(1);
            const char* keys[] = {"ok", "up", "down", "reset"};
            while (running()) {
                if (auto view = call("press_key", {{"key", keys[random() % 4]}})) check_view("press_key", *view);
                if (random() % 8 == 0) call("set_paused", {{"paused", random() % 2 == 0}});
                // The cast to a signed type comes before the subtraction, so the result can go
                // below zero: 0 becomes -100 and 199 becomes 99.
                if (random() % 8 == 0) call("set_time_offset", {{"minutes", std::int64_t(random() % 200) - 100}});
                if (random() % 16 == 0) call("reset_sim");
                std::this_thread::sleep_for(3ms);
            }
        },
        [&] {  // loads, of good, broken and vanished files
            std::size_t i = 0;
            while (running()) {
                // Steps through the five paths in turn, so two loads in every five are of the
                // broken or the missing file.
                if (auto view = call("load_firmware", {{"path", firmware_paths[i++ % firmware_paths.size()]}}))
                    check_view("load_firmware", *view);
            }
        },
        [&] {  // listings need no lock
            while (running()) {
                auto list = call("list_firmware");
                // The four files on disk are clock, word and broken in the program folder and
                // audio in the fixed one. The broken file counts as well, and loading does not
                // change the number.
                if (list && (!list->is_array() || list->size() != 4)) fault("list_firmware: " + list->dump());
                auto ports = call("list_ports", {{"real", false}});
                if (ports && !ports->is_array()) fault("list_ports: " + ports->dump());
            }
        },
        [&] {  // real port listing runs python each time
            while (running()) {
                auto ports = call("list_ports", {{"real", true}});
                // Exactly one port is expected because TAVRO_STANDIN_PORTS describes exactly one.
                if (ports && (!ports->is_array() || ports->size() != 1))
                    fault("list_ports real: " + ports->dump());
            }
        },
        [&] {  // simulated and stand-in real flashes, polled, aborted, applied
            std::mt19937 random(2);
            for (int round = 0; running(); ++round) {
                // Modulo 3 leaves out the broken and the missing file, so each request names a
                // valid image.
                const Json request = {{"path", firmware_paths[random() % 3]},
                                      {"port", "/dev/ttyUSB7"},
                                      {"mode", random() % 2 ? "app" : "full"}};
                std::optional<Json> started;
                if (round % 2) {
                    Json simulated = request;
                    simulated["injectFault"] = random() % 3 == 0;
                    started = call("flash_start", simulated);
                } else {
                    started = call("flash_start_real", request);
                    // Only accepted starts are counted; a busy answer leaves started empty.
                    if (started) ++real_flashes;
                }
                if (started) check_flash("flash_start", *started);
                // Five polls 20 ms apart give a flash roughly 100 ms before the abort below, less
                // when the deadline passes.
                for (int i = 0; i < 5 && running(); ++i) {
                    if (auto view = call("flash_status")) check_flash("flash_status", *view);
                    std::this_thread::sleep_for(20ms);
                }
                // Most runs are cut short so that the next start finds no session running.
                if (round % 5 != 4) {
                    // Rounds 4, 9, 14 and so on skip this, so both real (4) and simulated (9)
                    // flashes get a chance to run on.
                    if (auto view = call("flash_abort")) check_flash("flash_abort", *view);
                }
                // Dispatched directly and not through call(), because a refusal with any reason is
                // acceptable here; only a successful answer is checked.
                auto applied = table.dispatch(*app, "flash_apply", Json::object());
                if (applied) check_view("flash_apply", *applied);
            }
        },
        [&] {  // the upgrade center: manifest, downloads one after another, settings
            std::mt19937 random(3);
            while (running()) {
                if (auto view = call("upgrade_list")) check_upgrade("upgrade_list", *view);
                // Asking again while a download runs is part of the test: kDownloadRunning is
                // among the expected failures.
                if (auto view = call("upgrade_download", {{"id", "fw-big"}}))
                    check_upgrade("upgrade_download", *view);
                call("upgrade_set_config", {{"autoUpdate", random() % 2 == 0},
                                            {"autoInstall", random() % 2 == 0},
                                            {"targetId", "fw-big"},
                                            {"port", "/dev/ttyUSB7"}});
                std::this_thread::sleep_for(30ms);
            }
        },
        [&] {  // the page's upgrade poll
            bool was_running = false;
            while (running()) {
                if (auto view = call("upgrade_status")) {
                    check_upgrade("upgrade_status", *view);
                    const bool now_running = (*view)["download"]["running"].get<bool>();
                    if (was_running && !now_running) ++downloads_done;
                    was_running = now_running;
                    // Consumes a finished download as soon as it is seen, while the worker above
                    // keeps asking for new ones.
                    if ((*view)["download"]["ok"].get<bool>()) call("upgrade_consume");
                }
                std::this_thread::sleep_for(10ms);
            }
        },
    };

    std::vector<std::future<void>> done;
    // The async policy forces a thread for each worker. A deferred one would never become ready,
    // and the wait below would take it for a deadlock.
    for (auto& work : workers) done.push_back(std::async(std::launch::async, work));
    for (std::size_t i = 0; i < done.size(); ++i) {
        // Far beyond the four-second run, so slow commands under ThreadSanitizer still have time
        // to end.
        if (done[i].wait_for(120s) != std::future_status::ready) {
            // A deadlock: the threads cannot be joined, so end the process loudly.
            std::fprintf(stderr, "worker %zu never finished: deadlock\n", i);
            // Returning normally would block, because the destructor of a future from std::async
            // waits for its thread.
            std::_Exit(3);
        }
        // Rethrows an exception that escaped a worker, such as a JSON type error from one of the
        // checks, so it fails the test.
        done[i].get();
    }

    // Read without the lock, since every worker has finished by now.
    for (const auto& what : faults) ADD_FAILURE() << what;
    // A low bar compared with the roughly 40 possible ticks, leaving room for slow machines while
    // still catching a starved tick.
    EXPECT_GE(ticks.load(), 10);
    EXPECT_GT(real_flashes.load(), 0);

    // Whatever still runs ends cleanly, and the lock was never poisoned.
    call("flash_abort");
    auto status = call("upgrade_status");
    ASSERT_TRUE(status);
    // The lock can answer with an error instead of the state, so it is checked before use. The
    // guard then keeps the state locked while the flash is examined.
    auto state = app->state.lock();
    ASSERT_TRUE(state) << state.error();
    EXPECT_FALSE((*state)->flash.running());
}

}  // namespace
}  // namespace tavro
