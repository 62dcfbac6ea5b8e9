// The real node's two services, driven by real clients over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/descriptor_limit.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/node_process.h"
#include "tests/e2e/running_node.h"
#include "testsupport/loopback_client.h"
#include "testsupport/peer_frames.h"

namespace kestrune {
namespace {

using namespace kestrune::testsupport;

// Used both as the node's descriptor limit and as the input from which idle_clients works out the
// cap it waits for.
constexpr unsigned kFewDescriptors = 128;

// A node allowed far fewer descriptors than both services' caps together.
class NodeWithFewDescriptors : public RunningNode {
protected:
    // The designated initializer sets only descriptor_limit; every other option keeps its default.
    NodeWithFewDescriptors() : RunningNode({.descriptor_limit = kFewDescriptors}) {}
};

TEST_F(RunningNode, AnswersCurl) {
    // With -i the headers are printed too, so the whole response, status line included, must
    // match; -s hides the progress meter.
    const std::string reply = run_command(
        "curl -s -i --max-time 5 -H 'Content-Type: application/json' "
        "-d '{\"jsonrpc\":\"2.0\",\"method\":\"getblockchaininfo\",\"id\":7}' http://127.0.0.1:8545/");
    EXPECT_EQ(reply, http_reply(kChainInfoBody));
}

TEST_F(RunningNode, AnswersPythonUrllib) {
    const std::string reply = run_command(
        "python3 -c \"import urllib.request as u; "
        "r = u.urlopen(u.Request('http://127.0.0.1:8545/', data=b'{\\\"method\\\":\\\"getbalance\\\",\\\"id\\\":3}', "
        "headers={'Content-Type': 'application/json'}), timeout=5); "
        "print(r.status, r.headers['Content-Length'], r.read().decode())\"");
    // 35 is the byte length of the body; print adds the final newline.
    EXPECT_EQ(reply, "200 35 {\"jsonrpc\":\"2.0\",\"result\":0,\"id\":1}\n");
}

// A client that keeps its connection open between calls must be told that
// the server closes, or its second call fails.
TEST_F(RunningNode, ServesAKeepAliveClientCallAfterCall) {
    // Both requests go over one HTTPConnection object, each reply read in full before the next
    // request.
    const std::string reply = run_command(
        "python3 -c \"import http.client as h; c = h.HTTPConnection('127.0.0.1', 8545, timeout=5)\n"
        "for m in ('getmininginfo', 'getbalance'):\n"
        "    c.request('POST', '/', body=('{\\\"method\\\":\\\"%s\\\"}' % m).encode())\n"
        "    print(c.getresponse().read().decode())\"");
    EXPECT_EQ(reply,
              "{\"jsonrpc\":\"2.0\",\"result\":{\"active_miners\":1},\"id\":1}\n"
              "{\"jsonrpc\":\"2.0\",\"result\":0,\"id\":1}\n");
}

TEST_F(RunningNode, AnswersUnknownMethodsWithTheJsonRpcError) {
    // The request has no headers and no Content-Length: the body follows the blank line directly.
    // -32601 is the JSON-RPC code for a method that does not exist.
    EXPECT_EQ(request_reply(kRpcPort, "POST / HTTP/1.1\r\n\r\n{\"method\":\"getblockcount\"}"),
              http_reply(R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":1})"));
}

// One connection per message, so each reaches the node as one chunk.
void send_to_peer_port(const std::string& bytes) {
    LoopbackClient peer(kPeerPort);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.send_all(bytes));
}

TEST_F(RunningNode, LogsFramedPeerMessages) {
    send_to_peer_port(make_frame(6, ""));
    // An empty optional, from a timeout or a closed stream, compares unequal to the string and
    // fails the check.
    EXPECT_EQ(node_.stdout_line(), "[P2P] Received Inventory Update (New blocks/txs)");
    send_to_peer_port(make_frame(7, "tx"));
    EXPECT_EQ(node_.stdout_line(), "[P2P] Received TX from peer. Adding to Mempool...");
    send_to_peer_port(make_frame(8, "block"));
    EXPECT_EQ(node_.stdout_line(), "[P2P] Received BLOCK from peer. Integrating into Chainstate...");
    send_to_peer_port(make_frame(1, version_payload("alpha-node", 42)));
    EXPECT_EQ(node_.stdout_line(), "[P2P] Peer alpha-node connected. Peer Height: 42");
    send_to_peer_port(make_frame(1, version_payload("evil\n[SYSTEM] x", 1)));
    // The newline in the peer's name is printed as \x0a, so the name cannot start a line of its
    // own that looks like a [SYSTEM] line.
    EXPECT_EQ(node_.stdout_line(), "[P2P] Peer evil\\x0a[SYSTEM] x connected. Peer Height: 1");
    send_to_peer_port(with_corrupt_checksum(make_frame(6, "")));
    // A frame with a bad checksum is reported on standard error, not standard output.
    EXPECT_EQ(node_.stderr_line(), "[P2P] Checksum mismatch from peer");
    // Bytes that are no frame leave no line: the next line is the next frame's.
    send_to_peer_port("garbage that is no frame at all, long enough to pass the size test");
    send_to_peer_port(make_frame(6, ""));
    EXPECT_EQ(node_.stdout_line(), "[P2P] Received Inventory Update (New blocks/txs)");
    EXPECT_TRUE(node_.running());
}

constexpr int kIdleClients = 200;

// More clients that send nothing than a service of NodeWithFewDescriptors
// holds, once the node holds as many as its cap allows.
std::vector<std::unique_ptr<LoopbackClient>> idle_clients(NodeProcess& node, uint16_t port) {
    // The node must hold at least this many connections on the port before the test goes on.
    const size_t cap = platform::descriptor_share(kFewDescriptors, 2);
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    // 200 clients, all kept open for as long as the returned vector lives.
    for (int i = 0; i < kIdleClients; ++i) clients.push_back(std::make_unique<LoopbackClient>(port));
    EXPECT_TRUE(wait_until([&] { return node.connections_on(port) >= cap; }))
        << "the node holds " << node.connections_on(port) << " of its cap " << cap;
    return clients;
}

TEST_F(NodeWithFewDescriptors, RpcAnswersBesideIdlePeers) {
    // The idle peers stay open for the whole test, since peers holds them until it ends.
    const auto peers = idle_clients(node_, kPeerPort);
    std::chrono::steady_clock::duration slowest{};
    for (int call = 0; call < 5; ++call) {
        const auto started = std::chrono::steady_clock::now();
        LoopbackClient client(kRpcPort, 1);
        // The body is sent with no HTTP request line or headers; the expected reply is still the
        // full chain-info answer.
        ASSERT_TRUE(client.send_all("{\"method\":\"getblockchaininfo\"}"));
        EXPECT_EQ(client.read_to_end(), http_reply(kChainInfoBody)) << call;
        slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
    }
    // Each of the five calls is timed from connect to the full reply, and the slowest must stay
    // under one second.
    EXPECT_LT(slowest, std::chrono::seconds(1));
    // RecordProperty adds the value to the test's result output, in microseconds cast to int.
    RecordProperty("slowest_reply_us",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()));
}

TEST_F(NodeWithFewDescriptors, PeersAreReadBesideIdleRpcClients) {
    const auto rpc_clients = idle_clients(node_, kRpcPort);
    const auto started = std::chrono::steady_clock::now();
    LoopbackClient peer(kPeerPort);
    ASSERT_TRUE(peer.send_all(make_frame(1, version_payload("beside-rpc", 3))));
    // The version frame's log line must arrive within 2 s while the RPC port holds its idle
    // clients.
    EXPECT_EQ(node_.stdout_line(std::chrono::seconds(2)), "[P2P] Peer beside-rpc connected. Peer Height: 3");
    RecordProperty(
        "frame_logged_after_us",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count()));
}

}  // namespace
}  // namespace kestrune
