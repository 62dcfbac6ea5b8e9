/*
 * Tests the socket helpers and open_listener on loopback. They cover handle conversions and
 * failure values, port 0 picking a free port, a taken port refused with the system's reason,
 * rebinding while a closed connection waits in TIME_WAIT, and a send to a vanished peer that fails
 * without ending the process.
 */
#include "platform/listener.h"
#include "testsupport/loopback_client.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kestrune::platform {
namespace {

using kestrune::testsupport::LoopbackClient;

// Accept does not wait: a connection that has just connected may still be
// on its way into the backlog.
SOCKET accept_when_ready(SOCKET listener) {
    uint32_t peer = 0;
    // Up to 100 tries 10 ms apart, about 1 s, before giving up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const SOCKET accepted = accept_connection(listener, peer);
        if (accepted != INVALID_SOCKET) {
            EXPECT_EQ(peer, 0x7f000001u);  // 127.0.0.1
            return accepted;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return INVALID_SOCKET;
}

TEST(Sockets, HandlesCarryDescriptorsAndFailures) {
    WSADATA data;
    // The startup and cleanup calls succeed and report the version requested.
    EXPECT_EQ(WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);
    EXPECT_EQ(WSACleanup(), 0);
#if !defined(_WIN32)  // a Winsock handle is no descriptor
    EXPECT_EQ(to_socket(-1), INVALID_SOCKET);
    EXPECT_EQ(to_descriptor(to_socket(7)), 7);
#endif
    // Closing an invalid handle fails with -1.
    EXPECT_EQ(closesocket(INVALID_SOCKET), -1);
}

TEST(Listener, PortZeroPicksAFreePortAndATakenPortIsRefusedWithItsReason) {
    std::string error;
    const SOCKET first = open_listener(0, SOMAXCONN, error);
    ASSERT_NE(first, INVALID_SOCKET) << error;
    const uint16_t port = bound_port(first);
    EXPECT_NE(port, 0);

    // The port is still held by `first`, so a second bind fails and `error` carries the system's
    // message.
    EXPECT_EQ(open_listener(port, SOMAXCONN, error), INVALID_SOCKET);
    EXPECT_EQ(error, "Address already in use");
    closesocket(first);
}

TEST(Listener, RebindsWhileClosedConnectionsWaitInTimeWait) {
    std::string error;
    const SOCKET listener = open_listener(0, SOMAXCONN, error);
    ASSERT_NE(listener, INVALID_SOCKET) << error;
    const uint16_t port = bound_port(listener);
    {
        LoopbackClient client(port);
        ASSERT_TRUE(client.connected());
        const SOCKET served = accept_when_ready(listener);
        ASSERT_NE(served, INVALID_SOCKET);
        closesocket(served);  // the server closes first: its side enters TIME_WAIT
        EXPECT_TRUE(client.closed_by_server());
    }
    closesocket(listener);

    // The same port must bind again even though the closed connection is still in TIME_WAIT.
    const SOCKET again = open_listener(port, SOMAXCONN, error);
    EXPECT_NE(again, INVALID_SOCKET) << error;
    closesocket(again);
}

TEST(Sockets, SendToAPeerThatHasGoneFailsWithoutEndingTheProcess) {
    std::string error;
    const SOCKET listener = open_listener(0, SOMAXCONN, error);
    ASSERT_NE(listener, INVALID_SOCKET) << error;
    auto client = std::make_unique<LoopbackClient>(bound_port(listener));
    const SOCKET served = accept_when_ready(listener);
    ASSERT_NE(served, INVALID_SOCKET);
    // Destroying the client closes its end, so the peer's side resets once data arrives.
    client.reset();

    // The first send may still be taken; the peer's reset then fails the next.
    const std::string block(65536, 'x');
    long result = 0;
    // Up to 8 sends of 64 KiB, 10 ms apart, stopping at the first negative result; reaching the
    // expectation at all shows the failed send did not end the process.
    for (int i = 0; i < 8 && result >= 0; ++i) {
        result = send_bytes(served, block.data(), block.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LT(result, 0);
    closesocket(served);
    closesocket(listener);
}

}  // namespace
}  // namespace kestrune::platform
