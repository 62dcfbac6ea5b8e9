// Load and faults at volume, on loopback: many short requests at once, and
// more idle connections than the server serves.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rpc/rpc_reply.h"
#include "rpc/rpc_server.h"
#include "testsupport/loopback_client.h"

namespace kestrune::rpc {
namespace {

using kestrune::testsupport::LoopbackClient;
using kestrune::testsupport::request_reply;

constexpr int kRequests = 20000;
constexpr int kClients = 64;

class RpcLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start(0);
        port = server.bound_port();
        ASSERT_NE(port, 0);
    }

    RpcServer server{nullptr, std::make_shared<chain::Chainstate>("mainnet_data")};
    uint16_t port = 0;
    const std::string request = "{\"jsonrpc\":\"2.0\",\"method\":\"getblockchaininfo\",\"params\":[],\"id\":1}";
};

TEST_F(RpcLoadTest, ManyClientsAtOnceEachGetTheFullReply) {
    const std::string expected =
        header_block(217) + reply_body(RpcMethod::GetBlockchainInfo, {[] { return chain::ChainTip{}; }, {}, {}});
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            while (next.fetch_add(1) < kRequests) {
                if (request_reply(port, request) != expected) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(failures.load(), 0);
}

size_t threads_of_this_process() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST_F(RpcLoadTest, WaitingConnectionsHoldNoThread) {
    const size_t threads_before = threads_of_this_process();
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<LoopbackClient>(port));
        ASSERT_TRUE(idle.back()->send_all("POST / HTTP/1.1\r\nContent-Length: 4000\r\n\r\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(threads_of_this_process(), threads_before);
    EXPECT_EQ(request_reply(port, request).substr(0, 15), "HTTP/1.1 200 OK");
}

// Connections beyond the cap wait to be accepted rather than being accepted
// and reset: each is served once a connection before it ends.
TEST_F(RpcLoadTest, ConnectionsOverTheCapWaitTheirTurnAndAreServed) {
    constexpr size_t kCap = 8;
    RpcServer capped(nullptr, std::make_shared<chain::Chainstate>("mainnet_data"),
                     {.max_connections = kCap, .request_deadline = std::chrono::milliseconds(500)});
    capped.start(0);
    const uint16_t capped_port = capped.bound_port();
    ASSERT_NE(capped_port, 0);
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    for (size_t i = 0; i < kCap * 2; ++i) {
        idle.push_back(std::make_unique<LoopbackClient>(capped_port, 30));
        ASSERT_TRUE(idle.back()->connected());
    }
    LoopbackClient caller(capped_port, 30);
    ASSERT_TRUE(caller.send_all(request));
    for (auto& client : idle) EXPECT_TRUE(client->closed_by_server());
    EXPECT_EQ(caller.read_to_clean_end().value_or("").substr(0, 15), "HTTP/1.1 200 OK");
}

// Each slow sender declares a body and sends one byte of it every two
// seconds. The deadline per connection ends them all, and callers after that
// are served although the senders go on.
TEST_F(RpcLoadTest, SlowSendersAreClosedAtTheDeadlineAndLaterCallersServed) {
    constexpr size_t kSlow = 260;
    // In a plain build the last slow sender ends after about 5.3 s. Under a
    // sanitizer on a busy machine accepting them all takes seconds more: the
    // bound is generous, and the calls begin once every sender has ended and
    // its discard time has passed. Without the deadline they would hold
    // their connections for hours.
    constexpr auto kClosedBy = std::chrono::seconds(15);
    constexpr auto kServedFrom = std::chrono::seconds(7);
    std::vector<std::unique_ptr<LoopbackClient>> slow;
    for (size_t i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<LoopbackClient>(port));
        ASSERT_TRUE(slow.back()->send_all("POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n{"));
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<pollfd> watched;
    for (const auto& client : slow) watched.push_back({client->descriptor(), POLLRDHUP, 0});

    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            // Sent on regardless of the node's end: a send to a closed
            // connection fails, harmlessly.
            for (const auto& client : slow) ::send(client->descriptor(), " ", 1, MSG_NOSIGNAL);
            for (int tick = 0; tick < 20 && !done; ++tick) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // Every slow connection ends (its end of stream is seen) within the bound.
    size_t closed = 0;
    while (closed < kSlow && std::chrono::steady_clock::now() - started < kClosedBy) {
        if (::poll(watched.data(), watched.size(), 100) <= 0) continue;
        for (pollfd& entry : watched) {
            if (entry.fd >= 0 && entry.revents != 0) {
                entry.fd = -1;  // poll skips it from now on
                ++closed;
            }
        }
    }
    const auto all_ended = std::chrono::steady_clock::now();
    EXPECT_EQ(closed, kSlow);
    RecordProperty(
        "last_slow_sender_ended_after_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(all_ended - started).count()));

    std::this_thread::sleep_until(
        std::max(started + kServedFrom, all_ended + RPC_DISCARD_TIME + std::chrono::milliseconds(500)));
    for (int call = 0; call < 20; ++call) {
        EXPECT_EQ(request_reply(port, request).substr(0, 15), "HTTP/1.1 200 OK") << call;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    done = true;
    trickle.join();
}

}  // namespace
}  // namespace kestrune::rpc
