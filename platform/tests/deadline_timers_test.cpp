#include "platform/deadline_timers.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune::platform {
namespace {

using Clock = DeadlineTimers::Clock;
using std::chrono::milliseconds;

const Clock::time_point kStart = Clock::now();

TEST(DeadlineTimers, DueDeadlinesComeOutEarliestFirstAndOnlyOnce) {
    DeadlineTimers timers;
    EXPECT_FALSE(timers.next().has_value());
    timers.set(3, kStart + milliseconds(30));
    timers.set(1, kStart + milliseconds(10));
    timers.set(2, kStart + milliseconds(10));  // a tie: in the order of the ids
    timers.set(4, kStart + milliseconds(40));
    EXPECT_EQ(timers.next(), kStart + milliseconds(10));

    EXPECT_EQ(timers.take_due(kStart + milliseconds(9)), std::vector<uint64_t>{});
    EXPECT_EQ(timers.take_due(kStart + milliseconds(30)), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(timers.take_due(kStart + milliseconds(30)), std::vector<uint64_t>{});
    EXPECT_EQ(timers.next(), kStart + milliseconds(40));
    EXPECT_EQ(timers.size(), 1u);
}

// A connection that receives gets a later deadline in place of its old one;
// one that closes leaves none behind.
TEST(DeadlineTimers, SettingAgainReplacesAndCancelRemoves) {
    DeadlineTimers timers;
    timers.set(1, kStart + milliseconds(10));
    timers.set(2, kStart + milliseconds(20));
    timers.set(1, kStart + milliseconds(50));  // later
    timers.set(2, kStart + milliseconds(5));   // earlier
    EXPECT_EQ(timers.size(), 2u);
    EXPECT_EQ(timers.next(), kStart + milliseconds(5));
    EXPECT_EQ(timers.take_due(kStart + milliseconds(20)), std::vector<uint64_t>{2});

    timers.cancel(1);
    timers.cancel(7);  // none set: nothing happens
    EXPECT_FALSE(timers.has(1));
    EXPECT_FALSE(timers.next().has_value());
    EXPECT_EQ(timers.take_due(kStart + milliseconds(100)), std::vector<uint64_t>{});
}

}  // namespace
}  // namespace kestrune::platform
