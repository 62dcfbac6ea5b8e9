// Cheap attacks on the real node: connections that only wait, a flood of
// peers from one address range, and a limit on threads. Each service must
// go on serving honest clients throughout.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/flood.h"
#include "tests/e2e/running_node.h"
#include "testsupport/loopback_client.h"
#include "testsupport/peer_frames.h"

namespace kestrune {
namespace {

using namespace kestrune::testsupport;
using std::chrono::milliseconds;

const std::string kHolderOpening = "POST / HTTP/1.1\r\nContent-Length: 4000\r\n\r\n";

// `count` calls, one after another, each given a few seconds; how many got
// the whole reply.
int probes_served(int count) {
    int served = 0;
    for (int i = 0; i < count; ++i) {
        LoopbackClient client(kRpcPort, 5);
        if (client.send_all("{\"method\":\"getblockchaininfo\"}") && client.read_to_end() == http_reply(kChainInfoBody))
            ++served;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return served;
}

// A flood whose every connection the node has accepted and holds.
std::unique_ptr<Flood> held_flood(NodeProcess& node, const Flood::Plan& plan) {
    auto flood = std::make_unique<Flood>(plan);
    EXPECT_TRUE(wait_until([&] { return node.connections_on(plan.port) >= plan.connections; }))
        << "the node holds " << node.connections_on(plan.port) << " of " << plan.connections << " on port "
        << plan.port;
    return flood;
}

// Many connections that declare a body and never send it each wait out
// their deadline; they must not keep calls from being served.
TEST_F(RunningNode, CallsAreServedWhileHoldersWaitOnTheirDeclaredBodies) {
    const auto holders =
        held_flood(node_, {.port = kRpcPort, .connections = 300, .group = 10, .opening = kHolderOpening});
    EXPECT_EQ(probes_served(30), 30);
    EXPECT_TRUE(node_.running());
}

// A node whose peer listener fills up (112 peers at 256 descriptors).
class NodeUnderEclipse : public RunningNode {
protected:
    NodeUnderEclipse() : RunningNode({.descriptor_limit = 256}) {}
};

// Honest peers from three address groups against more connections than the
// listener holds from one other group, each sending a byte a second and
// reconnecting when closed. The flood lasts past the newcomers' grace
// period, so the listener must choose whom to drop.
TEST_F(NodeUnderEclipse, HonestPeersFromOtherGroupsAreNotDisplaced) {
    constexpr int kRounds = 5;
    constexpr milliseconds kBetweenFrames{1800};
    const uint32_t honest_addresses[] = {address_in_group(2, 0), address_in_group(2, 1), address_in_group(3, 0),
                                         address_in_group(4, 0)};
    std::vector<std::unique_ptr<LoopbackClient>> honest;
    for (const uint32_t address : honest_addresses)
        honest.push_back(std::make_unique<LoopbackClient>(kPeerPort, 10, address));
    const std::string inventory = make_frame(6, "inventory");
    const auto send_round = [&] {
        for (const auto& peer : honest) peer->send_all(inventory);
    };
    send_round();
    const size_t sent = honest.size() * kRounds;
    size_t logged = 0;
    {
        Flood attackers({.port = kPeerPort, .connections = 150, .group = 10, .trickle = "x"});
        for (int round = 1; round < kRounds; ++round) {
            std::this_thread::sleep_for(kBetweenFrames);
            send_round();
        }
        // The node has read the last round once it has logged every frame;
        // a frame it lost leaves the count short when lines stop coming.
        while (logged < sent) {
            const auto line = node_.stdout_line(std::chrono::seconds(5));
            if (!line) break;
            logged += *line == kInventoryLine.substr(0, kInventoryLine.size() - 1);
        }
        EXPECT_GT(attackers.reopened(), 0u);  // the listener was full
        for (size_t i = 0; i < honest.size(); ++i) EXPECT_TRUE(still_open(*honest[i])) << "honest peer " << i;
    }
    EXPECT_GE(logged * 10, sent * 9) << logged << " of " << sent << " honest frames logged";
}

// Threads are the node's own few, whatever the load: flooding one service
// under a low limit on threads leaves the other serving.
class NodeUnderAThreadLimit : public RunningNode {
protected:
    NodeUnderAThreadLimit() : RunningNode({.process_limit = 200, .as_nobody = true}) {}
};

TEST_F(NodeUnderAThreadLimit, AFloodOnOneServiceLeavesTheOtherServing) {
    {
        const auto peers = held_flood(node_, {.port = kPeerPort, .connections = 300, .group = 20});
        EXPECT_EQ(probes_served(10), 10);
    }
    {
        const auto holders =
            held_flood(node_, {.port = kRpcPort, .connections = 300, .group = 21, .opening = kHolderOpening});
        LoopbackClient peer(kPeerPort);
        ASSERT_TRUE(peer.send_all(make_frame(1, version_payload("under-limit", 9))));
        EXPECT_EQ(node_.stdout_line(std::chrono::seconds(20)), "[P2P] Peer under-limit connected. Peer Height: 9");
    }
    EXPECT_TRUE(node_.running());
}

}  // namespace
}  // namespace kestrune
