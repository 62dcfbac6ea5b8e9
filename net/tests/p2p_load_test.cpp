// Faults at volume: many peers that send garbage and hang up.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/message_router.h"
#include "net/p2p_node.h"
#include "net/peer_eviction.h"
#include "testsupport/captured_stream.h"
#include "testsupport/loopback_client.h"
#include "testsupport/peer_frames.h"

namespace kestrune::net {
namespace {

using namespace kestrune::testsupport;

constexpr int kPeers = 1000;
constexpr int kConcurrentPeers = 16;

// Random bytes; every other chunk is a frame with the right magic whose
// payload was changed after its checksum was taken.
std::string garbage(std::mt19937& random, int index) {
    std::string bytes(1 + random() % 9000, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    if (index % 2 == 0) {
        std::string frame = make_frame(MSG_TX, bytes.substr(0, 100));
        frame.back() = static_cast<char>(frame.back() ^ 0x5a);
        return frame;
    }
    return bytes;
}

TEST(P2PLoad, AThousandPeersSendingGarbageLeaveTheListenerServing) {
    CapturedStream out(std::cout);
    CapturedStream err(std::cerr);
    P2PNode(0).start();
    const uint16_t port = P2PNode::listening_port();
    ASSERT_NE(port, 0);

    std::vector<std::thread> peers;
    for (int t = 0; t < kConcurrentPeers; ++t) {
        peers.emplace_back([port, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = t; i < kPeers; i += kConcurrentPeers) {
                LoopbackClient peer(port);
                peer.send_all(garbage(random, i));
            }
        });
    }
    for (std::thread& peer : peers) peer.join();

    EXPECT_EQ(P2PNode::listening_port(), port);
    LoopbackClient honest(port);
    ASSERT_TRUE(honest.send_all(make_frame(MSG_BLOCK, "block")));
    EXPECT_TRUE(out.wait_for(kBlockLine));
    EXPECT_EQ(out.occurrences("\n"), 2u);  // the activity line and the block line
    EXPECT_GT(err.occurrences(kMismatchLine), 0u);
    P2PNode(0).stop();
}

// More silent peers than the listener holds. Newcomers that find every peer
// in its grace period are closed; once that has passed, an honest newcomer
// takes the place of a silent peer, and a peer that keeps sending frames is
// never the one that gives way.
TEST(P2PLoad, SilentPeersOverTheCapNeitherLockOutNewcomersNorDisplaceATalkingPeer) {
    constexpr size_t kCap = 64;
    constexpr size_t kSilent = kCap + 44;
    constexpr int kFrames = 8;
    CapturedStream out(std::cout);
    P2PNode(0).stop();
    P2PNode(0, {.max_peers = kCap}).start();
    const uint16_t port = P2PNode::listening_port();
    ASSERT_NE(port, 0);

    LoopbackClient talking(port);
    ASSERT_TRUE(talking.send_all(make_frame(MSG_TX, "0")));
    ASSERT_TRUE(out.wait_for(kTxLine));
    std::thread talker([&] {
        for (int i = 1; i < kFrames; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            talking.send_all(make_frame(MSG_TX, std::to_string(i)));
        }
    });

    std::vector<std::unique_ptr<LoopbackClient>> silent;
    for (size_t i = 0; i < kSilent; ++i) {
        silent.push_back(std::make_unique<LoopbackClient>(port));
        ASSERT_TRUE(silent.back()->connected());
    }
    std::this_thread::sleep_for(EVICTION_GRACE_PERIOD + std::chrono::milliseconds(500));
    const auto started = std::chrono::steady_clock::now();
    LoopbackClient newcomer(port);
    ASSERT_TRUE(newcomer.send_all(make_frame(MSG_VERSION, version_payload("newcomer", 7))));
    // Read in well under a second in a plain build; the bound leaves room for
    // sanitizer builds on a busy machine.
    EXPECT_TRUE(out.wait_for("[P2P] Peer newcomer connected. Peer Height: 7\n", 1, std::chrono::seconds(20)));
    RecordProperty(
        "newcomer_logged_after_ms",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));

    talker.join();
    EXPECT_TRUE(out.wait_for(kTxLine, kFrames));
    EXPECT_EQ(out.occurrences(kTxLine), static_cast<size_t>(kFrames));
    pollfd still_open{talking.descriptor(), POLLRDHUP, 0};
    EXPECT_EQ(::poll(&still_open, 1, 0), 0);  // the node never ended the talking peer's connection
    P2PNode(0).stop();
}

}  // namespace
}  // namespace kestrune::net
