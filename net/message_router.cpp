/*
 * Validates one received frame and dispatches it by command. The frame is a little-endian header
 * carrying magic, command, payload length and a SHA-256 checksum, followed by the payload. Checks
 * run in order: size, magic, length bound, completeness, then checksum, and any failure returns
 * nullopt before the command is looked at. Version payloads log the peer's escaped name and its
 * height, while inventory, transaction and block frames are only logged. A handled frame returns
 * its command and checksum.
 */
#include "net/message_router.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "console/console.h"
#include "core/hash.h"

namespace kestrune::net {
namespace {

// Version payload layout: a name field of up to 32 bytes at offset 26 and an 8-byte height at
// offset 64.
constexpr size_t PEER_NAME_OFFSET = 26;
constexpr size_t PEER_NAME_SIZE = 32;
constexpr size_t PEER_HEIGHT_OFFSET = 64;

// Little-endian: bytes 01 02 03 04 give 0x04030201. Each byte is widened before it is shifted.
uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t read_u64(const uint8_t* p) {
    return static_cast<uint64_t>(read_u32(p)) | static_cast<uint64_t>(read_u32(p + 4)) << 32;
}

MessageHeader read_header(const uint8_t* data) {
    MessageHeader header;
    header.magic = read_u32(data);
    header.command = read_u32(data + 4);
    header.length = read_u32(data + 8);
    // The checksum is copied raw from offset 12, after the three 32-bit fields.
    std::memcpy(header.checksum.data(), data + 12, header.checksum.size());
    return header;
}

// Printable ASCII as it is; every other byte, and the backslash that would
// make the escapes ambiguous, as \xHH.
std::string escape_peer_name(const uint8_t* name, size_t size) {
    // Byte 0x1F becomes \x1f and a backslash becomes \x5c, so every escape in the output comes
    // from this branch.
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = name[i];
        if (byte >= 0x20 && byte <= 0x7e && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 0x0f];
        }
    }
    return text;
}

}  // namespace

std::optional<LoggedFrame> MessageRouter::process_incoming_data(const uint8_t* data, uint64_t len) {
    // The whole header must be present before read_header touches it.
    if (len < MESSAGE_HEADER_SIZE) return std::nullopt;
    const MessageHeader header = read_header(data);
    if (header.magic != P2P_MAGIC) return std::nullopt;
    // A declared length above the limit drops the frame, whatever the buffer holds.
    if (header.length > MAX_PAYLOAD_SIZE) return std::nullopt;
    // Bytes after the payload are ignored.
    if (len < MESSAGE_HEADER_SIZE + header.length) return std::nullopt;

    const uint8_t* payload = data + MESSAGE_HEADER_SIZE;
    // The payload is copied with its exact length, so zero bytes inside it count toward the
    // checksum.
    if (hash::sha256(std::string(reinterpret_cast<const char*>(payload), header.length)) != header.checksum) {
        console::print_line(console::Stream::err, "[P2P] Checksum mismatch from peer", source);
        return std::nullopt;
    }
    // An unknown command returns nullopt even when its checksum matched.
    switch (header.command) {
        case MSG_VERSION:
            // A version payload that is too short drops the frame.
            if (!handle_version(payload, header.length)) return std::nullopt;
            break;
        case MSG_INV:
            console::print_line(console::Stream::out, "[P2P] Received Inventory Update (New blocks/txs)", source);
            break;
        case MSG_TX:
            console::print_line(console::Stream::out, "[P2P] Received TX from peer. Adding to Mempool...", source);
            break;
        case MSG_BLOCK:
            console::print_line(console::Stream::out, "[P2P] Received BLOCK from peer. Integrating into Chainstate...",
                                source);
            break;
        default:
            return std::nullopt;
    }
    return LoggedFrame{header.command, header.checksum};
}

bool MessageRouter::handle_version(const uint8_t* payload, uint32_t length) {
    if (length < VERSION_PAYLOAD_MIN_SIZE) return false;
    const uint8_t* name = payload + PEER_NAME_OFFSET;
    // The name ends at its first zero byte or fills all 32; "ab" followed by zero gives size 2.
    const size_t name_size = static_cast<size_t>(std::find(name, name + PEER_NAME_SIZE, uint8_t{0}) - name);
    console::print_line(console::Stream::out,
                        "[P2P] Peer " + escape_peer_name(name, name_size) +
                            " connected. Peer Height: " + std::to_string(read_u64(payload + PEER_HEIGHT_OFFSET)),
                        source);
    return true;
}

}  // namespace kestrune::net
