/*
 * A frame is magic, command and length, each four bytes little-endian, then the payload's 32-byte
 * SHA-256, then the payload.
 */
#include "testsupport/peer_frames.h"

#include "core/hash.h"
#include "net/message_router.h"

namespace kestrune::testsupport {
namespace {

constexpr size_t kChecksumOffset = 12;  // after magic, command and length
constexpr size_t kChecksumBytes = 32;

}  // namespace

void append_u32(std::string& out, uint32_t value) {
    // Writes the low byte first, so 0x01020304 becomes the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::string make_frame(uint32_t command, std::string_view payload, uint64_t announced_length) {
    std::string frame;
    append_u32(frame, net::P2P_MAGIC);
    append_u32(frame, command);
    append_u32(frame, static_cast<uint32_t>(announced_length == UINT64_MAX ? payload.size() : announced_length));
    // The checksum always covers the real payload, so an overridden length still leaves a valid
    // checksum.
    const Hash32 checksum = hash::sha256(std::string(payload));
    frame.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
    frame += payload;
    return frame;
}

std::string with_corrupt_checksum(std::string frame) {
    // Flips the lowest bit of the checksum's last byte, at offset 43.
    frame.at(kChecksumOffset + kChecksumBytes - 1) ^= 1;
    return frame;
}

std::string version_payload(std::string_view name, uint64_t height, size_t size) {
    std::string payload(size, '\0');
    // Replacing name.size() bytes keeps the payload's length, and the zero fill after the name
    // gives its NUL padding.
    payload.replace(26, name.size(), name);
    for (int i = 0; i < 8; ++i) payload[64 + static_cast<size_t>(i)] = static_cast<char>((height >> (8 * i)) & 0xff);
    return payload;
}

}  // namespace kestrune::testsupport
