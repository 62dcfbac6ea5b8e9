/*
 * Interrupts a 400 ms sleep_interval with a signal about 100 ms in, then checks that the total
 * time is the requested interval, neither shortened nor restarted.
 */
#include "core/sleep_forever.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrune {
namespace {

void ignore_signal(int) {}

TEST(SleepInterval, ResumesForTheRemainderAfterASignal) {
    struct sigaction action {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: the sleep is interrupted
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    // The previous handler is saved and put back after the join.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    using Clock = std::chrono::steady_clock;
    std::atomic<bool> started{false};
    Clock::duration slept{};
    std::thread sleeper([&] {
        started = true;
        const auto begin = Clock::now();
        sleep_interval({0, 400'000'000});
        slept = Clock::now() - begin;
    });
    while (!started) std::this_thread::yield();
    // Gives the sleeper time to enter the sleep, so the signal lands in the middle of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Sent to the sleeping thread itself rather than to the process.
    pthread_kill(sleeper.native_handle(), SIGUSR1);
    sleeper.join();
    sigaction(SIGUSR1, &previous, nullptr);

    // Not cut short, and not restarted as a fresh 400 ms after the signal.
    EXPECT_GE(slept, std::chrono::milliseconds(400));
    // Restarting fresh at the signal would total about 100 + 400 = 500 ms, so 480 ms separates
    // that from a resumed sleep.
    EXPECT_LT(slept, std::chrono::milliseconds(480));
}

}  // namespace
}  // namespace kestrune
