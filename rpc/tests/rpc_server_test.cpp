/*
 * Drives an RpcServer over loopback sockets and pins its replies byte for byte. Each case sends
 * raw request text and compares the whole HTTP reply, header block included. The fixture starts a
 * server on a port the system picks, with a wallet whose balance a test sets and a fresh chain
 * state, so replies carry height 0 and the zero tip. Later tests pin how a request is read (the
 * declared Content-Length, the single receive, the deadline), how silent and overlong clients are
 * handled, port conflicts, the connection cap and shutdown on destruction.
 */
#include "rpc/rpc_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/listener.h"
#include "rpc/rpc_reply.h"
#include "testsupport/captured_stream.h"
#include "testsupport/loopback_client.h"
#include "testsupport/loopback_socket.h"
#include "testsupport/server_read.h"

namespace kestrune::rpc {
namespace {

using kestrune::testsupport::CapturedStream;
using kestrune::testsupport::LoopbackClient;
using kestrune::testsupport::request_reply;

// The best-block hash text of a fresh chain state as the replies carry it: 128 '0' characters.
const std::string kZeroHash(128, '0');

// Expected reply for a body: the header block for the body's length, then the body itself.
std::string response(const std::string& body) { return header_block(body.size()) + body; }

// A server on a free port over a fresh chain state (height 0, zero tip) and
// a wallet whose balance the test sets.
class RpcServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port, so tests can run side by side; bound_port
        // reports the choice, and 0 there means the listener failed.
        server.start(0);
        port = server.bound_port();
        ASSERT_NE(port, 0);
    }

    // wallet and chainstate are declared before server, so they are built first and can be handed
    // to its constructor.
    std::shared_ptr<wallet::PrivateWallet> wallet = std::make_shared<wallet::PrivateWallet>();
    std::shared_ptr<chain::Chainstate> chainstate = std::make_shared<chain::Chainstate>("mainnet_data");
    RpcServer server{std::make_shared<PrivateRpc>(wallet, nullptr, 1), chainstate};
    uint16_t port = 0;
};

struct WireCase {
    const char* name;
    std::string request;
    std::string reply;
};

// The first case spells the header block out in full, so a change in header_block's text shows
// there as well as in every case built with response().
TEST_F(RpcServerTest, AnswersEachRequestWithHeaderBlockAndBody) {
    wallet->balance = 1234;
    const std::string not_found =
        "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":1}";
    // The reply id is 1 whatever id the request carries (7 in the first case). The first body is
    // 55 characters before the hash, 128 of hash and 34 after it, which gives the Content-Length
    // of 217.
    const std::vector<WireCase> cases = {
        {"getblockchaininfo",
         "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n\r\n"
         "{\"jsonrpc\":\"2.0\",\"method\":\"getblockchaininfo\",\"params\":[],\"id\":7}",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 217\r\nConnection: close\r\n\r\n"
         "{\"jsonrpc\":\"2.0\",\"result\":{\"blocks\":0,\"bestblockhash\":\"" +
             kZeroHash + "\",\"difficulty\":\"1fffffff\"},\"id\":1}"},
        {"balance from the shared wallet", "{\"method\":\"getbalance\"}",
         response("{\"jsonrpc\":\"2.0\",\"result\":1234,\"id\":1}")},
        {"getexplorerdata", "{\"method\":\"getexplorerdata\"}",
         response("{\"jsonrpc\":\"2.0\",\"result\":{\"blocks\":0,\"tip\":\"" + kZeroHash +
                  "\",\"hashrate\":\"10.5 MH/s\",\"supply\":\"50,000,000\"},\"id\":1}")},
        {"request line only", "GET /getmininginfo HTTP/1.1\r\n\r\n",
         response("{\"jsonrpc\":\"2.0\",\"result\":{\"active_miners\":1},\"id\":1}")},
        {"zero byte before the name", std::string("{\"x\":\"\0\",\"method\":\"getbalance\"}", 30),
         response("{\"jsonrpc\":\"2.0\",\"result\":1234,\"id\":1}")},
        {"unknown method", "{\"method\":\"getblockcount\"}", response(not_found)},
        // The single receive looks at 4096 bytes at most.
        {"name beyond the first 4096 bytes", std::string(RPC_RECV_BUFFER_SIZE, ' ') + "getbalance",
         response(not_found)},
    };
    // SCOPED_TRACE puts the case name on any failure inside the loop, so a failing case can be
    // told from the rest.
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(request_reply(port, c.request), c.reply);
    }
}

TEST_F(RpcServerTest, BlockTemplateShowsTheClockAndTheNextHeight) {
    // The reported curtime must fall between two clock reads taken around the request, so a fixed
    // or stale value fails.
    const int64_t before = std::time(nullptr);
    const std::string reply = request_reply(port, "getblocktemplate");
    const int64_t after = std::time(nullptr);
    const std::string prefix = "{\"jsonrpc\":\"2.0\",\"result\":{\"bits\":\"1fffffff\",\"curtime\":";
    // Height 1 is the fresh chain's height 0 plus one; the previous block hash is the zero tip.
    const std::string suffix = ",\"height\":1,\"previousblockhash\":\"" + kZeroHash + "\"},\"id\":1}";
    const size_t body_at = reply.find("\r\n\r\n") + 4;
    const std::string body = reply.substr(body_at);
    ASSERT_EQ(body.substr(0, prefix.size()), prefix);
    // Ensures at least one digit lies between prefix and suffix, so the length given to the substr
    // for the clock below stays positive.
    ASSERT_GT(body.size(), prefix.size() + suffix.size());
    EXPECT_EQ(body.substr(body.size() - suffix.size()), suffix);
    const int64_t clock = std::stoll(body.substr(prefix.size(), body.size() - prefix.size() - suffix.size()));
    EXPECT_GE(clock, before);
    EXPECT_LE(clock, after);
    // The curtime digits vary in length, so the header is checked against header_block of the body
    // actually received.
    EXPECT_EQ(reply.substr(0, body_at), header_block(body.size()));
}

// Clients that write the header block and the body apart (Python's
// http.client does) are answered from the whole request.
TEST_F(RpcServerTest, WaitsForTheBodyThatTheHeaderDeclares) {
    const std::string body = "{\"method\":\"getmininginfo\"}";
    LoopbackClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_all("POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
#ifdef _WIN32
    GTEST_SKIP() << kestrune::testsupport::kServerReadsUnseen;
#else
    // Only after the server has done its first receive of the header block alone is the body sent,
    // so an answer from that first receive would fail the comparison.
    ASSERT_TRUE(kestrune::testsupport::wait_until_server_read(client));
    ASSERT_TRUE(client.send_all(body));
    EXPECT_EQ(client.read_to_end(), response("{\"jsonrpc\":\"2.0\",\"result\":{\"active_miners\":1},\"id\":1}"));
#endif
}

// Without a declared body the first receive decides.
TEST_F(RpcServerTest, AnswersAtOnceWhenNoBodyIsDeclared) {
    LoopbackClient client(port);
    ASSERT_TRUE(client.connected());
    // The request has no method name, so the reply is the method-not-found error.
    ASSERT_TRUE(client.send_all("POST / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(client.read_to_end(),
              response("{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":1}"));
}

TEST_F(RpcServerTest, AClientThatSendsNothingGetsNothing) {
    LoopbackClient client(port);
    ASSERT_TRUE(client.connected());
    // end_sending closes only the client's sending side, so the client can still see that the
    // server closes without writing anything.
    kestrune::testsupport::end_sending(client.descriptor());
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_NE(request_reply(port, "getmininginfo"), "");  // and the server serves on
}

// However slowly a declared body trickles in, the reply comes at the
// deadline, from what has arrived, and the connection ends.
TEST(RpcServerDeadline, ASlowSenderIsAnsweredAtTheDeadlineFromWhatHasArrived) {
    RpcServer server(
        nullptr, std::make_shared<chain::Chainstate>("mainnet_data"),
        {.request_deadline = std::chrono::milliseconds(300), .discard_time = std::chrono::milliseconds(200)});
    server.start(0);
    LoopbackClient client(server.bound_port());
    // Of the 1000 declared body bytes only the opening text is sent; the method name is already in
    // it.
    ASSERT_TRUE(client.send_all("POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n{\"method\":\"getmininginfo\""));
    std::atomic<bool> answered{false};
    std::thread trickle([&] {
        // One space every 100 ms for up to 40 rounds; answered stops the loop early once the reply
        // is in, so join does not wait out the full 4 s.
        for (int i = 0; i < 40 && !answered; ++i) {
            client.send_all(" ");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto started = std::chrono::steady_clock::now();
    // read_to_end returns when the server closes, so the time taken bounds when the deadline reply
    // arrived.
    const std::string reply = client.read_to_end();
    answered = true;
    const auto waited = std::chrono::steady_clock::now() - started;
    trickle.join();
    EXPECT_EQ(reply, response("{\"jsonrpc\":\"2.0\",\"result\":{\"active_miners\":1},\"id\":1}"));
    EXPECT_LT(waited, std::chrono::seconds(3));  // the trickle alone lasts 4 s
}

// Bytes beyond what the server reads are taken in after the reply, so the
// client reads the whole reply and a clean end, never a reset.
TEST_F(RpcServerTest, ARequestLongerThanWhatIsReadEndsCleanly) {
    wallet->balance = 9;
    // The body is over 64 KiB, far beyond what the server reads, with the method name at its
    // start.
    const std::string body = "{\"method\":\"getbalance\"" + std::string(64 * 1024, ' ') + "}";
    const std::string request = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Twenty connections to one server, each of which must end the same way, not just the first.
    for (int i = 0; i < 20; ++i) {
        LoopbackClient client(port);
        ASSERT_TRUE(client.send_all(request));
        EXPECT_EQ(client.read_to_clean_end(), response("{\"jsonrpc\":\"2.0\",\"result\":9,\"id\":1}")) << i;
    }
}

TEST_F(RpcServerTest, ASecondStartIsIgnored) {
    server.start(0);
    // The port is unchanged and the server still answers, so the second start neither rebinds nor
    // stops the first listener.
    EXPECT_EQ(server.bound_port(), port);
    EXPECT_NE(request_reply(port, "getmininginfo"), "");
}

TEST(RpcServer, BalanceIsZeroWithoutAWallet) {
    // Both a null facade and a facade built without a wallet must report a balance of 0.
    const std::vector<std::shared_ptr<PrivateRpc>> facades = {nullptr,
                                                              std::make_shared<PrivateRpc>(nullptr, nullptr, 1)};
    for (const auto& facade : facades) {
        RpcServer server(facade, std::make_shared<chain::Chainstate>("mainnet_data"));
        server.start(0);
        EXPECT_EQ(request_reply(server.bound_port(), "getbalance"),
                  response("{\"jsonrpc\":\"2.0\",\"result\":0,\"id\":1}"));
    }
}

TEST(RpcServer, ATakenPortIsReportedAndTakenUpOnceItIsFree) {
    std::string error;
    // A plain listener holds an ephemeral port, so the server's start meets a port in use.
    const platform::SOCKET holder = platform::open_listener(0, SOMAXCONN, error);
    const uint16_t taken = platform::bound_port(holder);
    const std::string port_text = std::to_string(taken);
    CapturedStream err(std::cerr);
    RpcServer server(nullptr, std::make_shared<chain::Chainstate>("mainnet_data"));
    server.start(taken);
    // While the port is held the server reports port 0 and writes the one error line.
    EXPECT_EQ(server.bound_port(), 0);
    EXPECT_EQ(err.text(), "[RPC] Cannot listen on port " + port_text + ": Address already in use\n");
    platform::closesocket(holder);
    // Once the holder closes, the server takes the port without another start call; the test waits
    // for the listening line before checking the port and a request.
    ASSERT_TRUE(err.wait_for("[RPC] Now listening on port " + port_text + "\n"));
    EXPECT_EQ(server.bound_port(), taken);
    EXPECT_EQ(request_reply(taken, "getmininginfo"),
              response("{\"jsonrpc\":\"2.0\",\"result\":{\"active_miners\":1},\"id\":1}"));
}

// Another server, in this process or another, cannot join the port: each
// would take part of the newcomers and leave them to a server that may not
// be the one the caller meant.
TEST(RpcServer, ASecondServerCannotShareThePort) {
    RpcServer first(nullptr, std::make_shared<chain::Chainstate>("mainnet_data"));
    first.start(0);
    const std::string port_text = std::to_string(first.bound_port());
    CapturedStream err(std::cerr);
    RpcServer second(nullptr, std::make_shared<chain::Chainstate>("mainnet_data"));
    second.start(first.bound_port());
    EXPECT_EQ(second.bound_port(), 0);
    EXPECT_EQ(err.text(), "[RPC] Cannot listen on port " + port_text + ": Address already in use\n");
}

// A service that holds half its cap (or more) with silent connections still
// answers at once, whichever loop thread a caller's connection reaches.
TEST(RpcServer, CallersAreServedAtOnceWhileHoldersKeepMostOfTheCap) {
    constexpr size_t kCap = 8;
    // The 60 s deadline keeps each holder's connection open for the whole test.
    RpcServer server(nullptr, std::make_shared<chain::Chainstate>("mainnet_data"),
                     {.max_connections = kCap, .request_deadline = std::chrono::seconds(60)});
    server.start(0);
    const uint16_t port = server.bound_port();
    // Held past the clients' time-out, so a caller left waiting fails.
    std::vector<std::unique_ptr<LoopbackClient>> holders;
    // kCap - RPC_MAX_LOOP_THREADS + 1 holders leave RPC_MAX_LOOP_THREADS - 1 connections free
    // under the cap. Each holder declares a 100-byte body and sends none of it.
    for (size_t i = 0; i < kCap - RPC_MAX_LOOP_THREADS + 1; ++i) {
        holders.push_back(std::make_unique<LoopbackClient>(port));
        ASSERT_TRUE(holders.back()->send_all("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n"));
    }
    // 32 calls in a row, each checked only for its status line (the first 15 characters of the
    // reply).
    for (int call = 0; call < 32; ++call)
        EXPECT_EQ(request_reply(port, "getmininginfo").substr(0, 15), "HTTP/1.1 200 OK") << call;
}

TEST(RpcServer, DestructionStopsTheListenerWithoutAnotherConnection) {
    uint16_t port = 0;
    {
        RpcServer server(nullptr, std::make_shared<chain::Chainstate>("mainnet_data"));
        server.start(0);
        port = server.bound_port();
        ASSERT_NE(port, 0);
    }
    // After the server leaves scope, a new connection to its port is refused.
    EXPECT_FALSE(LoopbackClient(port).connected());
}

}  // namespace
}  // namespace kestrune::rpc
