// Faults at volume: many peers that send garbage and hang up.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/message_router.h"
#include "net/p2p_node.h"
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

}  // namespace
}  // namespace kestrune::net
