/*
 * Maps raw request bytes to one of five methods by substring search, and renders each method's
 * JSON-RPC body from the tip, balance and clock sources. Callers pass the result of choose_method
 * to reply_body and put header_block of the body's size in front of the body.
 */
#include "rpc/rpc_reply.h"

#include <array>
#include <utility>

#include "core/chain_records.h"
#include "core/hash.h"

namespace kestrune::rpc {
namespace {

// The search order: the first name found in the request decides.
constexpr std::array<std::pair<std::string_view, RpcMethod>, 5> METHOD_NAMES = {{
    {"getblockchaininfo", RpcMethod::GetBlockchainInfo},
    {"getbalance", RpcMethod::GetBalance},
    {"getexplorerdata", RpcMethod::GetExplorerData},
    {"getmininginfo", RpcMethod::GetMiningInfo},
    {"getblocktemplate", RpcMethod::GetBlockTemplate},
}};

// The compact target as the replies print it: eight lower-case hex digits,
// formed at compile time so that no reply depends on static start-up order.
constexpr std::array<char, 8> compact_target_hex(uint32_t bits) {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 8> text{};
    // Digit i takes the nibble 28 - 4i bits up, most significant first, and leading zeros are
    // kept: 0x12ab gives 000012ab.
    for (size_t i = 0; i < text.size(); ++i) text[i] = digits[(bits >> (28 - 4 * i)) & 0xf];
    return text;
}

constexpr std::array<char, 8> kGenesisBitsHex = compact_target_hex(GENESIS_BITS);

std::string genesis_bits_text() { return std::string(kGenesisBitsHex.data(), kGenesisBitsHex.size()); }

}  // namespace

RpcMethod choose_method(std::string_view request) {
    // Names are tried in table order over the whole request, so a request naming both getbalance
    // and getblockchaininfo gets GetBlockchainInfo, wherever each stands.
    for (const auto& [name, method] : METHOD_NAMES) {
        if (request.find(name) != std::string_view::npos) return method;
    }
    return RpcMethod::NotFound;
}

std::string reply_body(RpcMethod method, const ReplySources& sources) {
    switch (method) {
        case RpcMethod::GetBlockchainInfo: {
            // Each case reads each source it shows once, into a local, before building the text.
            const chain::ChainTip tip = sources.tip();
            return "{\"jsonrpc\":\"2.0\",\"result\":{\"blocks\":" + std::to_string(tip.height) +
                   ",\"bestblockhash\":\"" + hash::hash_hex(tip.hash) + "\",\"difficulty\":\"" + genesis_bits_text() +
                   "\"},\"id\":1}";
        }
        case RpcMethod::GetBalance:
            return "{\"jsonrpc\":\"2.0\",\"result\":" + std::to_string(sources.balance()) + ",\"id\":1}";
        case RpcMethod::GetExplorerData: {
            const chain::ChainTip tip = sources.tip();
            return "{\"jsonrpc\":\"2.0\",\"result\":{\"blocks\":" + std::to_string(tip.height) + ",\"tip\":\"" +
                   hash::hash_hex(tip.hash) + "\",\"hashrate\":\"10.5 MH/s\",\"supply\":\"50,000,000\"},\"id\":1}";
        }
        case RpcMethod::GetMiningInfo:
            return "{\"jsonrpc\":\"2.0\",\"result\":{\"active_miners\":1},\"id\":1}";
        case RpcMethod::GetBlockTemplate: {
            // The tip is read before the clock, and height is the tip height plus one in unsigned
            // arithmetic, so a tip at UINT64_MAX shows height 0.
            const chain::ChainTip tip = sources.tip();
            const int64_t now = sources.clock();
            return "{\"jsonrpc\":\"2.0\",\"result\":{\"bits\":\"" + genesis_bits_text() +
                   "\",\"curtime\":" + std::to_string(now) + ",\"height\":" + std::to_string(tip.height + 1) +
                   ",\"previousblockhash\":\"" + hash::hash_hex(tip.hash) + "\"},\"id\":1}";
        }
        // NotFound, and any value outside the enum, ends in the method-not-found body below.
        case RpcMethod::NotFound:
            break;
    }
    return "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":1}";
}

std::string header_block(size_t body_length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_length) +
           "\r\nConnection: close\r\n\r\n";
}

}  // namespace kestrune::rpc
