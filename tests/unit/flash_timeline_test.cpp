// The simulated flash: its scripted timeline, driven by an injected clock so
// nothing here sleeps, and the application message it leads to.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/flash/flash_message.hpp"
#include "core/flash/flash_session.hpp"
#include "core/flash/flash_texts.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;

// Zero point for the timelines here. It lies 1000 hours past the clock's epoch, so a session that
// ignored its start time and measured from a default time_point would find every event long
// overdue and fail the timing checks.
const FlashClock::time_point t0 = FlashClock::time_point{} + 1000h;

// Gives the instant ms milliseconds after t0. Since start() passes t0 as the session's beginning,
// at(350) is exactly when an event scripted for 350 ms falls due.
FlashClock::time_point at(int ms) { return t0 + std::chrono::milliseconds(ms); }

FlashSession start(FlashMode mode, bool fault = false, const char* port = "COM3") {
    return FlashSession::start("/firmware/clock.bin", port, mode, fault, t0);
}

// The complete log of a successful full run, 38 lines in order. Other tests index into it: entry
// 25 is the first application line, "(8 %)", from which point an application-only run logs the
// same lines. Inserting or removing a line shifts those offsets and the counts checked below.
const std::vector<std::string> kFullLog = {
    "esptool.py v5.7.0",
    "Serial port COM3",
    "Connecting......",
    "Chip is ESP32-S3 (revision v0.2)",
    "Features: WiFi, BLE, Embedded Flash",
    "Crystal is 40MHz",
    "MAC: 7c:df:a1:3e:2b:11",
    "Uploading stub...",
    "Running stub...",
    "Stub running...",
    "Changing baud rate to 460800",
    "Changed.",
    "Configuring flash size...",
    "Flash will be erased from 0x00000000 to 0x00004fff...",
    "Flash will be erased from 0x00008000 to 0x00008fff...",
    "Flash will be erased from 0x00010000 to 0x000c2fff...",
    "Compressed 20480 bytes to 14321...",
    "Writing at 0x00000000... (100 %)",
    "Wrote 20480 bytes (14321 compressed) at 0x00000000 in 0.12 seconds (1.3 Mbit/s)",
    "Hash of data verified.",
    "Compressed 3072 bytes to 128...",
    "Writing at 0x00008000... (100 %)",
    "Wrote 3072 bytes (128 compressed) at 0x00008000 in 0.02 seconds (1.1 Mbit/s)",
    "Hash of data verified.",
    "Compressed 724992 bytes to 501234...",
    "Writing at 0x00010000... (8 %)",
    "Writing at 0x00010000... (16 %)",
    "Writing at 0x00010000... (24 %)",
    "Writing at 0x00010000... (32 %)",
    "Writing at 0x00010000... (40 %)",
    "Writing at 0x00010000... (48 %)",
    "Writing at 0x00010000... (56 %)",
    "Writing at 0x00010000... (64 %)",
    "Wrote 724992 bytes (501234 compressed) at 0x00010000 in 2.31 seconds (2.5 Mbit/s)",
    "Hash of data verified.",
    "Leaving...",
    "Hard resetting via RTS pin...",
    kFlashCompleteLog,
};

TEST(FlashTimeline, StartShowsPreparationAndTheFirstPollConnects) {
    FlashSession session = start(FlashMode::Full);
    // Compares the whole view as JSON, so a field added to or dropped from to_json() fails here
    // too. No event has been applied yet: start() leaves progress at 0 and the log empty even
    // though the session already counts as running.
    EXPECT_EQ(to_json(session.view()), (Json{{"active", true},
                                             {"running", true},
                                             {"ok", false},
                                             {"failed", false},
                                             {"aborted", false},
                                             {"real", false},
                                             {"name", "clock.bin"},
                                             {"path", "/firmware/clock.bin"},
                                             {"port", "COM3"},
                                             {"mode", "full"},
                                             {"command", ""},
                                             {"progress", 0},
                                             {"stage", kFlashStagePrepare},
                                             {"logs", Json::array()},
                                             {"hint", ""},
                                             {"refusal", ""},
                                             {"backup", ""},
                                             {"boot", ""}}));
    // The first event has offset 0 but still needs a poll. advance() applies what is due, so
    // polling at the start instant itself is enough to bring in the three opening lines.
    session.advance(at(0));
    EXPECT_EQ(session.stage, kFlashStageConnect);
    EXPECT_EQ(session.progress, 2);
    EXPECT_EQ(session.logs,
              (std::vector<std::string>{"esptool.py v5.7.0", "Serial port COM3", "Connecting......"}));
}

TEST(FlashTimeline, EventsFallDueAtTheirExactTimes) {
    // The state expected right after the event due at at_ms has been applied.
    struct Step {
        int at_ms;
        int progress;
        const char* stage;
    };
    // Progress does not only rise: the last application write reaches 100 at 4700 ms, and
    // verification then sets it back to 97 until the run finishes. Code that displays it must cope
    // with that step down.
    const Step full[] = {{0, 2, kFlashStageConnect},
                         {350, 6, kFlashStageIdentifyChip},
                         {700, 10, kFlashStageUploadStub},
                         {1000, 12, kFlashStageSetBaudRate},
                         {1300, 15, kFlashStageErase},
                         {1700, 24, kFlashStageWriteBootloader},
                         {2400, 32, kFlashStageWritePartitionTable},
                         {3000, 36, kFlashStageWriteApp},
                         {3300, 44, kFlashStageWriteApp},
                         {3500, 52, kFlashStageWriteApp},
                         {3700, 60, kFlashStageWriteApp},
                         {3900, 68, kFlashStageWriteApp},
                         {4100, 76, kFlashStageWriteApp},
                         {4300, 84, kFlashStageWriteApp},
                         {4500, 92, kFlashStageWriteApp},
                         {4700, 100, kFlashStageWriteApp},
                         {5000, 97, kFlashStageVerify}};
    // The first five steps match the full run. With no bootloader or partition table to write, the
    // application starts at 1800 ms instead of 3000 ms and the whole run ends 1200 ms sooner.
    const Step app[] = {
        {0, 2, kFlashStageConnect},         {350, 6, kFlashStageIdentifyChip}, {700, 10, kFlashStageUploadStub},
        {1000, 12, kFlashStageSetBaudRate}, {1300, 15, kFlashStageErase},      {1800, 36, kFlashStageWriteApp},
        {2100, 44, kFlashStageWriteApp},    {2300, 52, kFlashStageWriteApp},   {2500, 60, kFlashStageWriteApp},
        {2700, 68, kFlashStageWriteApp},    {2900, 76, kFlashStageWriteApp},   {3100, 84, kFlashStageWriteApp},
        {3300, 92, kFlashStageWriteApp},    {3500, 100, kFlashStageWriteApp},  {3800, 97, kFlashStageVerify}};
    // Polls on both sides of every due time and hands the finished session back for further
    // checks. The steps come in by reference to keep the array type, which lets one lambda loop
    // over tables of different lengths. Use only EXPECT checks in here, because a failing ASSERT
    // does a plain return, which does not compile in a function returning a value.
    auto walk = [](FlashMode mode, const auto& steps, int end_ms) {
        SCOPED_TRACE(flash_mode_name(mode));
        FlashSession session = start(mode);
        std::size_t before = 0;
        for (const Step& step : steps) {
            // One millisecond before an event the log must not have grown: at 349 ms it still has
            // the lines of the 0 ms event. The first step is skipped because its earlier instant
            // would lie before the session's start.
            if (step.at_ms > 0) {
                session.advance(at(step.at_ms - 1));
                EXPECT_EQ(session.logs.size(), before) << "early at " << step.at_ms;
            }
            session.advance(at(step.at_ms));
            EXPECT_EQ(session.progress, step.progress) << step.at_ms;
            EXPECT_EQ(session.stage, step.stage) << step.at_ms;
            // Every event must add at least one line. The check for early events above relies on
            // this, as it watches only the log's size.
            EXPECT_GT(session.logs.size(), before) << step.at_ms;
            before = session.logs.size();
        }
        // The closing event is not in the step tables. It is tested here on its own because it
        // also ends the run: at 5399 ms a full session is still running, at 5400 ms it has
        // succeeded.
        session.advance(at(end_ms - 1));
        EXPECT_TRUE(session.running());
        session.advance(at(end_ms));
        EXPECT_FALSE(session.running());
        EXPECT_EQ(session.status, FlashStatus::Succeeded);
        EXPECT_EQ(session.stage, kFlashStageDone);
        EXPECT_EQ(session.progress, 100);
        return session;
    };
    FlashSession done_full = walk(FlashMode::Full, full, 5400);
    EXPECT_EQ(done_full.logs, kFullLog);
    // The 17 steps of the table plus the closing event make 18. std::get also throws if the
    // session does not hold a simulated run.
    EXPECT_EQ(std::get<SimulatedRun>(done_full.run).events.size(), 18u);

    FlashSession done_app = walk(FlashMode::App, app, 4200);
    // Again the table plus the closing event: 15 + 1 = 16.
    EXPECT_EQ(std::get<SimulatedRun>(done_app.run).events.size(), 16u);
    // Must be an ASSERT, since the iterator ranges below reach past entry 17 and would be invalid
    // on a shorter log. The 30 lines are 13 shared ones, 4 for erasing and compressing, and 13
    // from the first write to the end.
    ASSERT_EQ(done_app.logs.size(), 30u);
    // The application alone erases one region and reports the erase itself.
    EXPECT_EQ(std::vector<std::string>(done_app.logs.begin() + 13, done_app.logs.begin() + 17),
              (std::vector<std::string>{"Flash will be erased from 0x00010000 to 0x000c2fff...",
                                        "Erasing flash (this may take a while)...", "Flash erase completed.",
                                        "Compressed 724992 bytes to 501234..."}));
    EXPECT_EQ(std::vector<std::string>(done_app.logs.begin() + 17, done_app.logs.end()),
              std::vector<std::string>(kFullLog.begin() + 25, kFullLog.end()));
}

TEST(FlashTimeline, ALatePollAppliesEverythingAtOnce) {
    FlashSession session = start(FlashMode::Full);
    // A single poll long after the 5400 ms end must leave the same log as polling step by step, so
    // neither the result nor the order of lines depends on how often the caller polls.
    session.advance(at(10000));
    EXPECT_FALSE(session.running());
    EXPECT_EQ(session.status, FlashStatus::Succeeded);
    EXPECT_EQ(session.stage, kFlashStageDone);
    EXPECT_EQ(session.progress, 100);
    EXPECT_EQ(session.logs, kFullLog);
    // Once finished, a further poll adds nothing; 38 is the size of kFullLog.
    session.advance(at(20000));
    EXPECT_EQ(session.logs.size(), 38u);
}

TEST(FlashTimeline, InjectedFaultFailsTheVerification) {
    FlashSession session = start(FlashMode::App, true);
    // The view reports the failure from the start, while the session is still running and no event
    // has been applied. The status turns to Failed only at the closing event, so the two must not
    // be used interchangeably.
    EXPECT_TRUE(session.view().failed);
    session.advance(at(4199));
    EXPECT_TRUE(session.running());
    EXPECT_EQ(session.stage, kFlashStageVerify);
    session.advance(at(4200));
    EXPECT_FALSE(session.running());
    EXPECT_NE(session.status, FlashStatus::Succeeded);
    EXPECT_EQ(session.status, FlashStatus::Failed);
    // Progress stays at the 97 set by the verify step, where a successful run would go on to 100.
    EXPECT_EQ(session.progress, 97);
    EXPECT_EQ(session.stage, kFlashStageVerifyFailed);
    // A successful application run logs 30 lines. Here its last three, from "Leaving..." on, give
    // way to two failure lines: 30 - 3 + 2 = 29.
    ASSERT_EQ(session.logs.size(), 29u);
    EXPECT_EQ(session.logs[27], "A fatal error occurred: MD5 of file does not match data in flash!");
    EXPECT_EQ(session.logs[28], "Flash verification FAILED. Device may not boot.");
    for (const std::string& line : session.logs) EXPECT_NE(line, "Leaving...");
}

TEST(FlashTimeline, AnEmptyPortIsKeptAsGiven) {
    // An empty port is not replaced by a default, so both the log line and the message end in a
    // space with nothing after it.
    FlashSession session = start(FlashMode::App, false, "");
    session.advance(at(0));
    EXPECT_EQ(session.logs[1], "Serial port ");
    EXPECT_EQ(flash_started_message(session), "模拟刷机中 · clock.bin → ");
}

TEST(FlashTimeline, AbortEndsOnlyARunningSession) {
    FlashSession session = start(FlashMode::Full);
    session.advance(at(1000));
    // Taken before the abort to show that aborting adds exactly one line and keeps the earlier
    // ones.
    const std::size_t lines = session.logs.size();
    session.abort();
    EXPECT_FALSE(session.running());
    EXPECT_EQ(session.status, FlashStatus::Aborted);
    // An aborted session stays active, so its log and stage remain visible; only a session that
    // was never started is inactive.
    EXPECT_TRUE(session.view().active);
    EXPECT_EQ(session.stage, kFlashAborted);
    // Aborting leaves progress where the last event put it, here the 12 of the 1000 ms step.
    EXPECT_EQ(session.progress, 12);
    ASSERT_EQ(session.logs.size(), lines + 1);
    EXPECT_EQ(session.logs.back(), kAbortedByUserLog);

    // Neither a second abort nor a poll past the scripted end may change anything. Events still
    // pending at the abort are dropped, not caught up on later.
    const FlashView aborted = session.view();
    session.abort();
    session.advance(at(10000));
    EXPECT_EQ(session.view(), aborted);

    FlashSession finished = start(FlashMode::App);
    // Past the 4200 ms end, so the session has succeeded and an abort must not turn that result
    // into Aborted or add a line.
    finished.advance(at(5000));
    const FlashView done = finished.view();
    finished.abort();
    EXPECT_EQ(finished.view(), done);

    FlashSession idle;
    const FlashView nothing = idle.view();
    idle.abort();
    EXPECT_EQ(idle.view(), nothing);
    EXPECT_EQ(nothing.stage, "");
    EXPECT_FALSE(nothing.active);
}

TEST(FlashMessage, SuccessIsWrittenOnceAndComesBackAfterOtherMessages) {
    FlashSession session = start(FlashMode::App);
    std::string message = flash_started_message(session);
    EXPECT_EQ(message, "模拟刷机中 · clock.bin → COM3");
    // Between the verify step at 3800 ms and the end at 4200 ms the outcome is still open, so
    // syncing leaves the start message alone.
    session.advance(at(4000));
    sync_flash_message(session, message);
    EXPECT_EQ(message, "模拟刷机中 · clock.bin → COM3");
    session.advance(at(4200));
    sync_flash_message(session, message);
    EXPECT_EQ(message, "模拟刷机成功 · clock.bin 已写入 COM3");

    // Another message takes the place of the outcome. The next sync restores it, because the text
    // is worked out from the session each time and not from a note that it was already shown.
    message = flash_applied_message(session);
    EXPECT_EQ(message, "已把 clock.bin 应用到模拟器");
    sync_flash_message(session, message);
    EXPECT_EQ(message, "模拟刷机成功 · clock.bin 已写入 COM3");
}

TEST(FlashMessage, OutcomeWordsInTheFileNameChangeNothing) {
    // The outcome follows from the session, never from words the message
    // happens to hold already: here the start message names the file.
    for (const char* file : {"刷机成功.bin", "刷机失败.bin", "下载完成 刷机成功 刷机失败.bin"}) {
        SCOPED_TRACE(file);
        const std::string path = std::string("/firmware/") + file;
        FlashSession good = FlashSession::start(path, "COM3", FlashMode::App, false, t0);
        std::string message = flash_started_message(good);
        good.advance(at(4200));
        sync_flash_message(good, message);
        EXPECT_EQ(message, fmt::format("模拟刷机成功 · {} 已写入 COM3", file));

        FlashSession bad = FlashSession::start(path, "COM3", FlashMode::App, true, t0);
        message = flash_started_message(bad);
        // This session is never advanced. The injected fault alone, already visible in its view,
        // is enough for the failure message.
        sync_flash_message(bad, message);
        EXPECT_EQ(message, fmt::format("刷机失败 · {} 校验未通过", file));
        message = flash_applied_message(bad);
        sync_flash_message(bad, message);
        EXPECT_EQ(message, fmt::format("刷机失败 · {} 校验未通过", file));
    }
}

TEST(FlashMessage, AFaultReplacesEvenTheStartAndAbortMessages) {
    FlashSession session = start(FlashMode::Full, true);
    std::string message = flash_started_message(session);
    session.advance(at(0));
    sync_flash_message(session, message);
    EXPECT_EQ(message, "刷机失败 · clock.bin 校验未通过");

    // The abort message is produced as usual, but the next sync overwrites it: with an injected
    // fault, failure outranks even an abort.
    session.abort();
    message = flash_aborted_message(session);
    EXPECT_EQ(message, kSimulatedFlashAborted);
    sync_flash_message(session, message);
    EXPECT_EQ(message, "刷机失败 · clock.bin 校验未通过");
}

TEST(FlashMessage, RealOutcomesNameThePort) {
    FlashSession session = start(FlashMode::App);
    // The pointer is null, so the wording has to follow from which kind of run the session holds,
    // without reaching into a job.
    session.run = std::shared_ptr<FlashJob>();  // a real run, as the message sees it
    session.status = FlashStatus::Succeeded;
    std::string message = "按键 OK / BOOT · GPIO0 = 低电平";
    sync_flash_message(session, message);
    EXPECT_EQ(message, "真实刷机成功 · clock.bin 已写入 COM3");

    // The message already holds the success text; changing the status is enough for the next sync
    // to replace it.
    session.status = FlashStatus::Failed;
    sync_flash_message(session, message);
    EXPECT_EQ(message, "真实刷机失败 · clock.bin 写入 COM3 未通过校验");
    // The abort text depends on the kind of run, not on the status, which is Failed here.
    EXPECT_EQ(flash_aborted_message(session), kRealFlashAborted);

    FlashSession idle;
    message = "untouched";
    sync_flash_message(idle, message);
    EXPECT_EQ(message, "untouched");
}

TEST(FlashApply, OnlyASuccessfulSessionCanBeApplied) {
    FlashSession idle;
    FlashSession running = start(FlashMode::App);
    FlashSession failed = start(FlashMode::App, true);
    // 9000 ms is past the end of the run, so the fault has taken effect and the status is Failed,
    // unlike the session above that is still running.
    failed.advance(at(9000));
    FlashSession aborted = start(FlashMode::App);
    aborted.abort();
    for (const FlashSession* session : {&idle, &running, &failed, &aborted}) {
        auto path = flash_apply_path(*session);
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error(), kApplyNeedsSuccess);
    }
    FlashSession done = start(FlashMode::App);
    done.advance(at(9000));
    EXPECT_EQ(flash_apply_path(done).value(), "/firmware/clock.bin");
    // Asked twice on purpose: applying does not use up the success, so the same firmware can be
    // applied again.
    EXPECT_EQ(flash_apply_path(done).value(), "/firmware/clock.bin");
}

}  // namespace
}  // namespace tavro
