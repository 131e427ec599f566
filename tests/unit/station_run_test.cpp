// Devices of the flash station that succeed, fail, hang and are aborted side by side: each port
// runs a Python program of its own under the real /usr/bin/python3, the stand-in esptool
// (tests/standins/esptool) or a script that fails or hangs the way esptool does.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/common/json.hpp"
#include "core/flash/pinned_image.hpp"
#include "core/flash/station.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempFolder;

// Puts stations of several ports through success, failure, hang and abort, then checks both the
// view each station reports and the JSON lines in its log. start() writes the scripts, pins the
// image and gives start_station a callback that picks an interpreter per port; view() and device()
// read the outcome under the station's lock. The esptools run in the background, so a test first
// waits with eventually(), which tries its condition every 10 ms for up to 20 s by default, and
// only then asserts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A log that does not exist yet gives an empty vector, since getline fails at once on an unopened
// stream; this lets a test poll before the first record is written.
std::vector<Json> read_records(const fs::path& path) {
    std::vector<Json> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) records.push_back(Json::parse(line));
    return records;
}

struct StationRun : ::testing::Test {
    TempFolder temp;
    fs::path image;
    fs::path log;

    void SetUp() override {
        // The space must survive up to the record, where the first test expects the bare file name
        // without its folder.
        image = temp / "station image.bin";
        // Past 0x10000, where the stand-in device's factory app starts: the write covers the slot
        // its bootloader will start.
        std::ofstream(image, std::ios::binary) << std::string(0x12000, '\x5a');
        log = temp / kStationLogName;
        // Python searches PYTHONPATH ahead of its installed packages, so the esptool under
        // tests/standins is found first. setenv copies the string, so the temporary path may end
        // with the statement.
        setenv("PYTHONPATH", (fs::path(TAVRO_SOURCE_DIR) / "tests" / "standins").c_str(), 1);
        setenv("ESPTOOL_STANDIN_FLASH", (temp / "flash.bin").c_str(), 1);
    }
    // Runs before the TempFolder member is destroyed, so the variables never name a folder already
    // removed.
    void TearDown() override {
        unsetenv("PYTHONPATH");
        unsetenv("ESPTOOL_STANDIN_FLASH");
    }

    // An interpreter that runs `lines` of shell whatever it is asked to run.
    fs::path interpreter(const std::string& name, const std::string& lines) {
        // The stream is a temporary and closes at the end of its statement. The script must be
        // closed before it is run: Linux refuses to execute a file still open for writing.
        const fs::path path = temp / name;
        std::ofstream(path) << "#!/bin/sh\n" << lines;
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // "ok…" ports run the stand-in, "fail…" ports fail to connect, "hang…" ports never end.
    std::shared_ptr<SharedStation> start(std::vector<std::string> ports, fs::path log_path) {
        // The last line printed before the nonzero exit is the text the first test expects in the
        // device's "error".
        const fs::path fails =
            interpreter("fail-python",
                        "echo 'Connecting......'\n"
                        "echo 'A fatal error occurred: Failed to connect to ESP32-S3: No serial "
                        "data received.'\n"
                        "exit 2\n");
        // exec turns the shell itself into sleep, so the child's pid is the sleeping process and
        // killing it leaves no orphan. 120 s outlasts the 20 s of eventually().
        const fs::path hangs = interpreter("hang-python", "echo 'Chip is ESP32-S3'\nexec sleep 120\n");
        auto pinned = pin_image(image.string());
        EXPECT_TRUE(pinned) << pinned.error();
        // "00ff" is handed in, not computed from the image, and must come back unchanged as the
        // record's "sha256".
        StationStart start{
            {image.string(), std::move(ports), FlashMode::Full}, "00ff", {}, std::move(log_path), {}};
        // The callback holds start()'s locals by reference, so it is valid only until start()
        // returns.
        return start_station(std::move(start), [&](const std::string& port) {
            JobRequest request;
            // rfind(prefix, 0) == 0 means "starts with": "fail-1" gets the failing script,
            // "hang-1" the hanging one, and "ok-1" falls through to the real interpreter.
            request.python = port.rfind("fail", 0) == 0   ? fails.string()
                             : port.rfind("hang", 0) == 0 ? hangs.string()
                                                          : std::string(TAVRO_PYTHON);
            request.version = EsptoolVersion{4, 7, 0};
            request.port = port;
            request.mode = FlashMode::Full;
            request.image = *pinned;
            request.shown_path = image.string();
            return request;
        });
    }

    // With `advance` false this only looks, so a change seen then came from the station itself. A
    // lock that cannot be had gives a null Json.
    static Json view(SharedStation& station, bool advance = false) {
        auto held = station.lock();
        if (held && advance) (*held)->advance();
        return held ? (*held)->view() : Json();
    }
    // A port absent from the view gives a null Json.
    static Json device(const Json& view, const std::string& port) {
        for (const Json& d : view["devices"])
            if (d["port"] == port) return d;
        return Json();
    }
};

TEST_F(StationRun, EachDeviceEndsAloneAndIsRecordedOnceWithoutBeingAskedFor) {
    auto station = start({"ok-1", "fail-1", "ok-2", "hang-1"}, log);
    // Nobody polls: the esptools that end advance the station themselves, while one still hangs.
    ASSERT_TRUE(eventually([&] { return read_records(log).size() == 3; }));
    Json now = view(*station, true);
    EXPECT_TRUE(now["running"].get<bool>());
    // "done" counts ended devices, failed ones included: ok-1, ok-2 and fail-1 make 3, and 1 of
    // them failed.
    EXPECT_EQ(now["done"], 3);
    EXPECT_EQ(now["failed"], 1);
    EXPECT_EQ(device(now, "hang-1")["state"], "running");
    EXPECT_EQ(device(now, "hang-1")["chip"], "ESP32-S3");

    const Json ok = device(now, "ok-1");
    EXPECT_EQ(ok["state"], "ok");
    EXPECT_EQ(ok["progress"], 100);
    EXPECT_EQ(ok["chip"], "ESP32-S3 (QFN56) (revision v0.2)");
    EXPECT_EQ(ok["mac"], "7c:df:a1:3e:2b:11");
    EXPECT_EQ(ok["error"], "");
    const Json failed = device(now, "fail-1");
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["error"], "A fatal error occurred: Failed to connect to ESP32-S3: No serial data received.");
    EXPECT_NE(failed["hint"], "");

    // Aborting the hanging one ends the station; polling again writes nothing twice.
    {
        auto held = station->lock();
        ASSERT_TRUE(held);
        EXPECT_TRUE((*held)->abort(std::string("hang-1")));
        // hang-1 was the last one running, so the station has ended as soon as abort() returns.
        EXPECT_FALSE((*held)->running());
        (*held)->advance();
        (*held)->advance();
    }
    const std::vector<Json> records = read_records(log);
    // The count comes before the map below, which would hide a port recorded twice. A map is
    // needed because the lines stand in the order the processes ended.
    ASSERT_EQ(records.size(), 4u);
    std::map<std::string, Json> by_port;
    for (const Json& r : records) by_port[r["port"]] = r;
    EXPECT_EQ(by_port["ok-1"]["result"], "ok");
    EXPECT_EQ(by_port["ok-2"]["result"], "ok");
    EXPECT_EQ(by_port["fail-1"]["result"], "failed");
    EXPECT_EQ(by_port["hang-1"]["result"], "aborted");
    EXPECT_EQ(by_port["ok-1"]["image"], "station image.bin");
    EXPECT_EQ(by_port["ok-1"]["sha256"], "00ff");
    EXPECT_EQ(by_port["ok-1"]["mac"], "7c:df:a1:3e:2b:11");
    EXPECT_EQ(by_port["ok-1"]["mode"], "full");
}

TEST_F(StationRun, AbortingOneLeavesTheOthersRunning) {
    auto station = start({"hang-1", "hang-2", "hang-3"}, log);
    std::vector<int> pids;
    {
        auto held = station->lock();
        ASSERT_TRUE(held);
        Station& s = **held;
        // The pids are noted before the abort so that the neighbours' processes can be checked
        // afterwards. Devices keep the order of the ports: index 1 is hang-2.
        for (const StationDevice& d : s.devices) {
            auto child = d.job->run().child->lock();
            ASSERT_TRUE(child && **child);
            pids.push_back((**child)->pid);
        }
        EXPECT_FALSE(s.abort(std::string("no-such-port")));
        ASSERT_TRUE(s.abort(std::string("hang-2")));
        const Json after = s.view();
        EXPECT_EQ(device(after, "hang-1")["state"], "running");
        EXPECT_EQ(device(after, "hang-2")["state"], "aborted");
        EXPECT_EQ(device(after, "hang-3")["state"], "running");
        EXPECT_TRUE(after["running"].get<bool>());
        // The record is written inside abort(), before the lock is released.
        EXPECT_EQ(read_records(log).size(), 1u);
    }
    // The child slot empties some time after the abort, so this takes the lock afresh on each try
    // and lets go between tries.
    ASSERT_TRUE(eventually([&] {
        auto held = station->lock();
        auto child = (*held)->devices[1].job->run().child->lock();
        return !**child;
    })) << "the aborted esptool was never reaped";
    // Signal 0 sends nothing; a result of 0 says the pid still exists.
    EXPECT_EQ(::kill(pids[0], 0), 0) << "another device's esptool was hit";
    EXPECT_EQ(::kill(pids[2], 0), 0);

    auto held = station->lock();
    ASSERT_TRUE(held);
    (*held)->abort(std::nullopt);
    EXPECT_FALSE((*held)->running());
    // Aborting with no port named ends hang-1 and hang-3, and their two records join the one of
    // hang-2.
    EXPECT_EQ(read_records(log).size(), 3u);
}

TEST_F(StationRun, ARecordThatCannotBeWrittenIsReportedAndWrittenLater) {
    const fs::path folder = temp / "not yet";
    // The folder is missing, so opening the log fails when fail-1 ends.
    auto station = start({"fail-1"}, folder / kStationLogName);
    ASSERT_TRUE(eventually([&] { return !view(*station)["running"].get<bool>(); }));
    EXPECT_NE(view(*station)["record_error"].get<std::string>().find("记录写入失败"), std::string::npos);
    fs::create_directory(folder);
    {
        auto held = station->lock();
        ASSERT_TRUE(held);
        (*held)->advance();
    }
    // The record was kept after the failed write, and one advance() with the folder in place
    // writes it exactly once.
    EXPECT_EQ(read_records(folder / kStationLogName).size(), 1u);
}

}  // namespace
}  // namespace tavro
