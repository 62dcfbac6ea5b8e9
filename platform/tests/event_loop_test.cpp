#include "platform/event_loop.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/listener.h"
#include "testsupport/loopback_client.h"

namespace kestrune::platform {
namespace {

using kestrune::testsupport::LoopbackClient;
using std::chrono::milliseconds;

// Takes up to `capacity` bytes per receive until a line end arrives (or the
// client ends its stream), then replies with `reply`.
class LineService final : public Service {
public:
    std::unique_ptr<ConnectionHandler> open(Connection& newcomer) override {
        const std::lock_guard<std::mutex> lock(opened_mutex);  // loop threads open side by side
        opened.push_back(newcomer.id());
        opened_on.push_back(std::this_thread::get_id());
        return std::make_unique<Line>(*this);
    }
    std::optional<uint64_t> make_room(const Connection& newcomer) override {
        (void)newcomer;
        const std::lock_guard<std::mutex> lock(opened_mutex);
        return choose_victim ? choose_victim(opened) : std::nullopt;
    }

    size_t capacity = 16;
    std::string reply = "reply";
    std::function<std::optional<uint64_t>(const std::vector<uint64_t>&)> choose_victim;
    std::mutex opened_mutex;
    std::vector<uint64_t> opened;
    std::vector<std::thread::id> opened_on;  // the loop thread of each in `opened`

private:
    class Line final : public ConnectionHandler {
    public:
        explicit Line(LineService& owner) : service(owner) {}
        size_t receive_capacity() const override { return service.capacity; }
        void received(Connection& connection, std::span<const char> bytes) override {
            if (std::string_view(bytes.data(), bytes.size()).find('\n') != std::string_view::npos)
                connection.reply_and_close(service.reply, Linger::if_bytes_wait);
        }
        void ended(Connection& connection) override {
            connection.reply_and_close(service.reply, Linger::if_bytes_wait);
        }
        void deadline_passed(Connection& connection) override { connection.close(); }

    private:
        LineService& service;
    };
};

class EventLoopTest : public ::testing::Test {
protected:
    void start(WhenFull when_full, size_t max_connections, ReplyLimits limits = {}, size_t threads = 1) {
        loop = std::make_unique<EventLoop>(service, when_full, max_connections, limits, threads);
        std::string error;
        ASSERT_TRUE(loop->listen(0, LARGEST_LISTEN_BACKLOG, error)) << error;
        port = loop->listening_port();
    }

    // `count` clients connected, and held by the loop.
    std::vector<std::unique_ptr<LoopbackClient>> held_clients(size_t count) {
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        for (size_t i = 0; i < count; ++i) clients.push_back(std::make_unique<LoopbackClient>(port));
        EXPECT_TRUE(comes_to_hold(count));
        return clients;
    }

    size_t held() { return loop->connections_held(); }

    // Whether the loop comes to hold `count` connections within `limit`.
    bool comes_to_hold(size_t count, milliseconds limit = milliseconds(30000)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (held() != count) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return true;
    }

    LineService service;  // outlives the loop
    std::unique_ptr<EventLoop> loop;
    uint16_t port = 0;
};

// What a poll of `client` for bytes (or the end) gives within `wait`: 1 when
// they came, 0 when the wait passed.
int poll_readable(LoopbackClient& client, milliseconds wait) {
#if defined(_WIN32)
    WSAPOLLFD watched{static_cast<SOCKET>(client.descriptor()), POLLIN, 0};
    return ::WSAPoll(&watched, 1, static_cast<int>(wait.count()));
#else
    pollfd watched{client.descriptor(), POLLIN, 0};
    return ::poll(&watched, 1, static_cast<int>(wait.count()));
#endif
}

bool nothing_arrives_within(LoopbackClient& client, milliseconds wait) { return poll_readable(client, wait) == 0; }

TEST_F(EventLoopTest, AReplyLargerThanTheSendBufferLeavesAsTheClientReads) {
    service.reply = std::string(8 << 20, 'r');
    start(WhenFull::wait, 8);
    LoopbackClient client(port);
    ASSERT_TRUE(client.send_all("request\n"));
    // Once the first part has arrived, the rest, which the kernel's buffers
    // cannot take, waits for the loop's next chance to send.
    ASSERT_EQ(poll_readable(client, milliseconds(10000)), 1);
    EXPECT_EQ(client.read_to_clean_end(), service.reply);
}

TEST_F(EventLoopTest, AReplyTheClientNeverReadsIsGivenUpAfterTheSendTime) {
    service.reply = std::string(32 << 20, 'r');
    start(WhenFull::wait, 8, {.send_time = milliseconds(200)});
    LoopbackClient client(port);
    ASSERT_TRUE(client.send_all("request\n"));
    ASSERT_TRUE(comes_to_hold(1));
    EXPECT_TRUE(comes_to_hold(0));
}

// Closing with bytes unread makes the kernel reset the connection, which can
// destroy the reply; closing at once when nothing waits spares holding it.
TEST_F(EventLoopTest, ClosesAtOnceAfterAWholeRequestAndLingersWhenBytesWereLeftBehind) {
    start(WhenFull::wait, 8, {.discard_time = milliseconds(10000)});
    {
        LoopbackClient whole(port);
        ASSERT_TRUE(whole.send_all("short\n"));
        EXPECT_EQ(whole.read_to_clean_end(), "reply");
        EXPECT_TRUE(comes_to_hold(0));  // although the client stays connected
    }
    LoopbackClient longer(port);
    ASSERT_TRUE(longer.send_all("a line that is longer than one receive takes\n" + std::string(1000, 'x')));
    EXPECT_EQ(longer.read_to_clean_end(), "reply");
    EXPECT_EQ(held(), 1u);  // taking in the rest
    longer.close();
    EXPECT_TRUE(comes_to_hold(0));
}

TEST_F(EventLoopTest, AtItsCapTheLoopAcceptsNoMoreUntilAConnectionEnds) {
    start(WhenFull::wait, 1);
    auto holder = std::make_unique<LoopbackClient>(port);
    ASSERT_TRUE(comes_to_hold(1));
    LoopbackClient waiting(port);  // completed by the kernel, left in the backlog
    ASSERT_TRUE(waiting.connected());
    ASSERT_TRUE(waiting.send_all("waiting\n"));
    EXPECT_TRUE(nothing_arrives_within(waiting, milliseconds(300)));

    holder->send_all("done\n");
    EXPECT_EQ(holder->read_to_clean_end(), "reply");
    EXPECT_EQ(waiting.read_to_clean_end(), "reply");
}

TEST_F(EventLoopTest, AFullLoopClosesTheConnectionTheServiceNamesOrElseTheNewcomer) {
    service.choose_victim = [](const std::vector<uint64_t>& opened) { return opened.front(); };
    start(WhenFull::make_room, 1);
    LoopbackClient first(port);
    ASSERT_TRUE(comes_to_hold(1));
    LoopbackClient second(port);
    EXPECT_TRUE(first.closed_by_server());
    ASSERT_TRUE(second.send_all("second\n"));
    EXPECT_EQ(second.read_to_clean_end(), "reply");

    loop->call([&] { service.choose_victim = [](const std::vector<uint64_t>&) { return std::nullopt; }; });
    LoopbackClient held_one(port);
    ASSERT_TRUE(comes_to_hold(1));
    LoopbackClient refused(port);
    EXPECT_TRUE(refused.closed_by_server());
    ASSERT_TRUE(held_one.send_all("held\n"));
    EXPECT_EQ(held_one.read_to_clean_end(), "reply");
}

// Whichever thread a newcomer reaches, it is served while the service has
// room: the threads count against one cap rather than each against a part.
TEST_F(EventLoopTest, ThreadsShareOneCapAndServeWhileAnyRoomIsLeft) {
    constexpr size_t kThreads = 4;
    constexpr size_t kCap = 8;
    constexpr size_t kHolders = kCap - kThreads + 1;  // parts of 2 would leave one thread full
    start(WhenFull::wait, kCap, {}, kThreads);
    std::vector<std::unique_ptr<LoopbackClient>> holders = held_clients(kHolders);
    for (int probe = 0; probe < 32; ++probe)
        EXPECT_EQ(kestrune::testsupport::request_reply(port, "probe\n"), "reply") << probe;

    // The cap holds across the threads all the same.
    while (holders.size() < kCap) holders.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(comes_to_hold(kCap));
    LoopbackClient waiting(port);
    ASSERT_TRUE(waiting.send_all("waiting\n"));
    EXPECT_TRUE(nothing_arrives_within(waiting, milliseconds(300)));
    holders.front()->send_all("done\n");
    EXPECT_EQ(waiting.read_to_clean_end(), "reply");
}

// A thread that is kept busy while reports pile up for it leaves newcomers
// to the other threads, whichever of them takes the newcomers in.
TEST_F(EventLoopTest, NewcomersThatArriveWhileTheFirstThreadIsBusyAreServedByTheOthers) {
#if defined(_WIN32)
    GTEST_SKIP() << "one thread serves a service on Windows: there are no others";
#endif
    constexpr size_t kHolders = 240;
    constexpr size_t kNewcomers = 64;
    start(WhenFull::wait, 1000, {}, 4);
    const std::vector<std::unique_ptr<LoopbackClient>> holders = held_clients(kHolders);

    std::promise<void> release;
    std::promise<std::thread::id> busy;
    std::thread keeps_busy([&] {
        loop->call([&] {
            busy.set_value(std::this_thread::get_id());
            release.get_future().wait();
        });
    });
    const std::thread::id first = busy.get_future().get();
    std::vector<std::unique_ptr<LoopbackClient>> newcomers;
    for (size_t i = 0; i < kNewcomers; ++i) {
        newcomers.push_back(std::make_unique<LoopbackClient>(port));
        ASSERT_TRUE(newcomers.back()->send_all("newcomer\n"));
    }
    for (const auto& holder : holders) ASSERT_TRUE(holder->send_all("x"));  // more reports for the busy thread
    release.set_value();
    keeps_busy.join();

    for (const auto& newcomer : newcomers) EXPECT_EQ(newcomer->read_to_clean_end(), "reply");
    const std::lock_guard<std::mutex> lock(service.opened_mutex);
    ASSERT_EQ(service.opened_on.size(), kHolders + kNewcomers);
    EXPECT_TRUE(std::any_of(service.opened_on.begin() + kHolders, service.opened_on.end(),
                            [&](std::thread::id on) { return on != first; }));
}

// A port another socket holds is tried again until it is free; the loop then
// says so once and serves.
TEST_F(EventLoopTest, APortThatCannotBeBoundIsTakenUpOnceItIsFree) {
    std::string error;
    auto holder = std::make_unique<OwnedSocket>(open_listener(0, LARGEST_LISTEN_BACKLOG, error));
    ASSERT_TRUE(holder->valid()) << error;
    const uint16_t taken = bound_port(holder->get());
    loop = std::make_unique<EventLoop>(service, WhenFull::wait, 8, ReplyLimits{}, 2);
    std::promise<void> listening;
    std::atomic<int> said{0};
    EXPECT_FALSE(loop->listen(taken, LARGEST_LISTEN_BACKLOG, error, [&] {
        if (said.fetch_add(1) == 0) listening.set_value();
    }));
    EXPECT_EQ(error, "Address already in use");
    EXPECT_EQ(loop->listening_port(), 0);
    EXPECT_FALSE(loop->listen(0, LARGEST_LISTEN_BACKLOG, error));  // one listener at a time
    EXPECT_EQ(error, "already listening");

    holder.reset();
    ASSERT_EQ(listening.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(loop->listening_port(), taken);
    EXPECT_EQ(kestrune::testsupport::request_reply(taken, "after all\n"), "reply");
    EXPECT_EQ(said.load(), 1);

    loop->stop_listening();
    EXPECT_EQ(loop->listening_port(), 0);
    EXPECT_FALSE(LoopbackClient(taken).connected());
}

TEST_F(EventLoopTest, StoppingEndsTheRetryingAndALaterListenStartsAfresh) {
    std::string error;
    OwnedSocket holder(open_listener(0, LARGEST_LISTEN_BACKLOG, error));
    ASSERT_TRUE(holder.valid()) << error;
    loop = std::make_unique<EventLoop>(service, WhenFull::wait, 8);
    EXPECT_FALSE(loop->listen(bound_port(holder.get()), LARGEST_LISTEN_BACKLOG, error));
    loop->stop_listening();
    ASSERT_TRUE(loop->listen(0, LARGEST_LISTEN_BACKLOG, error)) << error;
    EXPECT_EQ(kestrune::testsupport::request_reply(loop->listening_port(), "afresh\n"), "reply");
}

}  // namespace
}  // namespace kestrune::platform
