#include "rpc/rpc_server.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <thread>
#include <utility>

#include "console/console.h"

namespace kestrune::rpc {

using platform::OwnedSocket;

namespace {

// One per core up to the maximum, and never more than connections allowed.
size_t loop_threads(size_t max_connections) {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<size_t>(1, std::min({cores, size_t{RPC_MAX_LOOP_THREADS}, max_connections}));
}

}  // namespace

RpcServer::RpcServer(std::shared_ptr<PrivateRpc> facade, std::shared_ptr<chain::Chainstate> chain,
                     RpcLimits server_limits)
    : private_rpc(std::move(facade)), chainstate(std::move(chain)), limits(server_limits),
      service(ReplySources{
                  [this] { return chainstate->get_tip(); },
                  [this] { return balance(); },
                  [] { return static_cast<int64_t>(std::time(nullptr)); },
              },
              server_limits.request_deadline) {}

RpcServer::~RpcServer() { loops.clear(); }

void RpcServer::start(uint16_t listen_port) {
    if (started) return;
    started = true;
    platform::WSADATA data;
    platform::WSAStartup(0x0202, &data);
    const size_t threads = loop_threads(limits.max_connections);
    // The first listener picks the port when asked for any; the others join it.
    std::vector<OwnedSocket> listeners;
    uint16_t bound = listen_port;
    for (size_t i = 0; i < threads; ++i) {
        std::string error;
        OwnedSocket listener(platform::open_listener(bound, RPC_LISTEN_BACKLOG, error, platform::PortSharing::shared));
        if (!listener.valid()) {
            console::print_line(console::Stream::err,
                                "[RPC] Cannot listen on port " + std::to_string(listen_port) + ": " + error);
            return;
        }
        bound = platform::bound_port(listener.get());
        listeners.push_back(std::move(listener));
    }
    const platform::ReplyLimits reply_limits{std::chrono::seconds(RPC_SEND_TIMEOUT_SECONDS), limits.discard_limit_bytes,
                                             limits.discard_time};
    for (size_t i = 0; i < threads; ++i) {
        // The cap is split between the loops, each holding its part alone.
        const size_t share = limits.max_connections / threads + (i < limits.max_connections % threads ? 1 : 0);
        auto loop = std::make_unique<platform::EventLoop>(service, platform::WhenFull::wait, share, reply_limits);
        loop->call([&] { loop->add_listener(std::move(listeners[i])); });
        loops.push_back(std::move(loop));
    }
    port = bound;
}

uint64_t RpcServer::balance() const {
    if (!private_rpc) return 0;
    const std::shared_ptr<wallet::PrivateWallet> wallet = private_rpc->wallet;
    return wallet ? wallet->balance.load() : 0;
}

}  // namespace kestrune::rpc
