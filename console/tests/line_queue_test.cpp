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
    std::vector<std::string> pieces() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return pieces_;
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
        for (const std::string& piece : collector->pieces()) {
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
    EXPECT_TRUE(err.pieces().size() > 0 && out.pieces().size() > 0);
}

TEST(LineQueue, AFullQueueDropsWithoutBlockingAndReportsTheLossOnceCaughtUp) {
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
    EXPECT_EQ(out.pieces(), (std::vector<std::string>{"held\n", "line 0\n", "line 1\n", "line 2\n", "line 3\n"}));
    EXPECT_EQ(err.pieces(), std::vector<std::string>{"[SYSTEM] Dropped 3 console lines: output was not being read\n"});

    // Told once: later lines go out with no further report.
    ASSERT_TRUE(queue.push(Stream::err, "after\n"));
    ASSERT_TRUE(queue.flush(10s));
    EXPECT_EQ(err.pieces().size(), 2u);
    EXPECT_EQ(err.pieces().back(), "after\n");
    EXPECT_EQ(dropped_report(1), "[SYSTEM] Dropped 1 console line: output was not being read\n");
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
    EXPECT_EQ(out_attempts, (std::vector<std::string>{"lost 0\n", "lost 1\n", "lost 2\n"}));
    EXPECT_EQ(err.pieces(), (std::vector<std::string>{"kept 0\n", "kept 1\n", "kept 2\n"}));
}

}  // namespace
}  // namespace kestrune::console
