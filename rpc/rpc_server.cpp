/*
 * Builds the RPC server. The constructor wires the reply sources to the chain state, the wallet
 * balance and the wall clock, and start creates the event loop and its listener once. The sources
 * capture the server itself, so the server must stay in place while the loop runs, and the
 * destructor stops the loop first.
 */
#include "rpc/rpc_server.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <thread>
#include <utility>

#include "console/console.h"

namespace kestrune::rpc {

namespace {

// One per core up to the maximum.
size_t loop_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, RPC_MAX_LOOP_THREADS); }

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

// Stops the loop before any member is destroyed, because its handlers reach chainstate and
// private_rpc through the service.
RpcServer::~RpcServer() { loop.reset(); }

void RpcServer::start(uint16_t listen_port) {
    if (loop) return;
    platform::WSADATA data;
    platform::WSAStartup(0x0202, &data);
    const platform::ReplyLimits reply_limits{std::chrono::seconds(RPC_SEND_TIMEOUT_SECONDS), limits.discard_limit_bytes,
                                             limits.discard_time};
    loop = std::make_unique<platform::EventLoop>(service, platform::WhenFull::wait, limits.max_connections,
                                                 reply_limits, loop_threads());
    const std::string port_text = std::to_string(listen_port);
    std::string error;
    // The port text is captured by value, so the callback does not rely on start's locals when it
    // runs.
    if (!loop->listen(listen_port, RPC_LISTEN_BACKLOG, error, [port_text] {
            console::print_line(console::Stream::err, "[RPC] Now listening on port " + port_text);
        }))
        console::print_line(console::Stream::err, "[RPC] Cannot listen on port " + port_text + ": " + error);
}

uint64_t RpcServer::balance() const {
    // Returns zero without a facade or without a wallet, and the local shared_ptr keeps the wallet
    // alive across the load.
    if (!private_rpc) return 0;
    const std::shared_ptr<wallet::PrivateWallet> wallet = private_rpc->wallet;
    return wallet ? wallet->balance.load() : 0;
}

}  // namespace kestrune::rpc
