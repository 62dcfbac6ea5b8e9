/*
 * Tests Connection on real loopback pairs. Each AcceptedConnection opens a listener on a free
 * port, connects a client and accepts the server side into a Connection. The tests cover receive
 * deadlines, interruption from another thread, finish_sending's bounded draining before the close,
 * idleness ranking and socket ownership.
 */
#include "platform/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/listener.h"
#include "testsupport/loopback_client.h"

namespace kestrune::platform {
namespace {

using kestrune::testsupport::LoopbackClient;
using Clock = Connection::Clock;
using std::chrono::milliseconds;

// A loopback client and the server's side of its connection.
class AcceptedConnection {
public:
    AcceptedConnection() {
        std::string error;
        listener = OwnedSocket(open_listener(0, LARGEST_LISTEN_BACKLOG, error));
        client = std::make_unique<LoopbackClient>(bound_port(listener.get()));
        // The client is connected before this accept, so the accepted socket is its peer.
        server = std::make_unique<Connection>(OwnedSocket(accept_connection(listener.get())));
    }

    OwnedSocket listener;
    std::unique_ptr<LoopbackClient> client;
    std::unique_ptr<Connection> server;
};

TEST(Connection, ReceiveTakesWhatHasArrivedAndWaitsNoLaterThanTheDeadline) {
    AcceptedConnection pair;
    ASSERT_TRUE(pair.client->send_all("abc"));
    char buffer[16];
    // Receive returns the 3 bytes that arrived rather than waiting to fill the 16-byte buffer.
    EXPECT_EQ(pair.server->receive(buffer, sizeof buffer, Clock::now() + std::chrono::seconds(5)), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");

    const auto started = Clock::now();
    // Nothing was sent, so the call waits the full 150 ms and returns 0; the 3 s bound shows it
    // did not wait much longer.
    EXPECT_EQ(pair.server->receive(buffer, sizeof buffer, started + milliseconds(150)), 0u);
    EXPECT_GE(Clock::now() - started, milliseconds(150));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));

    // A deadline already past gives nothing, even with bytes waiting.
    ASSERT_TRUE(pair.client->send_all("d"));
    EXPECT_EQ(pair.server->receive(buffer, sizeof buffer, started), 0u);

    pair.client->close();
    // The 'd' is still unread after the client closes: the first receive takes it, and the next
    // returns 0 for the end of stream.
    EXPECT_EQ(pair.server->receive(buffer, sizeof buffer, Clock::now() + std::chrono::seconds(5)), 1u);
    EXPECT_EQ(pair.server->receive(buffer, sizeof buffer, Clock::now() + std::chrono::seconds(5)), 0u);
}

TEST(Connection, InterruptEndsAReceiveWaitingOnAnotherThread) {
    AcceptedConnection pair;
    // Starts at 1, so a 0 afterwards shows that the receive really returned.
    size_t received = 1;
    const auto started = Clock::now();
    std::thread waiter([&] {
        char byte = 0;
        received = pair.server->receive(&byte, 1, Clock::now() + std::chrono::seconds(20));
    });
    std::this_thread::sleep_for(milliseconds(50));
    pair.server->interrupt();
    waiter.join();
    EXPECT_EQ(received, 0u);
    // The deadline was 20 s, so ending well under 10 s means the interrupt ended the wait.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
}

// A request longer than what the server reads still ends in the whole reply
// and a clean end of stream, not a reset that can swallow the reply.
TEST(Connection, FinishSendingEndsCleanlyWithUnreadBytesWaiting) {
    AcceptedConnection pair;
    // The server reads at most 4096 of these 64 KiB, leaving unread bytes behind when it closes.
    ASSERT_TRUE(pair.client->send_all(std::string(64 * 1024, 'x')));
    char buffer[4096];
    ASSERT_GT(pair.server->receive(buffer, sizeof buffer, Clock::now() + std::chrono::seconds(5)), 0u);
    const std::string reply(20000, 'r');
    ASSERT_TRUE(pair.server->send_all(reply.data(), reply.size()));
    // Discards up to 64 KiB of the client's leftover bytes, for at most 300 ms, before the close.
    pair.server->finish_sending(64 * 1024, Clock::now() + milliseconds(300));
    pair.server.reset();
    EXPECT_EQ(pair.client->read_to_clean_end(), reply);
}

TEST(Connection, FinishSendingDiscardsNoLongerThanItsBounds) {
    struct Case {
        const char* name;
        size_t client_sends;  // then the client stays open and silent
        size_t discard_limit;
        milliseconds time;
    };
    // First case: 10 bytes stay far under the 64 KiB limit, so the 150 ms time ends the
    // discarding. Second case: 64 KiB passes the 1024 limit long before the 20 s time runs out.
    const Case cases[] = {
        {"time runs out first", 10, 64 * 1024, milliseconds(150)},
        {"byte limit reached first", 64 * 1024, 1024, milliseconds(20000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AcceptedConnection pair;
        ASSERT_TRUE(pair.client->send_all(std::string(c.client_sends, 'x')));
        const auto started = Clock::now();
        pair.server->finish_sending(c.discard_limit, started + c.time);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
        EXPECT_TRUE(pair.client->closed_by_server());  // the client reads its end of stream
    }
}

TEST(Connection, ThoseThatSentNothingIdleLongestThenTheLongestSinceTheirLastBytes) {
    AcceptedConnection silent_first;
    AcceptedConnection silent_later;
    AcceptedConnection spoke_first;
    AcceptedConnection spoke_later;
    char byte = 0;
    // Each speaker sends and is read in turn, 2 ms apart, so spoke_first's last bytes are older
    // than spoke_later's.
    for (AcceptedConnection* speaker : {&spoke_first, &spoke_later}) {
        ASSERT_TRUE(speaker->client->send_all("."));
        ASSERT_EQ(speaker->server->receive(&byte, 1, Clock::now() + std::chrono::seconds(5)), 1u);
        std::this_thread::sleep_for(milliseconds(2));
    }
    // Listed from idlest to least idle; a connection must never idle longer than itself, so the
    // expectation is false when i equals j.
    const Connection* ranked[] = {silent_first.server.get(), silent_later.server.get(), spoke_first.server.get(),
                                  spoke_later.server.get()};
    for (size_t i = 0; i < std::size(ranked); ++i) {
        for (size_t j = 0; j < std::size(ranked); ++j) {
            SCOPED_TRACE(::testing::Message() << i << " against " << j);
            EXPECT_EQ(ranked[i]->idles_longer_than(*ranked[j]), i < j);
        }
    }
}

TEST(Connection, TheOwnerClosesItsSocket) {
    std::string error;
    OwnedSocket listener(open_listener(0, LARGEST_LISTEN_BACKLOG, error));
    const uint16_t port = bound_port(listener.get());
    { OwnedSocket moved_away = std::move(listener); }
    EXPECT_FALSE(listener.valid());
    EXPECT_FALSE(LoopbackClient(port).connected());
}

}  // namespace
}  // namespace kestrune::platform
