/*
 * Gathers one request per connection and answers it once: when the declared length has arrived or
 * the buffer is full, when the client ends its stream, or when the accept deadline passes.
 * RpcService opens one RpcRequest per accepted connection, and its text goes through choose_method
 * and reply_body to a single reply before the close.
 */
#include "rpc/rpc_connection.h"

#include <string>
#include <string_view>

#include "rpc/http_request.h"

namespace kestrune::rpc {
namespace {

using platform::Connection;
using platform::Linger;

class RpcRequest final : public platform::ConnectionHandler {
public:
    explicit RpcRequest(const ReplySources& reply_sources) : sources(reply_sources) {}

    // The loop is offered only what remains of the 4096 bytes: with 4000 gathered, 96.
    size_t receive_capacity() const override { return RPC_RECV_BUFFER_SIZE - request.size(); }

    void received(Connection& connection, std::span<const char> bytes) override {
        request.append(bytes.data(), bytes.size());
        // Waits only while below the buffer size and short of the declared length, so a full
        // buffer is answered even when the client declared more.
        if (request.size() < RPC_RECV_BUFFER_SIZE && declared_request_length(request) > request.size()) return;
        answer(connection, Linger::if_bytes_wait);
    }

    void ended(Connection& connection) override {
        if (request.empty()) return connection.close();
        answer(connection, Linger::if_bytes_wait);
    }

    // The client may still be sending the rest of what it declared.
    void deadline_passed(Connection& connection) override {
        if (request.empty()) return connection.close();
        answer(connection, Linger::always);
    }

private:
    void answer(Connection& connection, Linger linger) {
        // The reply is chosen from whatever has arrived, even a partial request, since the method
        // is found by substring search.
        const std::string body = reply_body(choose_method(request), sources);
        // One buffer, so the reply leaves in one send rather than two segments.
        connection.reply_and_close(header_block(body.size()) + body, linger);
    }

    // Refers to the service's sources, so the service must outlive every handler it opens.
    const ReplySources& sources;
    std::string request;
};

}  // namespace

std::unique_ptr<platform::ConnectionHandler> RpcService::open(Connection& newcomer) {
    newcomer.set_deadline(newcomer.accepted_at() + deadline);
    return std::make_unique<RpcRequest>(sources);
}

}  // namespace kestrune::rpc
