// Load and faults at volume, on loopback: many short requests at once, and
// more idle connections than the server serves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST_F(RpcLoadTest, IdleConnectionsOverTheCapNeitherStopTheServerNorOutlastTheTimeOut) {
    constexpr size_t kIdle = RPC_MAX_CONNECTIONS + 44;
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    for (size_t i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<LoopbackClient>(port, RPC_RECV_TIMEOUT_SECONDS * 3));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Every slot is held by an idle client: the server closes newcomers unserved.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(request_reply(port, request), "");

    // The receive time-out frees the slots: each idle client is closed by the
    // server, and requests are served again.
    const auto started = std::chrono::steady_clock::now();
    for (auto& client : idle) EXPECT_TRUE(client->closed_by_server());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(RPC_RECV_TIMEOUT_SECONDS * 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(request_reply(port, request).substr(0, 15), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace kestrune::rpc
