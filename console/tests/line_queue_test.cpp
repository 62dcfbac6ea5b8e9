#include "console/line_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::console {
namespace {

using namespace std::chrono_literals;

// Collects the pieces a sink receives. Closed, it holds the writer inside the
// sink until opened, as a reader that stopped reading would.
class Collector {
public:
    explicit Collector(bool open = true) : open_(open) {}

    Sink sink() {
        return [this](std::string_view text) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++entered_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
            pieces_.emplace_back(text);
            return true;
        };
    }
    void open() {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait_until_entered(int times) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return entered_ >= times; });
    }
    // What each call of the sink received.
    std::vector<std::string> pieces() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return pieces_;
    }
    // Everything received, line by line.
    std::vector<std::string> lines() {
        std::vector<std::string> split;
        for (const std::string& piece : pieces()) {
            for (size_t begin = 0, end; begin < piece.size(); begin = end + 1) {
                end = piece.find('\n', begin);
                split.push_back(piece.substr(begin, end - begin + 1));
            }
        }
        return split;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_;
    int entered_ = 0;
    std::vector<std::string> pieces_;
};

TEST(LineQueue, WritesWholePiecesInTheOrderEachThreadQueuedThem) {
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    Collector out;
    Collector err;
    {
        LineQueue queue(kThreads * kLines, out.sink(), err.sink());
        std::vector<std::thread> producers;
        for (int t = 0; t < kThreads; ++t) {
            producers.emplace_back([&queue, t] {
                for (int i = 0; i < kLines; ++i) {
                    const Stream stream = i % 3 == 0 ? Stream::err : Stream::out;
                    EXPECT_TRUE(queue.push(stream, std::to_string(t) + " " + std::to_string(i) + " line\n"));
                }
            });
        }
        for (std::thread& producer : producers) producer.join();
    }  // the destructor writes what is still queued

    size_t total = 0;
    for (Collector* collector : {&out, &err}) {
        std::vector<int> seen(kThreads, -1);
        for (const std::string& piece : collector->lines()) {
            int t = 0, i = 0;
            char tail[8] = {};
            ASSERT_EQ(std::sscanf(piece.c_str(), "%d %d %7s", &t, &i, tail), 3) << piece;
            EXPECT_EQ(piece, std::to_string(t) + " " + std::to_string(i) + " line\n");
            EXPECT_GT(i, seen[static_cast<size_t>(t)]) << piece;
            seen[static_cast<size_t>(t)] = i;
            ++total;
        }
    }
    EXPECT_EQ(total, static_cast<size_t>(kThreads * kLines));
    EXPECT_TRUE(err.lines().size() > 0 && out.lines().size() > 0);
}

TEST(LineQueue, AFullQueueDropsWithoutBlockingAndReportsTheLoss) {
    Collector out(false);
    Collector err;
    LineQueue queue(4, out.sink(), err.sink());
    ASSERT_TRUE(queue.push(Stream::out, "held\n"));
    ASSERT_TRUE(out.wait_until_entered(1));  // the writer is stuck inside the sink

    // Four fit behind the held piece; three more find the queue full. The
    // caller must come back at once although the output does not move.
    auto pushes = std::async(std::launch::async, [&queue] {
        std::vector<bool> accepted;
        for (int i = 0; i < 7; ++i) accepted.push_back(queue.push(Stream::out, "line " + std::to_string(i) + "\n"));
        return accepted;
    });
    ASSERT_EQ(pushes.wait_for(10s), std::future_status::ready) << "a full queue blocked its caller";
    EXPECT_EQ(pushes.get(), (std::vector<bool>{true, true, true, true, false, false, false}));
    EXPECT_FALSE(queue.flush(50ms)) << "nothing can be written while the reader stalls";

    out.open();
    ASSERT_TRUE(queue.flush(10s));
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"held\n", "line 0\n", "line 1\n", "line 2\n", "line 3\n"}));
    // The four waiting lines went out in one call.
    EXPECT_EQ(out.pieces().size(), 2u);
    EXPECT_EQ(err.lines(), std::vector<std::string>{"[SYSTEM] Dropped 3 console lines: output was not being read\n"});

    // Told once: later lines go out with no further report.
    ASSERT_TRUE(queue.push(Stream::err, "after\n"));
    ASSERT_TRUE(queue.flush(10s));
    EXPECT_EQ(err.lines().size(), 2u);
    EXPECT_EQ(err.lines().back(), "after\n");
    EXPECT_EQ(dropped_report(1), "[SYSTEM] Dropped 1 console line: output was not being read\n");
}

// A flooding source and one that queues a line now and then share a full
// queue: the flood loses its newest lines, the other loses none, and what
// is kept keeps its order.
TEST(LineQueue, AFullQueueDropsTheLinesOfTheSourceWithTheMostWaiting) {
    constexpr Source kFlood = 7;
    constexpr Source kQuiet = 9;
    Collector out(false);
    Collector err;
    LineQueue queue(8, out.sink(), err.sink());
    ASSERT_TRUE(queue.push(Stream::out, "held\n"));
    ASSERT_TRUE(out.wait_until_entered(1));
    for (int i = 0; i < 60; ++i) {
        queue.push(Stream::out, "flood " + std::to_string(i) + "\n", kFlood);
        if (i % 20 == 10) {
            EXPECT_TRUE(queue.push(Stream::err, "quiet " + std::to_string(i) + "\n", kQuiet));
        }
    }
    out.open();
    ASSERT_TRUE(queue.flush(10s));
    // Eight fit: the flood's five oldest (the first that found the queue
    // full lost to itself) and the three quiet lines.
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{"held\n", "flood 0\n", "flood 1\n", "flood 2\n", "flood 3\n", "flood 4\n"}));
    std::vector<std::string> quiet;
    uint64_t reported = 0;
    for (const std::string& line : err.lines()) {
        unsigned long long count = 0;
        if (std::sscanf(line.c_str(), "[SYSTEM] Dropped %llu", &count) == 1) {
            reported += count;
        } else {
            quiet.push_back(line);
        }
    }
    EXPECT_EQ(quiet, (std::vector<std::string>{"quiet 10\n", "quiet 30\n", "quiet 50\n"}));
    EXPECT_EQ(reported, 60u - 5u);
}

// A reader that takes one batch at a time, slowly, while lines keep coming:
// the loss is told while it goes on, not only at the end, and at most once
// per interval besides the last.
TEST(LineQueue, DropsAreToldWhileTheyGoOnAtMostOncePerInterval) {
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    int passes = 0;  // sink calls the test lets through
    Collector err;
    LineQueue queue(
        4,
        [&](std::string_view) {
            std::unique_lock<std::mutex> lock(gate_mutex);
            gate_changed.wait(lock, [&] { return passes > 0; });
            --passes;
            return true;
        },
        err.sink());
    const auto let_through = [&] {
        const std::lock_guard<std::mutex> lock(gate_mutex);
        ++passes;
        gate_changed.notify_all();
    };
    const auto started = std::chrono::steady_clock::now();
    uint64_t refused = 0;
    for (int i = 0; i < 40; ++i) refused += !queue.push(Stream::out, "line\n");
    ASSERT_GT(refused, 0u);
    let_through();
    ASSERT_TRUE(err.wait_until_entered(1));  // told although the queue is still full
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 10; ++i) refused += !queue.push(Stream::out, "line\n");
        let_through();
    }
    for (int i = 0; i < 60; ++i) let_through();
    ASSERT_TRUE(queue.flush(10s));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    uint64_t reported = 0;
    for (const std::string& line : err.lines()) {
        unsigned long long count = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "[SYSTEM] Dropped %llu", &count), 1) << line;
        reported += count;
    }
    EXPECT_EQ(reported, refused);
    const auto intervals = static_cast<size_t>(elapsed / DROP_REPORT_INTERVAL);
    EXPECT_LE(err.lines().size(), intervals + 1);
}

TEST(LineQueue, AFailingSinkLosesOnlyItsOwnPieces) {
    std::vector<std::string> out_attempts;
    Collector err;
    LineQueue queue(
        16,
        [&](std::string_view text) {
            out_attempts.emplace_back(text);
            return false;  // as a write to a stream whose reader is gone
        },
        err.sink());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue.push(Stream::out, "lost " + std::to_string(i) + "\n"));
        ASSERT_TRUE(queue.push(Stream::err, "kept " + std::to_string(i) + "\n"));
    }
    ASSERT_TRUE(queue.flush(10s));
    std::string attempted;
    for (const std::string& attempt : out_attempts) attempted += attempt;
    EXPECT_EQ(attempted, "lost 0\nlost 1\nlost 2\n");
    EXPECT_EQ(err.lines(), (std::vector<std::string>{"kept 0\n", "kept 1\n", "kept 2\n"}));
}

}  // namespace
}  // namespace kestrune::console
