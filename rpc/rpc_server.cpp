#include "rpc/rpc_server.h"

#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "console/console.h"
#include "platform/connection_server.h"
#include "rpc/http_request.h"
#include "rpc/rpc_reply.h"

namespace kestrune::rpc {

using platform::INVALID_SOCKET;
using platform::SOCKET;

RpcServer::RpcServer(std::shared_ptr<PrivateRpc> facade, std::shared_ptr<chain::Chainstate> chain,
                     RpcLimits server_limits)
    : private_rpc(std::move(facade)), chainstate(std::move(chain)), limits(server_limits),
      set_up_result(set_up_done.get_future()), connections(server_limits.max_connections) {}

RpcServer::~RpcServer() {
    running = false;
    // Paired with the listener's store of the socket and its test of
    // `running`: either this sees the socket and wakes it, or the listener
    // sees `running` false before it accepts.
    const SOCKET waiting = listen_socket.load();
    if (waiting != INVALID_SOCKET) platform::wake_listener(waiting);
    if (listener.joinable()) listener.join();
    // Closed only once no thread can still accept on it, so its number
    // cannot pass to another socket under a pending accept.
    const SOCKET socket = listen_socket.load();
    if (socket != INVALID_SOCKET) platform::closesocket(socket);
    connections.wait_until_idle();
}

void RpcServer::start(uint16_t listen_port) {
    if (listener.joinable()) return;
    port = listen_port;
    running = true;
    listener = std::thread(&RpcServer::listen_loop, this);
}

uint16_t RpcServer::bound_port() const {
    if (!listener.joinable()) return 0;
    return set_up_result.get();
}

void RpcServer::listen_loop() {
    platform::WSADATA data;
    platform::WSAStartup(0x0202, &data);
    std::string error;
    const SOCKET socket = platform::open_listener(port, RPC_LISTEN_BACKLOG, error);
    if (socket == INVALID_SOCKET) {
        console::print_line(console::Stream::err, "[RPC] Cannot listen on port " + std::to_string(port) + ": " + error);
        set_up_done.set_value(0);
        return;
    }
    listen_socket = socket;
    set_up_done.set_value(platform::bound_port(socket));
    platform::serve_connections(socket, running, connections, platform::WhenFull::refuse,
                                [this](platform::Connection& client) { handle_client(client); });
    platform::WSACleanup();
}

uint64_t RpcServer::balance() const {
    if (!private_rpc) return 0;
    const std::shared_ptr<wallet::PrivateWallet> wallet = private_rpc->wallet;
    return wallet ? wallet->balance.load() : 0;
}

namespace {

// Receives until the request is as long as it declares (at most `capacity`
// bytes; a close, an error or the deadline ends the wait with what arrived).
// Returns the byte count, 0 when nothing arrived.
size_t receive_request(platform::Connection& client, char* buffer, size_t capacity,
                       platform::Connection::Clock::time_point deadline) {
    size_t received = 0;
    do {
        const size_t n = client.receive(buffer + received, capacity - received, deadline);
        if (n == 0) break;
        received += n;
    } while (received < capacity && declared_request_length(std::string_view(buffer, received)) > received);
    return received;
}

}  // namespace

void RpcServer::handle_client(platform::Connection& client) {
    client.set_send_timeout(RPC_SEND_TIMEOUT_SECONDS);
    char buffer[RPC_RECV_BUFFER_SIZE];
    const size_t received =
        receive_request(client, buffer, sizeof buffer, client.accepted_at() + limits.request_deadline);
    if (received == 0) return;
    const ReplySources sources{
        [this] { return chainstate->get_tip(); },
        [this] { return balance(); },
        [] { return static_cast<int64_t>(std::time(nullptr)); },
    };
    const std::string body = reply_body(choose_method(std::string_view(buffer, received)), sources);
    // One buffer, so the reply leaves in one send rather than two segments.
    const std::string reply = header_block(body.size()) + body;
    if (!client.send_all(reply.data(), reply.size())) return;
    client.finish_sending(limits.discard_limit_bytes, platform::Connection::Clock::now() + limits.discard_time);
}

}  // namespace kestrune::rpc
