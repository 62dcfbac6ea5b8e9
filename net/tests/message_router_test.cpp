/*
 * Feeds one chunk at a time to a fresh MessageRouter and checks what it wrote to standard output
 * and standard error, and whether it returned a frame. Cases sit in tables run under SCOPED_TRACE,
 * so a failure names its case. They cover each way a chunk is dropped, the checksum line, how a
 * logged frame is identified, and the version line's size rule and escaping.
 */
#include "net/message_router.h"
#include "testsupport/captured_stream.h"
#include "testsupport/peer_frames.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::net {
namespace {

using namespace kestrune::testsupport;

// What one routing produced: the text of both captured streams and the returned frame.
struct Routed {
    std::string out;
    std::string err;
    std::optional<LoggedFrame> frame;
};

// Captures both streams around a single call on a new router, so no case can see another's output.
Routed route(const std::string& chunk) {
    CapturedStream out(std::cout);
    CapturedStream err(std::cerr);
    const std::optional<LoggedFrame> frame =
        MessageRouter().process_incoming_data(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    return {out.text(), err.text(), frame};
}

// Flips the lowest bit of one byte: at 3 it changes the top byte of the little-endian magic, at 12
// to 43 the stored checksum, and at 44 the first payload byte.
std::string with_byte_flipped(std::string frame, size_t at) {
    frame[at] = static_cast<char>(frame[at] ^ 0x01);
    return frame;
}

struct FrameCase {
    const char* name;
    std::string chunk;
    std::string out;
    std::string err;
    bool logged;  // it printed a line on standard output
};

TEST(MessageRouter, JudgesEachChunkByItsTestsInOrder) {
    // With an empty payload this frame is exactly the 44-byte header, so its first 43 bytes are
    // one short.
    const std::string inventory = make_frame(MSG_INV, "");
    // At the limit, the frame announces 4000000 bytes but carries none, so it is dropped as
    // incomplete. A cut payload sends 9 of its 10 bytes. A wrong checksum is reported even for an
    // unknown command, because it is checked first. With two frames in one chunk, only the first
    // is judged.
    const std::vector<FrameCase> cases = {
        {"43 bytes", inventory.substr(0, 43), "", "", false},
        {"another magic", with_byte_flipped(inventory, 3), "", "", false},
        {"inventory, empty payload", inventory, kInventoryLine, "", true},
        {"transaction", make_frame(MSG_TX, "tx bytes"), kTxLine, "", true},
        {"block", make_frame(MSG_BLOCK, std::string(8148, 'b')), kBlockLine, "", true},
        {"version with empty payload", make_frame(MSG_VERSION, ""), "", "", false},
        {"unknown command", make_frame(2, "x"), "", "", false},
        // Dropped by the limit before any checksum is looked at.
        {"length over the limit", make_frame(MSG_INV, "", MAX_PAYLOAD_SIZE + 1), "", "", false},
        {"length at the limit, payload absent", make_frame(MSG_INV, "", MAX_PAYLOAD_SIZE), "", "", false},
        {"payload cut short", make_frame(MSG_TX, "0123456789").substr(0, 44 + 9), "", "", false},
        {"wrong checksum, unknown command", with_byte_flipped(make_frame(99, "p"), 12), "", kMismatchLine, false},
        {"wrong payload byte", with_byte_flipped(make_frame(MSG_TX, "payload"), 44), "", kMismatchLine, false},
        {"trailing bytes ignored", make_frame(MSG_INV, "") + "garbage", kInventoryLine, "", true},
        {"two frames in one chunk", make_frame(MSG_TX, "a") + make_frame(MSG_BLOCK, "b"), kTxLine, "", true},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Routed routed = route(c.chunk);
        EXPECT_EQ(routed.out, c.out);
        EXPECT_EQ(routed.err, c.err);
        EXPECT_EQ(routed.frame.has_value(), c.logged);
    }
}

TEST(MessageRouter, AnyDifferingChecksumByteIsReported) {
    const std::string frame = make_frame(MSG_INV, "inventory");
    // Bytes 12 through 43 hold the payload's SHA-256, and flipping any one of them must give the
    // mismatch line and no frame.
    for (size_t at = 12; at < MESSAGE_HEADER_SIZE; ++at) {
        SCOPED_TRACE(at);
        const Routed routed = route(with_byte_flipped(frame, at));
        EXPECT_EQ(routed.out, "");
        EXPECT_EQ(routed.err, kMismatchLine);
        EXPECT_FALSE(routed.frame);
    }
}

// The listener tells a replayed frame from a new one by what the router
// returns: the command and the payload's digest, whatever follows the frame.
TEST(MessageRouter, ALoggedFrameIsKnownByItsCommandAndPayload) {
    const std::optional<LoggedFrame> inventory = route(make_frame(MSG_INV, "a")).frame;
    ASSERT_TRUE(inventory);
    EXPECT_EQ(inventory->command, MSG_INV);
    EXPECT_EQ(route(make_frame(MSG_INV, "a") + "trailing").frame, inventory);
    EXPECT_NE(route(make_frame(MSG_INV, "b")).frame, inventory);
    EXPECT_NE(route(make_frame(MSG_TX, "a")).frame, inventory);
}

struct VersionCase {
    const char* name;
    std::string payload;
    std::string out;
};

TEST(MessageRouter, VersionLineNeedsSeventyTwoBytesAndEscapesTheName) {
    // A NUL ends the name, and 32 bytes without one make up the whole name. Newline, ESC, 0x7f and
    // 0xff become \xHH while brackets stay as they are. A backslash becomes \x5c, so a name cannot
    // pass for escaped text.
    const std::vector<VersionCase> cases = {
        {"72 bytes", version_payload("alpha", 42), "[P2P] Peer alpha connected. Peer Height: 42\n"},
        {"71 bytes", version_payload("alpha", 42).substr(0, 71), ""},
        {"longer payload", version_payload("alpha", 7, 500), "[P2P] Peer alpha connected. Peer Height: 7\n"},
        {"32-byte name without NUL", version_payload(std::string(32, 'n'), 1),
         "[P2P] Peer " + std::string(32, 'n') + " connected. Peer Height: 1\n"},
        {"name begins with NUL", version_payload(std::string("\0abc", 4), 1),
         "[P2P] Peer  connected. Peer Height: 1\n"},
        {"largest height", version_payload("max", UINT64_MAX),
         "[P2P] Peer max connected. Peer Height: 18446744073709551615\n"},
        {"forged line and terminal control", version_payload("x\n[P2P] y\x1b[2J\x7f\xff", 0),
         "[P2P] Peer x\\x0a[P2P] y\\x1b[2J\\x7f\\xff connected. Peer Height: 0\n"},
        {"backslash", version_payload("a\\x41", 3), "[P2P] Peer a\\x5cx41 connected. Peer Height: 3\n"},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Routed routed = route(make_frame(MSG_VERSION, c.payload));
        EXPECT_EQ(routed.out, c.out);
        EXPECT_EQ(routed.err, "");
        // A version frame counts as logged only when its line was printed.
        EXPECT_EQ(routed.frame.has_value(), !c.out.empty());
    }
}

}  // namespace
}  // namespace kestrune::net
