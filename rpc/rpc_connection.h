// One JSON-RPC exchange as the event loop sees it: the request is gathered
// until it is as long as it declares (at most RPC_RECV_BUFFER_SIZE bytes),
// until the client ends its stream or until the deadline from the accept;
// then the reply chosen from what arrived leaves and the connection closes.
// A connection that brought nothing is closed without a reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

#include "platform/event_loop.h"
#include "rpc/rpc_reply.h"

namespace kestrune::rpc {

constexpr size_t RPC_RECV_BUFFER_SIZE = 4096;

// Makes the handler of each connection; shared by the server's loop
// threads, so it keeps nothing that changes.
class RpcService final : public platform::Service {
public:
    RpcService(ReplySources reply_sources, std::chrono::milliseconds request_deadline)
        : sources(std::move(reply_sources)), deadline(request_deadline) {}

    std::unique_ptr<platform::ConnectionHandler> open(platform::Connection& newcomer) override;

    const ReplySources sources;

private:
    const std::chrono::milliseconds deadline;
};

}  // namespace kestrune::rpc
