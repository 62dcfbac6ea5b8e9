// The frame of a peer message and the decoder that logs what peers send.
//
// A frame is a 44-byte header (little-endian: magic, command, payload length,
// then the SHA-256 of the payload) followed by the payload. The router judges
// one received chunk as one frame: it never buffers across chunks, passes
// nothing on and never answers. It keeps no state, so one router per
// connection may run beside any number of others; each line it prints goes
// to the console whole, and printing never waits for the console's reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/types.h"

namespace kestrune::net {

constexpr uint32_t P2P_MAGIC = 0xC0A1E5CE;  // on the wire: CE E5 A1 C0
constexpr uint32_t MSG_VERSION = 1;
constexpr uint32_t MSG_INV = 6;
constexpr uint32_t MSG_TX = 7;
constexpr uint32_t MSG_BLOCK = 8;
constexpr uint32_t MAX_PAYLOAD_SIZE = 4000000;
constexpr size_t MESSAGE_HEADER_SIZE = 44;
// A version payload: peer name at 26..57 (NUL-padded), height at 64..71.
constexpr size_t VERSION_PAYLOAD_MIN_SIZE = 72;

struct MessageHeader {
    uint32_t magic = 0;
    uint32_t command = 0;
    uint32_t length = 0;
    Hash32 checksum{};
};

// A frame the router logged, told apart from another by its command and the
// digest of its payload.
struct LoggedFrame {
    uint32_t command = 0;
    Hash32 payload_digest{};
    bool operator==(const LoggedFrame&) const = default;
};

class MessageRouter {
public:
    // Its lines are queued as `console_source`'s (the connection that sent
    // them), so that the console, when it must drop lines, drops a flooding
    // peer's first.
    explicit MessageRouter(uint64_t console_source = 0) : source(console_source) {}

    // Takes the `len` bytes at `data` as one frame; bytes after its payload are
    // ignored. Too short, another magic, a payload over MAX_PAYLOAD_SIZE or not
    // all there: dropped silently. A wrong checksum: "[P2P] Checksum mismatch
    // from peer" on standard error. Otherwise an inventory, transaction or
    // block message prints its line on standard output, a version message goes
    // to handle_version, and any other command is ignored. Returns the frame
    // when it printed a line on standard output: the listener counts such a
    // peer as one that sends real frames.
    std::optional<LoggedFrame> process_incoming_data(const uint8_t* data, uint64_t len);

    // With at least 72 bytes, prints "[P2P] Peer <name> connected. Peer
    // Height: <height>". The name comes from the network: printable ASCII is
    // written as it is, every other byte and the backslash as \xHH (lower-case
    // hex), so a peer can neither forge log lines nor send terminal controls.
    // Returns whether it printed.
    bool handle_version(const uint8_t* payload, uint32_t length);

private:
    uint64_t source;
};

}  // namespace kestrune::net
