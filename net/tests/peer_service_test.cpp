#include "net/peer_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/message_router.h"
#include "net/refused_newcomers.h"
#include "platform/listener.h"
#include "testsupport/captured_stream.h"
#include "testsupport/loopback_client.h"
#include "testsupport/loopback_socket.h"
#include "testsupport/peer_frames.h"

namespace kestrune::net {
namespace {

using namespace kestrune::testsupport;
using namespace std::chrono_literals;

// A PeerService on an event loop of its own, listening on a free port and
// holding at most `capacity` peers.
class ServedPeers {
public:
    explicit ServedPeers(size_t capacity) {
        loop.set_capacity(capacity);
        loop.call([&] {
            service.idle_limit = 60s;
            service.accepting = true;
        });
        std::string error;
        EXPECT_TRUE(loop.listen(0, SOMAXCONN, error)) << error;
        port = loop.listening_port();
    }

    // Connects newcomers until one is let in, for as long as every peer may
    // still be in its grace period.
    std::unique_ptr<LoopbackClient> admitted_newcomer() {
        const auto give_up = std::chrono::steady_clock::now() + EVICTION_GRACE_PERIOD + 10s;
        while (std::chrono::steady_clock::now() < give_up) {
            auto newcomer = std::make_unique<LoopbackClient>(port, 1);
            if (newcomer->connected() && !ended_within(newcomer->descriptor(), 200)) return newcomer;
        }
        return nullptr;
    }

    PeerService service;
    platform::EventLoop loop{service, platform::WhenFull::make_room, SIZE_MAX};
    uint16_t port = 0;
};

bool still_open(const LoopbackClient& client) { return !ended_within(client.descriptor(), 0); }

struct ProtectionCase {
    std::string name;
    std::function<std::string(int)> later_frame;  // the suspect's frames after its first
    bool renews;
};

// Eight peers and then a suspect connect; the suspect sends a logged frame
// before the others send theirs, then more of its own kind. Unless those
// renewed its protection, the suspect's frame is the oldest of nine, so it
// is the one peer left unprotected, and a newcomer displaces it; otherwise
// one of the others goes. Until the suspect's grace period ends, the eight
// others are all protected and newcomers are refused. All the cases run
// side by side, on listeners of their own.
TEST(PeerService, OnlyALoggedFrameOtherThanThePreviousRenewsProtection) {
    const std::vector<ProtectionCase> cases = {
        {"the same frame again", [](int) { return make_frame(MSG_INV, "same"); }, false},
        {"frames of a command that is not logged", [](int i) { return make_frame(2, std::to_string(i)); }, false},
        {"a version too short to be logged", [](int i) { return make_frame(MSG_VERSION, std::to_string(i)); }, false},
        {"new logged frames", [](int i) { return make_frame(MSG_INV, std::to_string(i)); }, true},
    };
    constexpr size_t kOthers = PROTECTED_BY_RECENT_FRAME;
    CapturedStream out(std::cout);
    std::vector<std::unique_ptr<ServedPeers>> served;
    std::vector<std::vector<std::unique_ptr<LoopbackClient>>> others(cases.size());
    std::vector<std::unique_ptr<LoopbackClient>> suspects;
    for (size_t c = 0; c < cases.size(); ++c) {
        served.push_back(std::make_unique<ServedPeers>(kOthers + 1));
        for (size_t i = 0; i < kOthers; ++i) others[c].push_back(std::make_unique<LoopbackClient>(served[c]->port));
        suspects.push_back(std::make_unique<LoopbackClient>(served[c]->port));
        ASSERT_TRUE(suspects[c]->send_all(make_frame(MSG_INV, "same")));
    }
    ASSERT_TRUE(out.wait_for(kInventoryLine, cases.size()));
    for (size_t c = 0; c < cases.size(); ++c) {
        for (size_t i = 0; i < kOthers; ++i) ASSERT_TRUE(others[c][i]->send_all(make_frame(MSG_TX, std::to_string(i))));
    }
    ASSERT_TRUE(out.wait_for(kTxLine, cases.size() * kOthers));
    for (size_t c = 0; c < cases.size(); ++c) {
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(suspects[c]->send_all(cases[c].later_frame(i)));
    }

    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(cases[c].name);
        const auto newcomer = served[c]->admitted_newcomer();
        ASSERT_TRUE(newcomer);
        size_t others_closed = 0;
        if (cases[c].renews) {
            for (const auto& other : others[c]) others_closed += !still_open(*other);
            // The eviction is done by the time the newcomer is let in.
            EXPECT_TRUE(still_open(*suspects[c]));
            EXPECT_EQ(others_closed, 1u);
        } else {
            EXPECT_TRUE(suspects[c]->closed_by_server());
            for (const auto& other : others[c]) others_closed += !still_open(*other);
            EXPECT_EQ(others_closed, 0u);
        }
    }
}

// Every peer in its grace period: newcomers are refused, and the first
// refusal is told at once while the next ones wait for the interval.
TEST(PeerService, RefusedNewcomersAreCountedAndToldAtMostOncePerInterval) {
    CapturedStream err(std::cerr);
    ServedPeers served(1);
    LoopbackClient held(served.port);
    ASSERT_TRUE(held.send_all(make_frame(MSG_INV, "held")));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(LoopbackClient(served.port).closed_by_server());
    ASSERT_TRUE(err.wait_for("\n"));
    EXPECT_EQ(err.text(), refused_newcomers_line(1) + "\n");
    EXPECT_TRUE(still_open(held));
}

TEST(RefusedNewcomers, TellsTheCountAtTheFirstRefusalThenOncePerInterval) {
    const RefusedNewcomers::TimePoint start{};
    RefusedNewcomers refused;
    EXPECT_EQ(refused.take_due(start), std::nullopt);  // nothing refused, nothing to tell
    refused.count();
    EXPECT_EQ(refused.take_due(start), uint64_t{1});
    refused.count();
    refused.count();
    EXPECT_EQ(refused.take_due(start + REFUSAL_REPORT_INTERVAL - 1ms), std::nullopt);
    refused.count();
    EXPECT_EQ(refused.take_due(start + REFUSAL_REPORT_INTERVAL), uint64_t{3});
    EXPECT_EQ(refused.take_due(start + 3 * REFUSAL_REPORT_INTERVAL), std::nullopt);
    refused.count();
    EXPECT_EQ(refused.take_due(start + 3 * REFUSAL_REPORT_INTERVAL), uint64_t{1});  // a quiet interval
    EXPECT_EQ(refused_newcomers_line(1), "[P2P] Refused 1 newcomer: the listener is full and no peer can give way");
    EXPECT_EQ(refused_newcomers_line(2), "[P2P] Refused 2 newcomers: the listener is full and no peer can give way");
}

}  // namespace
}  // namespace kestrune::net
