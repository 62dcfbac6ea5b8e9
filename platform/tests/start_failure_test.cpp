// Starting a connection can fail for want of memory as well as of threads;
// either must close that one connection and leave the loop serving.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/connection_server.h"
#include "platform/listener.h"
#include "platform/tests/failing_allocation.h"
#include "testsupport/loopback_client.h"

namespace kestrune::platform {
namespace {

using kestrune::testsupport::fail_next_allocation;
using kestrune::testsupport::LoopbackClient;

TEST(ServeConnections, AConnectionThatCannotBeStartedIsClosedAndTheLoopGoesOn) {
    std::string error;
    const SOCKET listener = open_listener(0, LARGEST_LISTEN_BACKLOG, error);
    ASSERT_NE(listener, INVALID_SOCKET) << error;
    const uint16_t port = bound_port(listener);
    std::atomic<bool> running{true};
    ConnectionSlots slots(4);
    std::thread loop([&] {
        serve_connections(listener, running, slots, WhenFull::refuse,
                          [](Connection& connection) { connection.send_all("served", 6); });
    });

    // Once a first connection is served, the loop allocates nothing until it
    // starts the next one; opening a client allocates nothing either. So the
    // armed failure falls to the start of the next connection.
    EXPECT_EQ(LoopbackClient(port).read_to_end(), "served");
    fail_next_allocation = true;
    LoopbackClient unlucky(port);
    EXPECT_TRUE(unlucky.closed_by_server());
    EXPECT_FALSE(fail_next_allocation.load());

    LoopbackClient next(port);
    EXPECT_EQ(next.read_to_end(), "served");

    running = false;
    wake_listener(listener);
    loop.join();
    slots.wait_until_idle();
    closesocket(listener);
}

}  // namespace
}  // namespace kestrune::platform
