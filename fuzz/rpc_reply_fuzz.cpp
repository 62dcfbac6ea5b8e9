// Any request text, through the length the server waits for and the choice
// of method to the bytes sent back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rpc/http_request.h"
#include "rpc/rpc_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrune::rpc;
    static const ReplySources sources{
        [] {
            return kestrune::chain::ChainTip{UINT64_MAX, {}};
        },
        [] { return uint64_t{42}; },
        [] { return int64_t{-1}; },
    };
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    if (declared_request_length(request) < request.size()) std::abort();
    const std::string body = reply_body(choose_method(request), sources);
    const std::string header = header_block(body.size());
    // Every reply is one JSON-RPC 2.0 object with id 1 under a complete header.
    if (body.rfind("{\"jsonrpc\":\"2.0\",", 0) != 0 || body.size() < 8 || body.substr(body.size() - 7) != "\"id\":1}" ||
        header.substr(header.size() - 4) != "\r\n\r\n") {
        std::abort();
    }
    return 0;
}
