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

// A listener with the shared accept loop on a thread; each connection gets
// "hello" once it sends a byte, then is closed.
class ServedListener {
public:
    explicit ServedListener(size_t capacity) : slots(capacity) {
        std::string error;
        listener = open_listener(0, SOMAXCONN, error);
        port = bound_port(listener);
        loop = std::thread([this] {
            serve_connections(listener, running, slots, [](SOCKET connection) {
                char byte = 0;
                if (::recv(to_descriptor(connection), &byte, 1, 0) == 1) send_bytes(connection, "hello", 5);
                closesocket(connection);
            });
        });
    }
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

    LoopbackClient over_cap(server.port);
    EXPECT_TRUE(over_cap.closed_by_server());

    first.reset();
    second.reset();
    wait_for_slots_in_use(server.slots, 0);
    LoopbackClient later(server.port);
    ASSERT_TRUE(later.send_all("?"));
    EXPECT_EQ(later.read_to_end(), "hello");
}

TEST(ServeConnections, SlotsWaitUntilTheLastIsReleased) {
    ConnectionSlots slots(1);
    ASSERT_TRUE(slots.try_acquire());
    EXPECT_FALSE(slots.try_acquire());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        slots.release();
    });
    slots.wait_until_idle();
    EXPECT_EQ(slots.in_use(), 0u);
    releaser.join();
}

}  // namespace
}  // namespace kestrune::platform
