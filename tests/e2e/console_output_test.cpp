// The node's services go on when nobody reads its output, or when the reader
// is gone.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/running_node.h"
#include "testsupport/loopback_client.h"
#include "testsupport/peer_frames.h"

namespace kestrune {
namespace {

using namespace kestrune::testsupport;
using namespace std::chrono_literals;

constexpr uint32_t kInventory = 6;
constexpr size_t kFloodBytes = 8 << 20;

// Bytes that keep the node reading; only the chunks that happen to begin
// with a frame are logged.
const std::string& inventory_flood() {
    static const std::string flood = [] {
        const std::string frame = make_frame(kInventory, "");
        std::string bytes;
        bytes.reserve(kFloodBytes + frame.size());
        while (bytes.size() < kFloodBytes) bytes += frame;
        return bytes;
    }();
    return flood;
}

// Peers that each connect, send one inventory frame and go: one line each,
// more than the pipe and the console's queue hold together. Bounded in time,
// for a node that stops accepting.
void flood_with_lines() {
    constexpr int kThreads = 8;
    constexpr int kPeersEach = 1250;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::vector<std::thread> flooders;
    for (int t = 0; t < kThreads; ++t) {
        flooders.emplace_back([deadline] {
            const std::string frame = make_frame(kInventory, "");
            for (int i = 0; i < kPeersEach && std::chrono::steady_clock::now() < deadline; ++i) {
                LoopbackClient(kPeerPort, 2).send_all(frame);
            }
        });
    }
    for (std::thread& flooder : flooders) flooder.join();
}

// Whether a new peer gets the whole flood through. The send buffer is kept
// small, so the bytes cannot all wait in the kernel: the node must be
// reading them.
bool peer_flood_accepted() {
    LoopbackClient peer(kPeerPort);
    const int small = 16 * 1024;
    ::setsockopt(peer.descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    return peer.connected() && peer.send_all(inventory_flood());
}

bool rpc_probe_served() {
    return request_reply(kRpcPort, "POST / HTTP/1.1\r\n\r\n{\"method\":\"getblockchaininfo\"}") ==
           http_reply(kChainInfoBody);
}

void expect_both_services_served(NodeProcess& node) {
    for (int probe = 0; probe < 5; ++probe) EXPECT_TRUE(rpc_probe_served()) << "probe " << probe;
    EXPECT_TRUE(peer_flood_accepted()) << "a new peer's frames were not read";
    EXPECT_TRUE(node.running());
}

// Reads standard output until the line holding `needle` or the end of what
// arrives.
bool read_until(NodeProcess& node, const std::string& needle) {
    while (const auto line = node.stdout_line(2s)) {
        if (line->find(needle) != std::string::npos) return true;
    }
    return false;
}

TEST_F(RunningNode, AStalledOutputPipeHoldsUpNeitherService) {
    // From here on nobody reads standard output: the pipe fills, then the
    // console's queue, while peers keep sending.
    flood_with_lines();
    expect_both_services_served(node_);

    // The reader comes back: what was lost is reported once, and new lines
    // arrive again.
    EXPECT_FALSE(read_until(node_, "no such line"));
    const auto report = node_.stderr_line();
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->starts_with("[SYSTEM] Dropped ")) << *report;
    EXPECT_TRUE(report->ends_with(" console lines: output was not being read")) << *report;
    LoopbackClient peer(kPeerPort);
    ASSERT_TRUE(peer.send_all(make_frame(1, version_payload("after-stall", 5))));
    EXPECT_TRUE(read_until(node_, "[P2P] Peer after-stall connected. Peer Height: 5"));
}

TEST_F(RunningNode, AGoneOutputReaderCostsItsLinesNotTheNode) {
    node_.close_output();
    const uint64_t writes_before = node_.write_calls();
    for (const std::string& frame : {make_frame(kInventory, ""), with_corrupt_checksum(make_frame(kInventory, ""))}) {
        LoopbackClient peer(kPeerPort);
        ASSERT_TRUE(peer.send_all(frame));  // one line for each closed stream
    }
    // Each line is one write, and both have met their closed pipe.
    ASSERT_TRUE(wait_until([&] { return node_.write_calls() >= writes_before + 2; }));
    expect_both_services_served(node_);
}

}  // namespace
}  // namespace kestrune
