#include "net/peer_service.h"

#include "console/console.h"
#include "net/message_router.h"
#include "net/p2p_node.h"

namespace kestrune::net {
namespace {

using platform::Clock;
using platform::Connection;

class PeerSession final : public platform::ConnectionHandler {
public:
    PeerSession(PeerService& owner, uint64_t id, std::chrono::milliseconds peer_idle_limit)
        : service(owner), router(id), idle_limit(peer_idle_limit) {}

    size_t receive_capacity() const override { return P2P_RECV_BUFFER_SIZE; }
    void received(Connection& connection, std::span<const char> bytes) override {
        const std::optional<LoggedFrame> frame =
            router.process_incoming_data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // Replaying one frame costs a peer nothing: only a logged frame that
        // differs from its last one shows it is doing real work.
        const bool earns_protection = frame && frame != previous;
        if (frame) previous = frame;
        service.routed(connection, earns_protection, idle_limit);
    }
    void ended(Connection& connection) override { connection.close(); }
    void deadline_passed(Connection& connection) override { connection.close(); }

private:
    PeerService& service;
    MessageRouter router;
    std::optional<LoggedFrame> previous;
    // Its own: a set-up after a stop does not change it.
    const std::chrono::milliseconds idle_limit;
};

// IPv4 /16: one operator rarely holds many of them.
uint32_t address_group(uint32_t address) { return address >> 16; }

}  // namespace

std::unique_ptr<platform::ConnectionHandler> PeerService::open(Connection& newcomer) {
    auto session = std::make_unique<PeerSession>(*this, newcomer.id(), idle_limit);
    ranking.add(newcomer.id(), newcomer.accepted_at(), address_group(newcomer.peer_address()));
    newcomer.set_deadline(Clock::now() + idle_limit);
    return session;
}

std::optional<uint64_t> PeerService::make_room(const Connection& newcomer) {
    (void)newcomer;
    const auto now = Clock::now();
    ranking.pass_time(now);
    const std::optional<uint64_t> evicted = ranking.choose_peer_to_evict();
    if (!evicted) {
        refused.count();
        report_refusals(now);
    }
    return evicted;
}

void PeerService::closed(const Connection& connection) { ranking.remove(connection.id()); }

void PeerService::routed(Connection& connection, bool earns_protection, std::chrono::milliseconds peer_idle_limit) {
    const auto now = Clock::now();
    if (earns_protection) ranking.record_frame(connection.id(), now);
    // Refusals after a report wait for the next event past the interval.
    report_refusals(now);
    if (!accepting) return connection.close();
    connection.set_deadline(now + peer_idle_limit);
}

void PeerService::report_refusals(Clock::time_point now) {
    if (const std::optional<uint64_t> count = refused.take_due(now)) {
        console::print_line(console::Stream::err, refused_newcomers_line(*count));
    }
}

}  // namespace kestrune::net
