/*
 * Checks reply bodies byte for byte together with their lengths. It also checks full-width
 * numbers, which sources each method reads and in what order, the dispatch order of choose_method,
 * and the header block.
 */
#include "rpc/rpc_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hash.h"

namespace kestrune::rpc {
namespace {

// hash_hex writes the tip hash as 128 hex digits.
const std::string kZeroHash(128, '0');

// The state at start-up: height 0, an all-zero tip hash, balance 0.
ReplySources start_up_state(int64_t clock = 1700000000) {
    // The clock is a parameter so that a body showing it gets a known number of digits.
    return {[] { return chain::ChainTip{}; }, [] { return uint64_t{0}; }, [clock] { return clock; }};
}

struct BodyCase {
    RpcMethod method;
    std::string body;
    size_t length;
};

TEST(RpcReply, BodiesAtStartUpAreTheFixedTextsWithTheirLengths) {
    const std::vector<BodyCase> cases = {
        {RpcMethod::GetBlockchainInfo,
         "{\"jsonrpc\":\"2.0\",\"result\":{\"blocks\":0,\"bestblockhash\":\"" + kZeroHash +
             "\",\"difficulty\":\"1fffffff\"},\"id\":1}",
         217},
        {RpcMethod::GetBalance, "{\"jsonrpc\":\"2.0\",\"result\":0,\"id\":1}", 35},
        {RpcMethod::GetExplorerData,
         "{\"jsonrpc\":\"2.0\",\"result\":{\"blocks\":0,\"tip\":\"" + kZeroHash +
             "\",\"hashrate\":\"10.5 MH/s\",\"supply\":\"50,000,000\"},\"id\":1}",
         228},
        {RpcMethod::GetMiningInfo, "{\"jsonrpc\":\"2.0\",\"result\":{\"active_miners\":1},\"id\":1}", 53},
        // 225 bytes plus the ten digits of the clock and the one of height 1.
        {RpcMethod::GetBlockTemplate,
         "{\"jsonrpc\":\"2.0\",\"result\":{\"bits\":\"1fffffff\",\"curtime\":1700000000,\"height\":1,"
         "\"previousblockhash\":\"" +
             kZeroHash + "\"},\"id\":1}",
         236},
        {RpcMethod::NotFound,
         "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":1}", 77},
    };
    for (const BodyCase& c : cases) {
        // Traces the enum value as a number, since RpcMethod has no printable name.
        SCOPED_TRACE(static_cast<int>(c.method));
        const std::string body = reply_body(c.method, start_up_state());
        EXPECT_EQ(body, c.body);
        // Checking the size as well pins the byte counts that the header's Content-Length must
        // match.
        EXPECT_EQ(body.size(), c.length);
    }
}

TEST(RpcReply, ValuesAreWrittenInFull) {
    // Height UINT64_MAX and a hash of distinct bytes 0xa0, 0xa1 and on show that numbers are not
    // truncated and that bytes print in order.
    chain::ChainTip tip{UINT64_MAX, {}};
    for (size_t i = 0; i < tip.hash.size(); ++i) tip.hash[i] = static_cast<uint8_t>(0xa0 + i);
    // A negative clock prints with its sign, since curtime is written from a signed value.
    const ReplySources sources{[tip] { return tip; }, [] { return UINT64_MAX; }, [] { return int64_t{-5}; }};
    const std::string hex = hash::hash_hex(tip.hash);

    EXPECT_EQ(reply_body(RpcMethod::GetBlockchainInfo, sources),
              "{\"jsonrpc\":\"2.0\",\"result\":{\"blocks\":18446744073709551615,\"bestblockhash\":\"" + hex +
                  "\",\"difficulty\":\"1fffffff\"},\"id\":1}");
    EXPECT_EQ(reply_body(RpcMethod::GetBalance, sources),
              "{\"jsonrpc\":\"2.0\",\"result\":18446744073709551615,\"id\":1}");
    // The next height wraps around in unsigned arithmetic.
    EXPECT_EQ(reply_body(RpcMethod::GetBlockTemplate, sources),
              "{\"jsonrpc\":\"2.0\",\"result\":{\"bits\":\"1fffffff\",\"curtime\":-5,\"height\":0,"
              "\"previousblockhash\":\"" +
                  hex + "\"},\"id\":1}");
}

TEST(RpcReply, EachReplyReadsOnlyWhatItShows) {
    std::vector<std::string> reads;
    // Each source records its name when called, so the list shows which sources a reply read and
    // in what order.
    const ReplySources sources{
        [&] {
            reads.push_back("tip");
            return chain::ChainTip{};
        },
        [&] {
            reads.push_back("balance");
            return uint64_t{0};
        },
        [&] {
            reads.push_back("clock");
            return int64_t{0};
        },
    };
    // GetBlockTemplate must read the tip before the clock, as reply_body does, while GetMiningInfo
    // and NotFound read nothing.
    const std::vector<std::pair<RpcMethod, std::vector<std::string>>> cases = {
        {RpcMethod::GetBlockchainInfo, {"tip"}},         {RpcMethod::GetBalance, {"balance"}},
        {RpcMethod::GetExplorerData, {"tip"}},           {RpcMethod::GetMiningInfo, {}},
        {RpcMethod::GetBlockTemplate, {"tip", "clock"}}, {RpcMethod::NotFound, {}},
    };
    for (const auto& [method, expected] : cases) {
        // Cleared for each case so the list holds only that reply's reads.
        reads.clear();
        reply_body(method, sources);
        EXPECT_EQ(reads, expected) << static_cast<int>(method);
    }
}

struct DispatchCase {
    std::string request;
    RpcMethod method;
};

TEST(RpcReply, FirstNameInTheFixedOrderDecidesWhereverItStands) {
    // A name earlier in the fixed order wins over one standing earlier in the text:
    // getblockchaininfo beats getbalance, and getbalance beats the other three.
    const std::vector<DispatchCase> cases = {
        {"{\"method\":\"getbalance\"} {\"method\":\"getblockchaininfo\"}", RpcMethod::GetBlockchainInfo},
        {"getblocktemplate getmininginfo getexplorerdata getbalance", RpcMethod::GetBalance},
        {"getblocktemplate getexplorerdata", RpcMethod::GetExplorerData},
        {"getblocktemplate getmininginfo", RpcMethod::GetMiningInfo},
        {"POST / HTTP/1.1\r\n\r\n{\"method\":\"getblocktemplate\",\"id\":7}", RpcMethod::GetBlockTemplate},
        {"{\"method\":\"getbalances\"}", RpcMethod::GetBalance},
        {"{\"method\":\"mygetbalance\"}", RpcMethod::GetBalance},
        {"X-Header: getexplorerdata\r\n", RpcMethod::GetExplorerData},
        {"GET /getmininginfo HTTP/1.1\r\n\r\n", RpcMethod::GetMiningInfo},
        {std::string("\0\0getbalance", 12), RpcMethod::GetBalance},
        {"{\"method\":\"GetBalance\"}", RpcMethod::NotFound},
        {"{\"method\":\"getblockcount\"}", RpcMethod::NotFound},
        {"getbalanc", RpcMethod::NotFound},
        {"\x16\x03\x01 not http at all", RpcMethod::NotFound},
    };
    // Matching is a plain substring search. Names inside longer words, in headers or in the URL,
    // and after zero bytes all count; the zero-byte request is built with an explicit length of 12
    // so its leading zeros stay in. A different case or a truncated name does not match.
    for (const DispatchCase& c : cases) EXPECT_EQ(choose_method(c.request), c.method) << c.request;
}

TEST(RpcReply, HeaderBlockCarriesTheBodyLength) {
    const std::string header = header_block(217);
    EXPECT_EQ(header,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 217\r\nConnection: close\r\n\r\n");
    // 65 bytes up to the length digits, 3 digits for 217, 19 for the line end and the Connection
    // line, and 4 for the two final line ends.
    EXPECT_EQ(header.size(), 65u + 3u + 19u + 4u);
    // A zero length still writes its one digit.
    EXPECT_EQ(header_block(0),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace kestrune::rpc
