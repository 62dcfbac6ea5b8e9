// Admitting a connection can fail for want of memory; that must close this
// one connection and leave the loop serving.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "platform/listener.h"
#include "platform/tests/failing_allocation.h"
#include "testsupport/loopback_client.h"

namespace kestrune::platform {
namespace {

using kestrune::testsupport::fail_next_allocation;
using kestrune::testsupport::LoopbackClient;

class Served final : public Service {
    class Handler final : public ConnectionHandler {
        size_t receive_capacity() const override { return 64; }
        void received(Connection& connection, std::span<const char>) override {
            connection.reply_and_close("served", Linger::if_bytes_wait);
        }
        void ended(Connection& connection) override { connection.close(); }
        void deadline_passed(Connection& connection) override { connection.close(); }
    };

public:
    std::unique_ptr<ConnectionHandler> open(Connection&) override { return std::make_unique<Handler>(); }
};

TEST(EventLoopAdmission, AConnectionThatCannotBeAdmittedIsClosedAndTheLoopGoesOn) {
    Served service;
    EventLoop loop(service, WhenFull::wait, 4);
    std::string error;
    ASSERT_TRUE(loop.listen(0, LARGEST_LISTEN_BACKLOG, error)) << error;
    const uint16_t port = loop.listening_port();

    // Once a first connection is served, the loop allocates nothing until it
    // admits the next one; opening a client allocates nothing either. So the
    // armed failure falls to the admission of the next connection.
    EXPECT_EQ(kestrune::testsupport::request_reply(port, "x"), "served");
    fail_next_allocation = true;
    LoopbackClient unlucky(port);
    EXPECT_TRUE(unlucky.closed_by_server());
    EXPECT_FALSE(fail_next_allocation.load());

    EXPECT_EQ(kestrune::testsupport::request_reply(port, "x"), "served");
}

}  // namespace
}  // namespace kestrune::platform
