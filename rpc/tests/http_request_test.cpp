/*
 * Checks that declared_request_length gives the full length a request declares through
 * Content-Length. When the header block is incomplete or declares nothing usable, it gives just
 * what arrived.
 */
#include "rpc/http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::rpc {
namespace {

struct LengthCase {
    std::string received;
    size_t still_to_come;  // declared length minus what arrived
};

TEST(DeclaredRequestLength, WaitsOnlyForADeclaredBody) {
    // With 10 body bytes after this head, the expected total is the head size plus 10 plus 20,
    // which is the head plus its 30-byte body.
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 30\r\n\r\n";
    const std::vector<LengthCase> cases = {
        {head, 30},  // body still to come
        {head + std::string(10, 'b'), 20},
        {head + std::string(30, 'b'), 0},                       // all there
        {head + std::string(40, 'b'), 0},                       // never below what arrived
        {"POST / HTTP/1.1\r\ncontent-LENGTH:\t7 \r\n\r\n", 7},  // any case, blanks around
        {"POST / HTTP/1.1\r\nContent-Length: 30\r\n", 0},       // header block incomplete
        {"GET /getbalance HTTP/1.1\r\n\r\n", 0},                // no body declared
        {"POST / HTTP/1.1\r\nContent-Length: 3x\r\n\r\n", 0},   // malformed
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 0},
        {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", 0},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 0},  // overflow
        {"POST / HTTP/1.1\r\nX-Content-Length: 9\r\n\r\n", 0},                      // another header
        {"\x16\x03\x01 not http at all", 0},
        {"", 0},
    };
    // The expectation is never below what arrived: bytes beyond the declared body count in full,
    // as in the 40-byte case.
    for (const LengthCase& c : cases) {
        EXPECT_EQ(declared_request_length(c.received), c.received.size() + c.still_to_come) << c.received;
    }
}

TEST(DeclaredRequestLength, HugeDeclaredLengthSaturates) {
    // A value that fits in 64 bits but overflows once added to the head gives SIZE_MAX, while the
    // 23-digit value above, which does not fit, counts as malformed.
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n";
    EXPECT_EQ(declared_request_length(head), SIZE_MAX);
}

}  // namespace
}  // namespace kestrune::rpc
