// kestruned: the node daemon. Takes no arguments, reads no configuration;
// every port, path and limit is a constant of the program.
#include <csignal>
#include <memory>
#include <string>

#include "chain/chainstate.h"
#include "console/console.h"
#include "core/circuit.h"
#include "core/genesis.h"
#include "core/hash.h"
#include "core/sleep_forever.h"
#include "net/p2p_node.h"
#include "platform/descriptor_limit.h"
#include "rpc/private_rpc.h"
#include "rpc/rpc_server.h"
#include "shielded/private_mempool.h"
#include "shielded/private_wallet.h"
#include "shielded/zk_verifier.h"

namespace {

constexpr size_t kPrintedHashDigits = 16;
constexpr uint64_t kChainId = 1;
// Settings kept with the pool (none of them limits it).
constexpr kestrune::mempool::PrivateMempool::Config kPoolConfig{50000, 10, 65536, 100};

void print_banner() {
    kestrune::console::print(kestrune::console::Stream::out,
                             "================================================\n"
                             "   KESTRUNE NETWORK - MAINNET v1.0.0            \n"
                             "   STATUS: INITIALIZING                         \n"
                             "================================================\n");
}

// Each service holds at most its share of the descriptors, so a flood of
// connections on one leaves the other (and the node's own files) enough.
size_t connection_share() {
    constexpr size_t kServices = 2;  // the peer listener and the RPC server
    return kestrune::platform::descriptor_share(kestrune::platform::raise_descriptor_limit(), kServices);
}

}  // namespace

int main() {
    // A reader of the console that goes away must cost its lines, not the
    // node: a failed write is then an error the console drops. Windows has
    // no such signal; there the write fails.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    using namespace kestrune;
    print_banner();

    // Everything made here lives until the process ends: main never returns.
    auto chainstate = std::make_shared<chain::Chainstate>(std::string("mainnet_data"));
    std::shared_ptr<state::StateDB> db = chainstate->get_db();

    const privacy::ZkVerifier verifier{circuit_id()};
    mempool::AnchorProvider anchor_provider = [db] { return db->get_root(); };
    auto pool = std::make_shared<mempool::PrivateMempool>(kPoolConfig, verifier, std::move(anchor_provider));
    auto wallet = std::make_shared<wallet::PrivateWallet>();
    const size_t share = connection_share();

    net::P2PNode p2p(net::P2P_PORT, {.max_peers = share});
    p2p.start();
    console::print(console::Stream::out, "[P2P] Listening on port 3018\n");

    auto facade = std::make_shared<rpc::PrivateRpc>(wallet, pool, kChainId);
    rpc::RpcServer rpc_server(facade, chainstate, {.max_connections = share});
    rpc_server.start(rpc::RPC_PORT);
    console::print(console::Stream::out, "[RPC] JSON-RPC Interface active on port 8545\n");

    console::print(console::Stream::out,
                   "[MAINNET] Genesis Hash: " +
                       hash::hash_hex(create_mainnet_genesis().header.hash()).substr(0, kPrintedHashDigits) + "...\n");
    console::print(console::Stream::out, "[SYSTEM] Network is LIVE. Waiting for peers...\n");
    sleep_forever();
}
