#include "net/peer_service.h"

#include <vector>

#include "net/p2p_node.h"

namespace kestrune::net {
namespace {

using platform::Clock;
using platform::Connection;

class PeerSession final : public platform::ConnectionHandler {
public:
    PeerSession(PeerService& owner, std::chrono::milliseconds peer_idle_limit)
        : service(owner), idle_limit(peer_idle_limit) {}

    size_t receive_capacity() const override { return P2P_RECV_BUFFER_SIZE; }
    void received(Connection& connection, std::span<const char> bytes) override {
        service.route(connection, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), idle_limit);
    }
    void ended(Connection& connection) override { connection.close(); }
    void deadline_passed(Connection& connection) override { connection.close(); }

private:
    PeerService& service;
    // Its own: a set-up after a stop does not change it.
    const std::chrono::milliseconds idle_limit;
};

// IPv4 /16: one operator rarely holds many of them.
uint32_t address_group(uint32_t address) { return address >> 16; }

}  // namespace

std::unique_ptr<platform::ConnectionHandler> PeerService::open(Connection& newcomer) {
    auto session = std::make_unique<PeerSession>(*this, idle_limit);
    peers.emplace(newcomer.id(),
                  PeerSnapshot{newcomer.id(), newcomer.accepted_at(), {}, address_group(newcomer.peer_address())});
    newcomer.set_deadline(Clock::now() + idle_limit);
    return session;
}

std::optional<uint64_t> PeerService::make_room(const Connection& newcomer) {
    (void)newcomer;
    std::vector<PeerSnapshot> snapshot;
    snapshot.reserve(peers.size());
    for (const auto& [id, peer] : peers) snapshot.push_back(peer);
    return choose_peer_to_evict(snapshot, Clock::now());
}

void PeerService::closed(const Connection& connection) { peers.erase(connection.id()); }

void PeerService::route(Connection& connection, const uint8_t* data, size_t length,
                        std::chrono::milliseconds peer_idle_limit) {
    const auto now = Clock::now();
    if (router.process_incoming_data(data, length)) {
        if (const auto peer = peers.find(connection.id()); peer != peers.end()) peer->second.last_good_frame = now;
    }
    if (!accepting) return connection.close();
    connection.set_deadline(now + peer_idle_limit);
}

}  // namespace kestrune::net
