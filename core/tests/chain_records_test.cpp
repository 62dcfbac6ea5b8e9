/*
 * Pins the consensus bytes of block and transaction records: the genesis merkle root and hash, the
 * 160-byte header preimage and its field order, compact-target decoding, the little-endian target
 * comparison, and the transaction serialization and signing message. Fields are filled with
 * counting bytes, so a swapped, reversed or shifted field changes the expected hex.
 */
#include "core/chain_records.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "core/genesis.h"
#include "testsupport/hex_text.h"

namespace kestrune {
namespace {

using kestrune::testsupport::hex_of;

constexpr char kGenesisMerkleRoot[] = "ff6e19b6de7f81a3184a67547882004257d2bec8e694cb02629c98019ec49deb";
// The full 64-byte latticed_pow_hash of the genesis preimage with its nonce; any change to the
// preimage layout, the mixing pass or the pass count changes it.
constexpr char kGenesisHash[] =
    "8a94096591100b6234e5577705e651dd40ef8ef23a47a703e6ba206b9f13720b"
    "2ac042cbec65ccefeef7b4443268719919b4bfcdddc0bcb11147a082a8db1cfe";

TEST(Genesis, HasItsFixedMerkleRootAndHash) {
    const Block genesis = create_mainnet_genesis();
    EXPECT_EQ(hex_of(genesis.header.merkle_root), kGenesisMerkleRoot);
    EXPECT_TRUE(genesis.transactions.empty());
    EXPECT_EQ(hex_of(genesis.header.hash()), kGenesisHash);
    // The genesis hash has non-zero bytes beyond byte 7, so hash_meets_target refuses it whatever
    // its bits.
    EXPECT_FALSE(genesis.header.verify_pow());
}

TEST(Genesis, PreimageLayout) {
    const Bytes preimage = create_mainnet_genesis().header.preimage();
    // Version 1 as 01000000, then 72 zero bytes for height (8) and prev_hash (64), the merkle
    // root, 32 zero bytes of state_root, the timestamp, bits and a zero extra: 4 + 8 + 64 + 32 +
    // 32 + 8 + 4 + 8 = 160 bytes.
    const std::string expected = "01000000" + std::string(2 * 72, '0') + kGenesisMerkleRoot + std::string(2 * 32, '0') +
                                 "8081a36900000000" + "ffffff1f" + std::string(2 * 8, '0');
    EXPECT_EQ(hex_of(preimage), expected);
}

// Consecutive byte values from `first`, so a field written reversed, shifted
// or in another field's place shows in the bytes.
template <typename Array>
Array counting_from(uint8_t first) {
    Array bytes;
    // Values rise from first and wrap after 0xff; a Hash64 from 0x20 ends at 0x5f.
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Every field distinct and non-zero, numbers with distinct bytes, so that any
// two fields changing places, or a number written big-endian, changes the bytes.
BlockHeader distinct_header() {
    BlockHeader h;
    // Each number is written little-endian, so its bytes read in ascending order in the preimage:
    // 0x04030201 becomes 01020304.
    h.version = 0x04030201;
    h.height = 0x1211100f0e0d0c0b;
    // This runs 0x20..0x5f and the next two arrays start at 0x60 and 0x80, so the three hash
    // fields form one unbroken counting run.
    h.prev_hash = counting_from<Hash64>(0x20);
    h.merkle_root = counting_from<Hash32>(0x60);
    h.state_root = counting_from<Hash32>(0x80);
    h.timestamp = 0xa7a6a5a4a3a2a1a0;
    h.bits = 0xabaaa9a8;
    h.nonce = 0xc7c6c5c4c3c2c1c0;
    h.extra = 0xb7b6b5b4b3b2b1b0;
    return h;
}

TEST(BlockHeader, PreimageAndHashOfDistinctFields) {
    const std::string expected_preimage =
        std::string("01020304")  // version
        + "0b0c0d0e0f101112"     // height
        +
        "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"  // prev_hash
        "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f" +
        "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"    // merkle_root
        + "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"  // state_root
        + "a0a1a2a3a4a5a6a7"                                                  // timestamp
        + "a8a9aaab"                                                          // bits
        + "b0b1b2b3b4b5b6b7";                                                 // extra; no nonce
    const BlockHeader header = distinct_header();
    EXPECT_EQ(hex_of(header.preimage()), expected_preimage);
    // Computed outside the node from the preimage above and the nonce.
    EXPECT_EQ(hex_of(header.hash()),
              "a0de49d7592751f0b2aef3862d11a4791dfe3ac63af7e4f2734430bb4a886e03"
              "e6243508ff39ba7de710aebf930dffcf518dfb282415f9325d0be3de586ec776");
}

TEST(BlockHeader, ExtraAndNonceChangeTheHash) {
    const BlockHeader base = create_mainnet_genesis().header;
    BlockHeader other = base;
    other.extra = 1;
    EXPECT_NE(other.hash(), base.hash());
    other = base;
    other.nonce += 1;
    EXPECT_NE(other.hash(), base.hash());
    // The nonce is not in the preimage, yet the hash differs because latticed_pow_hash appends it
    // after the preimage.
    EXPECT_EQ(other.preimage(), base.preimage());
}

TEST(CompactTarget, Table) {
    // Worked cases: 0x02123456 has exponent 2, so the mantissa shifts right by 8 to 0x1234;
    // 0x00123456 shifts by 24 to 0; 0x03800000 keeps only the 23 low bits and gives 0; any
    // exponent from 3 up to 0xff returns the mantissa unshifted.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x03123456, 0x123456}, {0x02123456, 0x1234},     {0x01123456, 0x12}, {0x00123456, 0},
        {0x04123456, 0x123456}, {0x20123456, 0x123456},   {0x03800000, 0},    {0x03ffffff, 0x7fffff},
        {0xff7fffff, 0x7fffff}, {GENESIS_BITS, 0x7fffff},
    };
    for (const auto& [bits, target] : cases) EXPECT_EQ(compact_target(bits), target) << std::hex << bits;
}

Hash64 hash_with_prefix(std::initializer_list<uint8_t> prefix) {
    // Bytes after the prefix stay zero, so the prefix alone sets the little-endian low word.
    Hash64 h{};
    std::copy(prefix.begin(), prefix.end(), h.begin());
    return h;
}

TEST(HashMeetsTarget, ComparesAsLittleEndianNumber) {
    // A zero hash meets even target 0, because the comparison is less-or-equal.
    for (uint32_t bits : {0x00000000u, 0x00123456u, GENESIS_BITS}) EXPECT_TRUE(hash_meets_target(Hash64{}, bits));

    // Prefix ff ff 7f reads as 0x7fffff, exactly the genesis target; ff ff ff reads as 0xffffff,
    // above it.
    EXPECT_TRUE(hash_meets_target(hash_with_prefix({0xff, 0xff, 0x7f}), GENESIS_BITS));
    EXPECT_FALSE(hash_meets_target(hash_with_prefix({0xff, 0xff, 0xff}), GENESIS_BITS));
    // A low word of 0x01000000 exceeds every target, since no target is above 0x7fffff.
    EXPECT_FALSE(hash_meets_target(hash_with_prefix({0x00, 0x00, 0x00, 0x01}), GENESIS_BITS));
    // Bytes 8 and 63 lie outside the low eight bytes, and those must be zero whatever the target.
    EXPECT_FALSE(hash_meets_target(hash_with_prefix({0, 0, 0, 0, 0, 0, 0, 0, 0x01}), GENESIS_BITS));
    Hash64 last_byte{};
    last_byte[63] = 1;
    EXPECT_FALSE(hash_meets_target(last_byte, GENESIS_BITS));

    // Equality passes.
    EXPECT_TRUE(hash_meets_target(hash_with_prefix({0x56, 0x34, 0x12}), 0x03123456));
    EXPECT_FALSE(hash_meets_target(hash_with_prefix({0x57, 0x34, 0x12}), 0x03123456));
}

// Three zero 4-byte counts: nullifiers, outputs and kernels.
TEST(TransactionSerialize, EmptyTransactionIsTwelveZeroBytes) { EXPECT_EQ(Transaction{}.serialize(), Bytes(12, 0)); }

Transaction signed_shape_transaction() {
    // These lengths equal the signature and public key sizes checked in the signature tests.
    Transaction tx;
    tx.nullifiers.push_back(Hash32{});
    TxKernel kernel;
    kernel.signature.assign(4627, 0x11);
    kernel.public_key.assign(2592, 0x22);
    tx.kernels.push_back(kernel);
    return tx;
}

TEST(TransactionSerialize, LayoutOfOneNullifierAndOneKernel) {
    const Bytes bytes = signed_shape_transaction().serialize();
    // 4 + 32 for one nullifier, 4 for no outputs, 4 for one kernel, then 33 of excess, 4 + 4627 of
    // signature and 4 + 2592 of public key: 7304.
    ASSERT_EQ(bytes.size(), 7304u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{1, 0, 0, 0}));        // one nullifier
    EXPECT_EQ(Bytes(bytes.begin() + 36, bytes.begin() + 40), (Bytes{0, 0, 0, 0}));  // no outputs
    EXPECT_EQ(Bytes(bytes.begin() + 40, bytes.begin() + 44), (Bytes{1, 0, 0, 0}));  // one kernel
    const size_t kernel = 44;
    const size_t signature_length = kernel + 33;
    EXPECT_EQ(Bytes(bytes.begin() + signature_length, bytes.begin() + signature_length + 4),
              (Bytes{0x13, 0x12, 0x00, 0x00}));
    const size_t key_length = signature_length + 4 + 4627;
    EXPECT_EQ(Bytes(bytes.begin() + key_length, bytes.begin() + key_length + 4), (Bytes{0x20, 0x0a, 0x00, 0x00}));
}

Bytes counting_bytes(uint8_t first, size_t count) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Two of each list, every byte of every field distinct, every length different.
Transaction distinct_transaction() {
    Transaction tx;
    tx.tx_id = counting_from<Hash32>(0xe0);  // neither id nor extra words are written
    tx.extra = 0xf1;
    tx.nullifiers = {counting_from<Hash32>(0x01), counting_from<Hash32>(0x21)};
    // Each 33-byte commitment runs on into its range proof, 0x41..0x61 then 0x62, so the bytes
    // keep counting across fields.
    tx.outputs = {{counting_from<Commitment>(0x41), counting_bytes(0x62, 1)},
                  {counting_from<Commitment>(0x63), counting_bytes(0x84, 2)}};
    // A kernel holds excess, signature, public key and an extra word; the extras 0xf2 and 0xf3
    // must not appear in the bytes.
    tx.kernels = {{counting_from<Commitment>(0x86), counting_bytes(0xa7, 3), counting_bytes(0xaa, 5), 0xf2},
                  {counting_from<Commitment>(0xaf), counting_bytes(0xd0, 4), counting_bytes(0xd4, 6), 0xf3}};
    return tx;
}

// distinct_transaction() written out field by field, with kernel 0's
// signature (length and bytes) given apart: the signing message blanks it.
std::string distinct_transaction_hex(const std::string& kernel0_signature) {
    return std::string("02000000")                                                 // nullifier count
           + "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"    // nullifier 0
           + "2122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40"    // nullifier 1
           + "02000000"                                                            // output count
           + "4142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f6061"  // output 0 commitment
           + "01000000" + "62"                                                     // range proof
           + "636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f80818283"  // output 1 commitment
           + "02000000" + "8485"                                                   // range proof
           + "02000000"                                                            // kernel count
           + "868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6"  // kernel 0 excess
           + kernel0_signature                                                     // kernel 0 signature
           + "05000000" + "aaabacadae"                                             // public key
           + "afb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf"  // kernel 1 excess
           + "04000000" + "d0d1d2d3"                                               // signature
           + "06000000" + "d4d5d6d7d8d9";                                          // public key
}

TEST(TransactionSerialize, FullBytesOfDistinctFields) {
    const Transaction tx = distinct_transaction();
    // Kernel 0's signature is three bytes a7a8a9 after length 3; the signing message writes length
    // 0 and no bytes in their place.
    EXPECT_EQ(hex_of(tx.serialize()), distinct_transaction_hex("03000000a7a8a9"));
    EXPECT_EQ(hex_of(tx.signing_message()), distinct_transaction_hex("00000000"));
}

TEST(TransactionSerialize, OutputsAndEveryKernelAreWritten) {
    Transaction tx;
    tx.outputs.push_back({Commitment{}, Bytes{9, 9, 9}});
    // A kernel with empty fields takes 33 + 4 + 4 = 41 bytes, and the output takes 33 + 4 + 3.
    tx.kernels.resize(2);
    tx.kernels[1].signature = {5};
    // 12 + (37 + 3) + 2 * 41 + 1
    EXPECT_EQ(tx.serialize().size(), 135u);
}

TEST(TransactionSerialize, IgnoresIdAndExtraWords) {
    const Transaction base = signed_shape_transaction();
    Transaction other = base;
    other.tx_id[0] = 1;
    other.extra = 7;
    other.kernels[0].extra = 9;
    EXPECT_EQ(other.serialize(), base.serialize());
}

TEST(TransactionSigningMessage, BlanksOnlyTheFirstSignature) {
    Transaction tx = signed_shape_transaction();
    tx.kernels.push_back(tx.kernels[0]);
    Transaction blanked = tx;
    // Only kernel 0 is blanked; the copied kernel 1 keeps its 4627-byte signature in the message.
    blanked.kernels[0].signature.clear();
    EXPECT_EQ(tx.signing_message(), blanked.serialize());

    // Whatever kernel 0 carries as its signature, the message is the same.
    Transaction resigned = tx;
    resigned.kernels[0].signature.assign(10, 0x33);
    EXPECT_EQ(resigned.signing_message(), tx.signing_message());
    // With no kernels there is nothing to blank, so the message and the serialization coincide.
    EXPECT_TRUE(Transaction{}.signing_message() == Transaction{}.serialize());
}

}  // namespace
}  // namespace kestrune
