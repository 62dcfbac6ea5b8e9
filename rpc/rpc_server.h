// The node's JSON-RPC service over HTTP/1.1: one request and one reply per
// connection. A listener thread accepts; each connection is served on a
// thread of its own, which receives the request (at most
// RPC_RECV_BUFFER_SIZE bytes, and no later than the connection's deadline),
// sends the header block and the body chosen by choose_method/reply_body,
// ends its side, takes in what the client still sends (bounded) and closes.
// Nothing is written to the console except one line on standard error when
// the listener cannot be set up.
//
// start and the destructor are called from one thread. No credentials are
// asked for: the service is read-only and answers anyone who can connect.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>

#include "chain/chainstate.h"
#include "platform/connection.h"
#include "platform/connection_slots.h"
#include "platform/listener.h"
#include "platform/sockets.h"
#include "rpc/private_rpc.h"

namespace kestrune::rpc {

constexpr uint16_t RPC_PORT = 8545;
// Connections the kernel completes before the listener accepts them. With a
// short queue a burst of clients overflows it and each dropped handshake
// stalls its client for a second or more before the retry.
constexpr int RPC_LISTEN_BACKLOG = platform::LARGEST_LISTEN_BACKLOG;
constexpr size_t RPC_RECV_BUFFER_SIZE = 4096;
// Connections served at once; more are closed on arrival. Each holds a thread
// for at most the limits below, so 256 serves many times the load one
// listener thread can accept while bounding threads and memory.
constexpr size_t RPC_MAX_CONNECTIONS = 256;
// The whole request must arrive within this long of the accept, however
// slowly it trickles in; then the server answers from what has arrived.
constexpr int RPC_RECV_TIMEOUT_SECONDS = 5;
// A reply send that cannot go on for this long (the client reads nothing) fails.
constexpr int RPC_SEND_TIMEOUT_SECONDS = 5;
// After the reply, what the client still sends is read and thrown away, up
// to this many bytes and for this long, so that the close is clean.
constexpr size_t RPC_DISCARD_LIMIT_BYTES = 64 * 1024;
constexpr std::chrono::milliseconds RPC_DISCARD_TIME{1000};

// How much a server holds and how long it waits. The defaults are the node's;
// tests shorten them.
struct RpcLimits {
    size_t max_connections = RPC_MAX_CONNECTIONS;
    std::chrono::milliseconds request_deadline{RPC_RECV_TIMEOUT_SECONDS * 1000};
    size_t discard_limit_bytes = RPC_DISCARD_LIMIT_BYTES;
    std::chrono::milliseconds discard_time = RPC_DISCARD_TIME;
};

class RpcServer {
public:
    // Keeps both (either may be empty for "getbalance"; the chain state is
    // needed for the replies that show the tip). No socket or thread work.
    RpcServer(std::shared_ptr<PrivateRpc> facade, std::shared_ptr<chain::Chainstate> chain, RpcLimits limits = {});

    // Stops accepting (a waiting accept is woken), then waits for the
    // connections being served, which the limits bound.
    ~RpcServer();

    RpcServer(const RpcServer&) = delete;
    RpcServer& operator=(const RpcServer&) = delete;

    // Starts the listener thread on `port` (0: any free port) and returns at
    // once; the socket set-up runs on that thread. If it fails, standard
    // error gets "[RPC] Cannot listen on port <port>: <reason>" and nothing
    // serves. A second call is ignored.
    void start(uint16_t listen_port);

    // Waits for the set-up to finish; the port the listener is bound to, or
    // 0 when the set-up failed or start was never called.
    uint16_t bound_port() const;

private:
    void listen_loop();
    void handle_client(platform::Connection& client);
    uint64_t balance() const;

    std::shared_ptr<PrivateRpc> private_rpc;
    std::shared_ptr<chain::Chainstate> chainstate;
    const RpcLimits limits;
    uint16_t port = 0;
    std::atomic<bool> running{false};
    std::thread listener;
    // The listening socket, for the destructor to wake; INVALID_SOCKET until
    // the set-up succeeds.
    std::atomic<platform::SOCKET> listen_socket{platform::INVALID_SOCKET};
    std::promise<uint16_t> set_up_done;
    std::shared_future<uint16_t> set_up_result;
    platform::ConnectionSlots connections;
};

}  // namespace kestrune::rpc
