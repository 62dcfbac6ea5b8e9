// How the JSON-RPC server turns a request into a reply, without sockets.
//
// The request is never parsed: the five method names are searched for, in a
// fixed order, anywhere in the raw bytes (case-sensitive, also inside longer
// words, zero bytes included); the first found decides. Every reply is
// HTTP status 200 with JSON-RPC id 1, the "Method not found" error too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "chain/tip_cell.h"

namespace kestrune::rpc {

enum class RpcMethod {
    GetBlockchainInfo,
    GetBalance,
    GetExplorerData,
    GetMiningInfo,
    GetBlockTemplate,
    NotFound,
};

RpcMethod choose_method(std::string_view request);

// What replies may show; a reply reads only the values it shows, each once.
struct ReplySources {
    std::function<chain::ChainTip()> tip;  // height and hash of one block
    std::function<uint64_t()> balance;
    std::function<int64_t()> clock;  // seconds since 1970
};

// The JSON body for `method`, with no space outside its fixed texts and no
// line end.
std::string reply_body(RpcMethod method, const ReplySources& sources);

// "HTTP/1.1 200 OK", "Content-Type: application/json", "Content-Length: <n>",
// "Connection: close" and an empty line, each ending in CR LF. The server
// closes after every reply, and says so: an HTTP/1.1 client that is not told
// would send its next request into the closed connection and fail.
std::string header_block(size_t body_length);

}  // namespace kestrune::rpc
