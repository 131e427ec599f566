#include "core/common/detached_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace tavro {
namespace {

Result<void> refuse(std::function<void()>) { return fail("no thread: Resource temporarily unavailable"); }

TEST(DetachedJobs, ARefusedThreadFailsThatWorkAloneAndLeavesNothingCounted) {
    DetachedJobs jobs(refuse);
    bool ran = false;
    auto started = jobs.start([&] { ran = true; });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "no thread: Resource temporarily unavailable");
    EXPECT_FALSE(ran);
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
    EXPECT_FALSE(jobs.wait_idle(std::chrono::milliseconds(0)));
    release.set_value();
    jobs.wait_idle();
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace tavro
