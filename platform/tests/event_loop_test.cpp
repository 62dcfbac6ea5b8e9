#include "platform/event_loop.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <chrono>
#include <functional>
#include <memory>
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
        opened.push_back(newcomer.id());
        return std::make_unique<Line>(*this);
    }
    std::optional<uint64_t> make_room(const Connection& newcomer) override {
        (void)newcomer;
        return choose_victim ? choose_victim(opened) : std::nullopt;
    }

    size_t capacity = 16;
    std::string reply = "reply";
    std::function<std::optional<uint64_t>(const std::vector<uint64_t>&)> choose_victim;
    std::vector<uint64_t> opened;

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
    void start(WhenFull when_full, size_t max_connections, ReplyLimits limits = {}) {
        loop = std::make_unique<EventLoop>(service, when_full, max_connections, limits);
        std::string error;
        OwnedSocket listener(open_listener(0, LARGEST_LISTEN_BACKLOG, error));
        ASSERT_TRUE(listener.valid()) << error;
        port = bound_port(listener.get());
        loop->call([&] { loop->add_listener(std::move(listener)); });
    }

    size_t held() {
        size_t count = 0;
        loop->call([&] { count = loop->connections_held(); });
        return count;
    }

    // Whether the loop comes to hold `count` connections within `limit`.
    bool comes_to_hold(size_t count, milliseconds limit = milliseconds(3000)) {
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

bool nothing_arrives_within(LoopbackClient& client, milliseconds wait) {
#if defined(_WIN32)
    WSAPOLLFD watched{static_cast<SOCKET>(client.descriptor()), POLLIN, 0};
    return ::WSAPoll(&watched, 1, static_cast<int>(wait.count())) == 0;
#else
    pollfd watched{client.descriptor(), POLLIN, 0};
    return ::poll(&watched, 1, static_cast<int>(wait.count())) == 0;
#endif
}

TEST_F(EventLoopTest, AReplyLargerThanTheSendBufferLeavesAsTheClientReads) {
    service.reply = std::string(8 << 20, 'r');
    start(WhenFull::wait, 8);
    LoopbackClient client(port);
    ASSERT_TRUE(client.send_all("request\n"));
    std::this_thread::sleep_for(milliseconds(300));  // the kernel's buffers fill meanwhile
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

}  // namespace
}  // namespace kestrune::platform
