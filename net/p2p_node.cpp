#include "net/p2p_node.h"

#include <string>
#include <utility>

#include "console/console.h"
#include "net/peer_service.h"
#include "platform/event_loop.h"
#include "platform/listener.h"
#include "platform/sockets.h"

namespace kestrune::net {

class P2PNodeImpl {
public:
    explicit P2PNodeImpl(uint16_t listen_port) : port(listen_port) {
        platform::WSADATA data;
        platform::WSAStartup(0x0202, &data);
    }

    // Does nothing while running, even while a failed set-up is retried.
    void set_up(const PeerLimits& limits);
    void stop_sequence();
    uint16_t listening_port() const { return loop.listening_port(); }

private:
    const uint16_t port;
    bool running = false;
    PeerService peers;
    // One thread for every peer, started with the instance and kept with it.
    platform::EventLoop loop{peers, platform::WhenFull::make_room, SIZE_MAX};
};

namespace {

// Deliberately never freed: its loop thread may still be routing a chunk
// when exit processing begins.
P2PNodeImpl* g_node_instance = nullptr;

}  // namespace

void P2PNodeImpl::set_up(const PeerLimits& limits) {
    if (running) return;
    running = true;
    loop.call([&] {
        peers.idle_limit = limits.idle_limit;
        peers.accepting = true;
    });
    loop.set_capacity(limits.max_peers);
    const std::string port_text = std::to_string(port);
    std::string error;
    if (!loop.listen(port, platform::LARGEST_LISTEN_BACKLOG, error, [port_text] {
            console::print_line(console::Stream::err, "[P2P] Now listening on port " + port_text);
        }))
        console::print_line(console::Stream::err, "[P2P] Cannot listen on port " + port_text + ": " + error);
}

void P2PNodeImpl::stop_sequence() {
    running = false;
    loop.stop_listening();
    loop.call([this] { peers.accepting = false; });
    platform::WSACleanup();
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
