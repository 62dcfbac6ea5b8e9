#include "net/p2p_node.h"

#include <array>
#include <atomic>
#include <string>
#include <thread>

#include "console/console.h"
#include "net/message_router.h"
#include "platform/connection.h"
#include "platform/connection_server.h"
#include "platform/connection_slots.h"
#include "platform/listener.h"
#include "platform/sockets.h"

namespace kestrune::net {

using platform::INVALID_SOCKET;
using platform::SOCKET;

class P2PNodeImpl {
public:
    explicit P2PNodeImpl(uint16_t listen_port) : port(listen_port) {
        platform::WSADATA data;
        platform::WSAStartup(0x0202, &data);
    }

    // Does nothing while running, even after a failed set-up.
    void set_up(const PeerLimits& limits);
    void stop_sequence();
    uint16_t listening_port() const { return listen_socket == 0 ? 0 : platform::bound_port(listen_socket); }

private:
    void accept_loop(SOCKET listener, std::chrono::milliseconds idle_limit);
    void handle_peer(platform::Connection& peer, std::chrono::milliseconds idle_limit);

    const uint16_t port;
    std::atomic<bool> running{false};
    // Written only by set_up and the stop sequence, on the caller's thread;
    // the accept thread is handed the handle when it starts.
    SOCKET listen_socket = 0;
    std::thread accept_thread;
    platform::ConnectionSlots peers{P2P_MAX_PEERS};
};

namespace {

// Deliberately never freed: detached peer threads read the instance until
// their pending read returns, which may be after exit processing began.
P2PNodeImpl* g_node_instance = nullptr;

}  // namespace

void P2PNodeImpl::set_up(const PeerLimits& limits) {
    if (running) return;
    running = true;
    peers.set_capacity(limits.max_peers);
    std::string error;
    const SOCKET listener = platform::open_listener(port, platform::LARGEST_LISTEN_BACKLOG, error);
    if (listener == INVALID_SOCKET) {
        console::print_line(console::Stream::err, "[P2P] Cannot listen on port " + std::to_string(port) + ": " + error);
        return;
    }
    listen_socket = listener;
    accept_thread = std::thread(&P2PNodeImpl::accept_loop, this, listener, limits.idle_limit);
}

void P2PNodeImpl::stop_sequence() {
    running = false;
    if (listen_socket != 0) platform::wake_listener(listen_socket);
    if (accept_thread.joinable()) accept_thread.join();
    // Closed only once the accept thread is gone, so its number cannot be
    // reused under a pending accept.
    if (listen_socket != 0) {
        platform::closesocket(listen_socket);
        listen_socket = 0;
    }
    platform::WSACleanup();
}

void P2PNodeImpl::accept_loop(SOCKET listener, std::chrono::milliseconds idle_limit) {
    // Each run of the loop hands its own idle limit to its peers, so that
    // peers left over from before a stop never read a later set-up's value.
    platform::serve_connections(listener, running, peers, platform::WhenFull::replace_idlest,
                                [this, idle_limit](platform::Connection& peer) { handle_peer(peer, idle_limit); });
}

void P2PNodeImpl::handle_peer(platform::Connection& peer, std::chrono::milliseconds idle_limit) {
    std::array<uint8_t, P2P_RECV_BUFFER_SIZE> buffer;
    MessageRouter router;
    while (running) {
        const size_t n = peer.receive(buffer.data(), buffer.size(), platform::Connection::Clock::now() + idle_limit);
        if (n == 0) break;
        router.process_incoming_data(buffer.data(), n);
    }
}

void P2PNode::start() {
    if (g_node_instance == nullptr) g_node_instance = new P2PNodeImpl(port);
    g_node_instance->set_up(limits);
    console::print(console::Stream::out,
                   "[P2P] Network Active on port " + std::to_string(port) + " (TCP, unencrypted)\n");
}

void P2PNode::stop() {
    if (g_node_instance != nullptr) g_node_instance->stop_sequence();
}

uint16_t P2PNode::listening_port() { return g_node_instance == nullptr ? 0 : g_node_instance->listening_port(); }

}  // namespace kestrune::net
