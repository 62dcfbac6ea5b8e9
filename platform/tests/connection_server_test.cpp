/*
 * Tests serve_connections and ConnectionSlots. ServedListener runs the accept loop on its own
 * thread over a listener on a system-chosen port, with a handler that echoes bytes until '?'.
 * Loopback clients then check how many slots are held, what happens over the cap under `refuse`
 * and `replace_idlest`, and the slot calls made directly. Because accepting and releasing happen
 * on other threads, the tests poll the slot count before asserting.
 */
#include "platform/connection_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/listener.h"
#include "testsupport/loopback_client.h"

namespace kestrune::platform {
namespace {

using kestrune::testsupport::LoopbackClient;

// A listener with the shared accept loop on a thread. Each connection has
// every byte it sends echoed, until it sends '?': then it gets "hello" and
// is closed.
class ServedListener {
public:
    // Port 0 leaves the choice to the system; `bound_port` reads back what was picked.
    explicit ServedListener(size_t capacity, WhenFull when_full = WhenFull::refuse) : slots(capacity) {
        std::string error;
        listener = open_listener(0, SOMAXCONN, error);
        port = bound_port(listener);
        loop = std::thread([this, when_full] {
            serve_connections(listener, running, slots, when_full, [](Connection& connection) {
                char byte = 0;
                // Each byte gets a 10 s deadline; a receive that returns anything other than 1
                // ends the handler, which is how a client's close frees its slot.
                while (connection.receive(&byte, 1, Connection::Clock::now() + std::chrono::seconds(10)) == 1) {
                    if (byte == '?') {
                        connection.send_all("hello", 5);
                        return;
                    }
                    connection.send_all(&byte, 1);
                }
            });
        });
    }
    // Shutdown order: clear the flag, wake the listener so the loop sees it, join the loop, then
    // wait for running handlers to release their slots before the listener socket is closed.
    ~ServedListener() {
        running = false;
        wake_listener(listener);
        loop.join();
        slots.wait_until_idle();
        closesocket(listener);
    }

    std::atomic<bool> running{true};
    ConnectionSlots slots;
    SOCKET listener = INVALID_SOCKET;
    uint16_t port = 0;
    std::thread loop;
};

void wait_for_slots_in_use(ConnectionSlots& slots, size_t count) {
    // Gives up silently after 500 tries 10 ms apart, about 5 s, and leaves the failure to the
    // caller's expectations.
    for (int i = 0; i < 500 && slots.in_use() != count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(ServeConnections, ServesEachConnectionOnItsOwnThread) {
    ServedListener server(4);
    std::vector<std::unique_ptr<LoopbackClient>> waiting;
    for (int i = 0; i < 4; ++i) waiting.push_back(std::make_unique<LoopbackClient>(server.port));
    wait_for_slots_in_use(server.slots, 4);
    EXPECT_EQ(server.slots.in_use(), 4u);  // all four are held open at once
    for (auto& client : waiting) {
        ASSERT_TRUE(client->send_all("?"));
        EXPECT_EQ(client->read_to_end(), "hello");
    }
}

TEST(ServeConnections, ClosesConnectionsOverTheCapAtOnceAndServesAgainWhenSlotsFree) {
    ServedListener server(2);
    auto first = std::make_unique<LoopbackClient>(server.port);
    auto second = std::make_unique<LoopbackClient>(server.port);
    wait_for_slots_in_use(server.slots, 2);

    // Both slots are held under `refuse`, so this third connection is accepted and closed at once.
    LoopbackClient over_cap(server.port);
    EXPECT_TRUE(over_cap.closed_by_server());

    // Closing both clients ends their handlers' receives, which frees the two slots the next
    // client needs.
    first.reset();
    second.reset();
    wait_for_slots_in_use(server.slots, 0);
    LoopbackClient later(server.port);
    ASSERT_TRUE(later.send_all("?"));
    EXPECT_EQ(later.read_to_end(), "hello");
}

// A newcomer to a full listener takes the place of the connection that has
// idled longest; one that keeps sending keeps its slot.
TEST(ServeConnections, ANewcomerDisplacesTheIdlestConnection) {
    ServedListener server(2, WhenFull::replace_idlest);
    // Talking sends one byte; silent, which connects after it, never sends. A connection that sent
    // nothing counts as idler, so silent is displaced first.
    LoopbackClient talking(server.port);
    ASSERT_TRUE(talking.send_all("a"));
    ASSERT_EQ(talking.read_exactly(1), "a");
    LoopbackClient silent(server.port);
    wait_for_slots_in_use(server.slots, 2);

    LoopbackClient newcomer(server.port);
    EXPECT_TRUE(silent.closed_by_server());
    ASSERT_TRUE(newcomer.send_all("b"));
    EXPECT_EQ(newcomer.read_exactly(1), "b");

    // Now the talking connection's last byte is the oldest: it gives way next.
    LoopbackClient later(server.port);
    EXPECT_TRUE(talking.closed_by_server());
    ASSERT_TRUE(newcomer.send_all("?"));
    EXPECT_EQ(newcomer.read_to_end(), "hello");
    ASSERT_TRUE(later.send_all("?"));
    EXPECT_EQ(later.read_to_end(), "hello");
}

TEST(ConnectionSlots, WaitUntilTheLastIsReleased) {
    ConnectionSlots slots(1);
    Connection held{OwnedSocket()};
    Connection refused{OwnedSocket()};
    // With a capacity of 1, the first acquire succeeds and the second is refused.
    ASSERT_TRUE(slots.try_acquire(held));
    EXPECT_FALSE(slots.try_acquire(refused));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        slots.release(held);
    });
    slots.wait_until_idle();
    EXPECT_EQ(slots.in_use(), 0u);
    releaser.join();
}

TEST(ConnectionSlots, ANewcomerGetsTheSlotOnlyOnceTheDisplacedOneLetsGo) {
    ConnectionSlots slots(1);
    Connection held{OwnedSocket()};
    Connection newcomer{OwnedSocket()};
    ASSERT_TRUE(slots.try_acquire(held));
    // Held is never released during this call, so the 50 ms wait runs out and the count stays at
    // 1.
    EXPECT_FALSE(slots.acquire_in_place_of_idlest(newcomer, std::chrono::milliseconds(50)));
    EXPECT_EQ(slots.in_use(), 1u);

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        slots.release(held);
    });
    // This succeeds only after the releaser frees `held` about 50 ms later; the newcomer then
    // takes that same single slot.
    EXPECT_TRUE(slots.acquire_in_place_of_idlest(newcomer, std::chrono::seconds(10)));
    releaser.join();
    EXPECT_EQ(slots.in_use(), 1u);
    slots.release(newcomer);
}

}  // namespace
}  // namespace kestrune::platform
