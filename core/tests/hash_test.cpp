/*
 * Checks the hash module against fixed expectations: SHA-256 and SHA3-512 against published
 * vectors and across threads, hex writing and reading, the lattice mix pass against a byte-by-byte
 * reference, and latticed_pow_hash. That last one is rebuilt by hand as SHA3-512 of the data and
 * nonce, four mix passes, then SHA3-512 again. Digests are compared as lowercase hex through
 * hex_of, so a failure prints readable text rather than raw bytes.
 */
#include "core/hash.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testsupport/hex_text.h"

namespace kestrune::hash {
namespace {

using kestrune::testsupport::hex_of;

const std::string kLongMessage = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

struct DigestCase {
    std::string input;
    const char* sha256;
    const char* sha3_512;
};

TEST(Digest, MatchesPublishedVectors) {
    const std::vector<DigestCase> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
         "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
         "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"},
        {kLongMessage, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
         "04a371e84ecfb5b8b77cb48610fca8182dd457ce6f326a0fd3d7ec2f1e91636d"
         "ee691fbe0c985302ba1b0d8dc78c086346b533b49c030d99a27daf1139d6e75e"},
    };
    for (const DigestCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(hex_of(sha256(c.input)), c.sha256);
        // sha3_512 takes a pointer and a length, so the string's bytes are reinterpreted as
        // uint8_t and the size comes from the string itself.
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.input.data());
        EXPECT_EQ(hex_of(sha3_512(bytes, c.input.size())), c.sha3_512);
    }
}

TEST(Digest, Sha256HashesEmbeddedZeroBytes) {
    // A one-byte string holding zero must hash as that byte, so sha256 takes the length from the
    // string rather than stopping at the first zero; the next check shows that bytes after a zero
    // still count.
    EXPECT_EQ(hex_of(sha256(std::string(1, '\0'))), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
    EXPECT_NE(sha256(std::string("a\0b", 3)), sha256(std::string("a\0c", 3)));
}

TEST(Digest, ThreadsHashingAtOnceAgreeWithOneThread) {
    const Hash32 expected = sha256(kLongMessage);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            // Each thread adds only to its own slot, so the counts need no locking; a mismatch is
            // a bool that adds 1.
            for (int i = 0; i < 500; ++i) mismatches[t] += sha256(kLongMessage) != expected;
        });
    }
    // Joined before the counts are read, so every slot is final.
    for (auto& thread : threads) thread.join();
    for (int count : mismatches) EXPECT_EQ(count, 0);
}

TEST(HexText, WritesLowerCasePairs) {
    const uint8_t bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ(to_hex(bytes, sizeof bytes), "000fa0ff");
    // A zero length yields an empty string; hash_hex writes byte 0 first, as the 0xAB case below
    // shows.
    EXPECT_EQ(to_hex(bytes, 0), "");
    EXPECT_EQ(hash_hex(Hash64{}), std::string(128, '0'));
    Hash32 h{};
    h[0] = 0xAB;
    EXPECT_EQ(hash_hex(h), "ab" + std::string(62, '0'));
}

struct FromHexCase {
    std::string text;
    bool accepted;
    std::vector<uint8_t> bytes;  // what the output holds afterwards
};

// Output starts with three bytes. An accepted text replaces them with its pairs, and a refused
// even-length text leaves only the pairs before the refused one, as 0aZZ leaves 0x0A. Each pair is
// read like strtol in base 16: leading whitespace or a sign takes one of its two characters, -1
// wraps to 0xFF, and a zero byte ends the pair early.
TEST(FromHex, ReadsPairsAsStrtolDoes) {
    const std::vector<FromHexCase> cases = {
        {"", true, {}},
        {"0aFF", true, {0x0A, 0xFF}},
        {" a", true, {0x0A}},
        {"\ta\nb\vc\fd\re", true, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E}},
        {"+7", true, {0x07}},
        {"-1", true, {0xFF}},
        {std::string("7\0", 2), true, {0x07}},
        {std::string("\0z", 2), true, {0x00}},
        {"a ", false, {}},
        {"0aZZ", false, {0x0A}},
        {"0x", false, {}},
        {"  ", false, {}},
        {"+ ", false, {}},
        {"-g", false, {}},
        {"g0", false, {}},
        {"1-", false, {}},
    };
    for (const FromHexCase& c : cases) {
        // Traced as hex because several inputs hold zero and control bytes.
        SCOPED_TRACE(kestrune::testsupport::hex_of_text(c.text));
        std::vector<uint8_t> out = {0x55, 0x66, 0x77};
        EXPECT_EQ(from_hex(c.text, out), c.accepted);
        EXPECT_EQ(out, c.bytes);
    }
}

// Odd length is refused before output is touched, unlike an even-length refusal, which clears it.
TEST(FromHex, OddLengthLeavesOutputUntouched) {
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(from_hex("abc", out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(LatticeMix, PassesOverZeroState) {
    Hash64 state{};
    // From all zeros every byte has shift 0, so it becomes 0 - 98, which wraps to 0x9E.
    lattice_mix_pass(state);
    EXPECT_EQ(state, [] {
        Hash64 h;
        h.fill(0x9E);
        return h;
    }());

    for (int pass = 1; pass < 4; ++pass) lattice_mix_pass(state);
    Hash64 expected;
    expected.fill(0x2F);
    expected[61] = 0x2E;  // byte 63 reads byte 0 as rewritten in the same pass,
    expected[62] = 0xB8;  // so the tail differs from the rest
    expected[63] = 0x20;
    EXPECT_EQ(state, expected);
}

// The pass byte by byte, as it is defined.
void reference_mix_pass(Hash64& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        // Worked in unsigned; the cast keeps only the low 8 bits of the shift and of the
        // subtraction. With r = 0 the right shift is by 8 and adds nothing. The pass is in place,
        // so byte 63 reads s[0] already rewritten.
        const unsigned b = s[i], r = b & 7u, n = s[(i + 1) % s.size()];
        s[i] = static_cast<uint8_t>(((b << r) ^ (n >> (8u - r))) - 98u);
    }
}

TEST(LatticeMix, AgreesWithTheBytewiseDefinitionOnManyStates) {
    Hash64 state{};
    for (int round = 0; round < 2000; ++round) {
        // Each round hashes the previous state, starting from zeros, so the sequence is fixed and
        // a failing round number reproduces.
        state = sha3_512(state.data(), state.size());  // a fresh pseudo-random state
        Hash64 expected = state, actual = state;
        reference_mix_pass(expected);
        lattice_mix_pass(actual);
        ASSERT_EQ(actual, expected) << "round " << round;
    }
}

TEST(LatticePowHash, MatchesKnownVectorAndAppendsNonce) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(hex_of(latticed_pow_hash(abc, 3, 0)),
              "2a3c4d8e4a72dc7dde885c0984353a8033c02ed6280975ac7b37fb5a41e5db8a"
              "5c289ee8b3ed5e0cffb1de0044749e0544b892622a5d10dbf11293f8d7f90525");

    // The nonce enters as 8 little-endian bytes after the data.
    const uint8_t with_nonce[] = {'a', 'b', 'c', 1, 0, 0, 0, 0, 0, 0, 0};
    // SHA3-512 over the data followed by nonce 1, four passes, then SHA3-512 of the state must
    // equal latticed_pow_hash.
    Hash64 state = sha3_512(with_nonce, sizeof with_nonce);
    for (int pass = 0; pass < 4; ++pass) lattice_mix_pass(state);
    EXPECT_EQ(latticed_pow_hash(abc, 3, 1), sha3_512(state.data(), state.size()));
}

TEST(LatticePowHash, EmptyInputHashesTheNonceAlone) {
    // Only the first element is set, so these are the eight little-endian bytes of the nonce 0x2A.
    const uint8_t nonce_only[8] = {0x2A};
    Hash64 state = sha3_512(nonce_only, sizeof nonce_only);
    for (int pass = 0; pass < 4; ++pass) lattice_mix_pass(state);
    // A null pointer with zero length is accepted and adds no bytes before the nonce.
    EXPECT_EQ(latticed_pow_hash(nullptr, 0, 0x2A), sha3_512(state.data(), state.size()));
}

}  // namespace
}  // namespace kestrune::hash
