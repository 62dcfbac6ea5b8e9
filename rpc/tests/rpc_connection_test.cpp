/*
 * Runs RpcService on a real event loop over loopback and compares what clients read with the exact
 * bytes reply_to builds. The cases cover the two ways a short request is answered before the
 * deadline, and a connection that sends nothing.
 */
#include "rpc/rpc_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
#include "platform/listener.h"
#include "rpc/rpc_reply.h"
#include "testsupport/loopback_client.h"
#include "testsupport/loopback_socket.h"

namespace kestrune::rpc {
namespace {

using namespace std::chrono_literals;
using kestrune::testsupport::end_sending;
using kestrune::testsupport::LoopbackClient;

// Tip at height 7 with a hash of 0xab bytes, balance 42 and a fixed clock, so every reply is known
// in advance.
ReplySources fixed_sources() {
    chain::ChainTip tip{.height = 7};
    tip.hash.fill(0xab);
    return {[tip] { return tip; }, [] { return uint64_t{42}; }, [] { return int64_t{1'700'000'000}; }};
}

std::string reply_to(RpcMethod method) {
    const std::string body = reply_body(method, fixed_sources());
    return header_block(body.size()) + body;
}

// The service alone on one event loop and a free port.
class RpcExchange {
public:
    // A constructor cannot use ASSERT, so a failed listen throws and fails the test instead.
    explicit RpcExchange(std::chrono::milliseconds deadline) : service(fixed_sources(), deadline) {
        std::string error;
        // Port 0 lets the system pick a free port, read back just after.
        if (!loop.listen(0, 16, error)) throw std::runtime_error("cannot listen: " + error);
        port = loop.listening_port();
    }

    RpcService service;
    // Declared after service, so the loop is built after it and destroyed before it; it holds at
    // most eight connections.
    platform::EventLoop loop{service, platform::WhenFull::wait, 8};
    uint16_t port = 0;
};

struct ExchangeCase {
    const char* name;
    std::string request;
    bool client_ends_stream;
    RpcMethod answered;
};

// With a deadline far away, a request that falls short of what it declares
// is answered as soon as nothing more can come: its stream ended, or it
// filled what the service reads.
TEST(RpcConnection, AnswersAShortRequestOnceNothingMoreCanArrive) {
    // Declares far more body than either case sends, so only the end of the stream or a full
    // buffer can bring the reply.
    const std::string header = "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n";
    // In the second case the padding alone exceeds the 4096-byte buffer, so the service stops
    // reading with the method name already inside.
    const std::vector<ExchangeCase> cases = {
        {"stream ended before the declared body", header + "{\"method\":\"getbalance\"", true, RpcMethod::GetBalance},
        {"read buffer filled before the declared end",
         header + "{\"method\":\"getblockchaininfo\"" + std::string(RPC_RECV_BUFFER_SIZE, ' '), false,
         RpcMethod::GetBlockchainInfo},
    };
    // A one-hour deadline rules out the deadline as the reason for any reply.
    RpcExchange exchange(1h);
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackClient client(exchange.port);
        ASSERT_TRUE(client.send_all(c.request));
        // Shuts only the client's sending side, so the server sees the stream end while the client
        // can still read.
        if (c.client_ends_stream) end_sending(client.descriptor());
        EXPECT_EQ(client.read_to_end(), reply_to(c.answered));
    }
}

TEST(RpcConnection, AConnectionSilentUntilTheDeadlineIsClosedWithoutAReply) {
    // With 50 ms and no bytes sent, deadline_passed finds the request empty and closes the
    // connection unanswered.
    RpcExchange exchange(50ms);
    LoopbackClient client(exchange.port);
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(client.closed_by_server());
}

}  // namespace
}  // namespace kestrune::rpc
