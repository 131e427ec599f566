/*
 * Runs small pieces of work through DetachedJobs and checks what counts as running, which thread
 * takes a piece and what a failed start leaves behind. The thread starter is passed in, so refuse
 * and counting can stand in for it. Promises hold a piece back or report that it ran, and
 * wait_idle marks the point after which ended work is judged.
 */
#include "core/common/detached_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace tavro {
namespace {

Result<void> refuse(std::function<void()>) { return fail("no thread: Resource temporarily unavailable"); }

TEST(DetachedJobs, ARefusedThreadFailsThatWorkAloneAndLeavesNothingCounted) {
    DetachedJobs jobs(refuse);
    bool ran = false;
    auto started = jobs.start([&] { ran = true; });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
              "no thread could be started for this command: no thread: Resource temporarily unavailable");
    EXPECT_FALSE(ran);
    // With no time to wait, true means that nothing is counted; a refused piece left on the count
    // would give false.
    EXPECT_TRUE(jobs.wait_idle(std::chrono::milliseconds(0)));
}

TEST(DetachedJobs, WaitsForRunningWorkUntilItEnds) {
    DetachedJobs jobs;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> done = false;
    ASSERT_TRUE(jobs.start([&, released] {
        released.wait();
        done = true;
    }));
    // The piece cannot have ended, since release is not yet set, so this result does not depend on
    // timing.
    EXPECT_FALSE(jobs.wait_idle(std::chrono::milliseconds(0)));
    release.set_value();
    jobs.wait_idle();
    EXPECT_TRUE(done);
}

std::atomic<int> threads_started = 0;
Result<void> counting(std::function<void()> work) {
    ++threads_started;
    return start_detached_thread(std::move(work));
}

TEST(DetachedJobs, AFinishedThreadTakesTheNextPieceAndNoPieceWaitsForAnother) {
    threads_started = 0;
    {
        DetachedJobs jobs(counting);
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(jobs.start([] {}));
            // The piece must have ended before the next start, or a second thread could be needed
            // and the count of one would not hold.
            jobs.wait_idle();
        }
        EXPECT_EQ(threads_started, 1) << "one after the other, the same thread serves every piece";

        // A piece that hangs holds its thread alone: the next one gets another.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        ASSERT_TRUE(jobs.start([released] { released.wait(); }));
        std::promise<void> second;
        ASSERT_TRUE(jobs.start([&] { second.set_value(); }));
        // The time limit turns a piece stuck behind the hanging one into a failure, as release is
        // set only afterwards.
        EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        release.set_value();
        jobs.wait_idle();
        EXPECT_EQ(threads_started, 2);
    }  // the waiting threads end with their owner
}

// Pieces started just as a waiting thread gives up are never lost: either that thread takes them
// or a new one does.
TEST(DetachedJobs, NoPieceIsLostWhileWaitingThreadsComeAndGo) {
    DetachedJobs jobs(start_detached_thread, std::chrono::milliseconds(1));
    std::atomic<int> ran = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(jobs.start([&] { ++ran; }));
        if (i % 3 == 0) jobs.wait_idle();
        // The pauses run from 0 to 2000 microseconds in steps of 250, so starts fall before, near
        // and after the one millisecond limit.
        std::this_thread::sleep_for(std::chrono::microseconds(250 * (i % 9)));
    }
    jobs.wait_idle();
    EXPECT_EQ(ran, 200);
}

// What a detached thread's work lets escape ends at the door, not the program.
TEST(DetachedThread, WhatEscapesTheWorkEndsThere) {
    std::promise<void> thrown;
    auto escaped = thrown.get_future();
    ASSERT_TRUE(start_detached_thread([&thrown] {
        // Set before the throw, so the wait below proves that the work ran.
        thrown.set_value();
        throw std::runtime_error("escapes");
    }));
    EXPECT_EQ(escaped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::promise<void> next;
    ASSERT_TRUE(start_detached_thread([&next] { next.set_value(); }));
    EXPECT_EQ(next.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace tavro
