// The node's JSON-RPC service over HTTP/1.1: one request and one reply per
// connection. A listener thread accepts; each connection is served on a
// detached thread of its own, which receives once (at most
// RPC_RECV_BUFFER_SIZE bytes), sends the header block and the body chosen by
// choose_method/reply_body, and closes. Nothing is written to the console
// except one line on standard error when the listener cannot be set up.
//
// start and the destructor are called from one thread. No credentials are
// asked for: the service is read-only and answers anyone who can connect.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>

#include "chain/chainstate.h"
#include "platform/connection_server.h"
#include "platform/sockets.h"
#include "rpc/private_rpc.h"

namespace kestrune::rpc {

constexpr uint16_t RPC_PORT = 8545;
// Connections the kernel completes before the listener accepts them. With a
// short queue a burst of clients overflows it and each dropped handshake
// stalls its client for a second or more before the retry.
constexpr int RPC_LISTEN_BACKLOG = SOMAXCONN;
constexpr size_t RPC_RECV_BUFFER_SIZE = 4096;
// Connections served at once; more are closed on arrival. Each holds a thread
// for at most the two time-outs below, so 256 serves many times the load one
// listener thread can accept while bounding threads and memory.
constexpr size_t RPC_MAX_CONNECTIONS = 256;
// A client that sends nothing (or reads nothing) for this long is dropped.
constexpr int RPC_RECV_TIMEOUT_SECONDS = 5;
constexpr int RPC_SEND_TIMEOUT_SECONDS = 5;

class RpcServer {
public:
    // Keeps both (either may be empty for "getbalance"; the chain state is
    // needed for the replies that show the tip). No socket or thread work.
    RpcServer(std::shared_ptr<PrivateRpc> facade, std::shared_ptr<chain::Chainstate> chain);

    // Stops accepting (a waiting accept is woken), then waits for the
    // connections being served, which the time-outs bound.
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
    void handle_client(platform::SOCKET client);
    uint64_t balance() const;

    std::shared_ptr<PrivateRpc> private_rpc;
    std::shared_ptr<chain::Chainstate> chainstate;
    uint16_t port = 0;
    std::atomic<bool> running{false};
    std::thread listener;
    // The listening socket, for the destructor to wake; INVALID_SOCKET until
    // the set-up succeeds.
    std::atomic<platform::SOCKET> listen_socket{platform::INVALID_SOCKET};
    std::promise<uint16_t> set_up_done;
    std::shared_future<uint16_t> set_up_result;
    platform::ConnectionSlots connections{RPC_MAX_CONNECTIONS};
};

}  // namespace kestrune::rpc
