#include "net/p2p_node.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "console/console.h"
#include "net/message_router.h"
#include "net/peer_eviction.h"
#include "platform/listener.h"
#include "testsupport/captured_stream.h"
#include "testsupport/loopback_client.h"
#include "testsupport/peer_frames.h"
#include "testsupport/server_read.h"

namespace kestrune::net {
namespace {

using namespace kestrune::testsupport;

// The listener is one per process: every test starts it on a free port
// (port 0) and stops it again, so tests run in any order.
class P2PNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        P2PNode(0).start();
        port = P2PNode::listening_port();
        ASSERT_NE(port, 0);
        captured_out.emplace(std::cout);
        captured_err.emplace(std::cerr);
    }
    void TearDown() override { P2PNode(0).stop(); }

    std::optional<CapturedStream> captured_out;
    std::optional<CapturedStream> captured_err;
    CapturedStream& out() { return *captured_out; }
    CapturedStream& err() { return *captured_err; }
    uint16_t port = 0;
};

TEST_F(P2PNodeTest, EveryStartPrintsItsOwnPortButOnlyTheFirstListens) {
    P2PNode(0).start();
    P2PNode(4242).start();
    EXPECT_EQ(out().text(),
              "[P2P] Network Active on port 0 (TCP, unencrypted)\n"
              "[P2P] Network Active on port 4242 (TCP, unencrypted)\n");
    EXPECT_EQ(P2PNode::listening_port(), port);
}

TEST_F(P2PNodeTest, EachReadIsOneFrameForTheRouter) {
    LoopbackClient peer(port);
    ASSERT_TRUE(peer.connected());
    const std::string frame = make_frame(MSG_INV, "inventory payload");

#ifdef _WIN32
    GTEST_SKIP() << kServerReadsUnseen;
#else
    // Split over two reads: neither half passes on its own.
    ASSERT_TRUE(peer.send_all(frame.substr(0, 30)));
    ASSERT_TRUE(wait_until_server_read(peer));
    ASSERT_TRUE(peer.send_all(frame.substr(30)));
    ASSERT_TRUE(wait_until_server_read(peer));
    ASSERT_TRUE(peer.send_all(frame));
    ASSERT_TRUE(wait_until_server_read(peer));
    // A last frame, logged after anything the halves could have caused.
    ASSERT_TRUE(peer.send_all(make_frame(MSG_TX, "last")));
    ASSERT_TRUE(out().wait_for(kTxLine));
    EXPECT_EQ(out().text(), kInventoryLine + kTxLine);
    EXPECT_EQ(err().text(), "");
#endif
}

TEST_F(P2PNodeTest, PeersAreServedSideBySideAndNeverAnswered) {
    LoopbackClient staying(port);  // stays connected across the stop
    LoopbackClient first(port);
    LoopbackClient second(port);
    ASSERT_TRUE(staying.send_all(make_frame(MSG_INV, "0")));
    ASSERT_TRUE(first.send_all(make_frame(MSG_INV, "1")));
    ASSERT_TRUE(second.send_all(make_frame(MSG_INV, "2")));
    ASSERT_TRUE(out().wait_for(kInventoryLine, 3));
    first.close();
    { LoopbackClient closes_at_once(port); }
    second.close();
    P2PNode(0).stop();
    // The stop ends the accepting; a connected peer's next read still reaches
    // the router, then the peer is closed, having been sent nothing.
    EXPECT_EQ(P2PNode::listening_port(), 0);
    ASSERT_TRUE(staying.send_all(make_frame(MSG_TX, "late")));
    EXPECT_TRUE(staying.closed_by_server());
    EXPECT_TRUE(out().wait_for(kTxLine));
    EXPECT_FALSE(LoopbackClient(port).connected());
}

TEST_F(P2PNodeTest, StartsAgainAfterAStop) {
    P2PNode(0).stop();
    P2PNode(0).start();
    const uint16_t again = P2PNode::listening_port();
    ASSERT_NE(again, 0);
    LoopbackClient peer(again);
    ASSERT_TRUE(peer.send_all(make_frame(MSG_INV, "")));
    EXPECT_TRUE(out().wait_for(kInventoryLine));
}

// The listener set up again with short limits: at most two peers, and a
// silent peer closed after `idle_limit`.
class LimitedP2PNodeTest : public P2PNodeTest {
protected:
    void restart_with(PeerLimits limits) {
        P2PNode(0).stop();
        P2PNode(0, limits).start();
        port = P2PNode::listening_port();
        ASSERT_NE(port, 0);
    }
};

// Sends an inventory frame every `interval` from a thread of its own, `count`
// times, then stays connected and silent.
class TalkingPeer {
public:
    TalkingPeer(uint16_t port, int count, std::chrono::milliseconds interval) : peer(port) {
        talker = std::thread([this, count, interval] {
            for (int i = 0; i < count && peer.send_all(make_frame(MSG_INV, std::to_string(i))); ++i)
                std::this_thread::sleep_for(interval);
        });
    }
    ~TalkingPeer() { talker.join(); }

    LoopbackClient peer;

private:
    std::thread talker;
};

TEST_F(LimitedP2PNodeTest, APeerIsClosedOnceItStaysSilentForTheIdleLimit) {
    // Frames far enough apart that each is read on its own, even on a busy
    // machine, and far enough within the limit.
    restart_with({.max_peers = 4, .idle_limit = std::chrono::milliseconds(1000)});
    constexpr int kFrames = 6;
    const auto started = std::chrono::steady_clock::now();
    {
        TalkingPeer talking(port, kFrames, std::chrono::milliseconds(300));  // talks for longer than the limit
        LoopbackClient silent(port);
        EXPECT_TRUE(silent.closed_by_server());
        EXPECT_TRUE(out().wait_for(kInventoryLine, kFrames));
        EXPECT_TRUE(talking.peer.closed_by_server());  // once it has gone quiet
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(out().occurrences(kInventoryLine), static_cast<size_t>(kFrames));
}

// Past its grace period a silent peer gives way to a newcomer; a peer that
// sends frames is protected.
TEST_F(LimitedP2PNodeTest, ANewcomerToAFullListenerTakesTheSlotOfTheSilentPeer) {
    restart_with({.max_peers = 2, .idle_limit = std::chrono::seconds(30)});
    constexpr auto kInterval = std::chrono::milliseconds(300);
    constexpr int kFrames = static_cast<int>((EVICTION_GRACE_PERIOD + std::chrono::seconds(2)) / kInterval);
    TalkingPeer talking(port, kFrames, kInterval);
    ASSERT_TRUE(out().wait_for(kInventoryLine));
    LoopbackClient silent(port);
    std::this_thread::sleep_for(EVICTION_GRACE_PERIOD + std::chrono::milliseconds(200));

    LoopbackClient newcomer(port);
    ASSERT_TRUE(newcomer.send_all(make_frame(MSG_VERSION, version_payload("newcomer", 5))));
    EXPECT_TRUE(out().wait_for("[P2P] Peer newcomer connected. Peer Height: 5\n"));
    EXPECT_TRUE(silent.closed_by_server());
    EXPECT_TRUE(out().wait_for(kInventoryLine, kFrames));
    EXPECT_EQ(out().occurrences(kInventoryLine), static_cast<size_t>(kFrames));
}

// Within their grace period peers are not displaced: the newcomer is closed.
TEST_F(LimitedP2PNodeTest, ANewcomerFindingEveryPeerInItsGracePeriodIsClosed) {
    restart_with({.max_peers = 2, .idle_limit = std::chrono::seconds(30)});
    LoopbackClient first(port);
    LoopbackClient second(port);
    LoopbackClient newcomer(port);
    EXPECT_TRUE(newcomer.closed_by_server());
    ASSERT_TRUE(first.send_all(make_frame(MSG_INV, "first")));
    ASSERT_TRUE(second.send_all(make_frame(MSG_TX, "second")));
    EXPECT_TRUE(out().wait_for(kInventoryLine));
    EXPECT_TRUE(out().wait_for(kTxLine));
}

// Runs in a fresh process, where this start is the first and makes the
// listener on a port that another socket holds, then frees the port.
void start_on_a_taken_port() {
    std::string error;
    const platform::SOCKET holder = platform::open_listener(0, SOMAXCONN, error);
    const uint16_t taken = platform::bound_port(holder);
    CapturedStream out(std::cout);
    P2PNode(taken).start();
    bool passed = out.text() == "[P2P] Network Active on port " + std::to_string(taken) + " (TCP, unencrypted)\n" &&
                  P2PNode::listening_port() == 0;
    P2PNode(taken).start();  // retrying already: no second error line
    console::flush();        // the error line reaches the real standard error
    CapturedStream err(std::cerr);
    platform::closesocket(holder);
    passed = passed && err.wait_for("[P2P] Now listening on port " + std::to_string(taken) + "\n") &&
             P2PNode::listening_port() == taken;
    LoopbackClient peer(taken);
    passed = passed && peer.send_all(make_frame(MSG_INV, "")) && out.wait_for(kInventoryLine);
    std::exit(passed ? 0 : 1);
}

TEST(P2PNodeSetUp, ATakenPortIsReportedOnceAndTakenUpOnceItIsFree) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_on_a_taken_port(), ::testing::ExitedWithCode(0),
                "^\\[P2P\\] Cannot listen on port [0-9]+: Address already in use\n$");
}

}  // namespace
}  // namespace kestrune::net
