#include "core/chain_records.h"

#include <gtest/gtest.h>

#include "core/genesis.h"
#include "testsupport/hex_text.h"

namespace kestrune {
namespace {

using kestrune::testsupport::hex_of;

constexpr char kGenesisMerkleRoot[] = "ff6e19b6de7f81a3184a67547882004257d2bec8e694cb02629c98019ec49deb";
constexpr char kGenesisHash[] =
    "8a94096591100b6234e5577705e651dd40ef8ef23a47a703e6ba206b9f13720b"
    "2ac042cbec65ccefeef7b4443268719919b4bfcdddc0bcb11147a082a8db1cfe";

TEST(Genesis, HasItsFixedMerkleRootAndHash) {
    const Block genesis = create_mainnet_genesis();
    EXPECT_EQ(hex_of(genesis.header.merkle_root), kGenesisMerkleRoot);
    EXPECT_TRUE(genesis.transactions.empty());
    EXPECT_EQ(hex_of(genesis.header.hash()), kGenesisHash);
    EXPECT_FALSE(genesis.header.verify_pow());
}

TEST(Genesis, PreimageLayout) {
    const Bytes preimage = create_mainnet_genesis().header.preimage();
    const std::string expected = "01000000" + std::string(2 * 72, '0') + kGenesisMerkleRoot +
                                 std::string(2 * 32, '0') + "8081a36900000000" + "ffffff1f" +
                                 std::string(2 * 8, '0');
    EXPECT_EQ(hex_of(preimage), expected);
}

TEST(BlockHeader, ExtraAndNonceChangeTheHash) {
    const BlockHeader base = create_mainnet_genesis().header;
    BlockHeader other = base;
    other.extra = 1;
    EXPECT_NE(other.hash(), base.hash());
    other = base;
    other.nonce += 1;
    EXPECT_NE(other.hash(), base.hash());
    EXPECT_EQ(other.preimage(), base.preimage());
}

TEST(CompactTarget, Table) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x03123456, 0x123456}, {0x02123456, 0x1234},   {0x01123456, 0x12},
        {0x00123456, 0},        {0x04123456, 0x123456}, {0x20123456, 0x123456},
        {0x03800000, 0},        {0x03ffffff, 0x7fffff}, {0xff7fffff, 0x7fffff},
        {GENESIS_BITS, 0x7fffff},
    };
    for (const auto& [bits, target] : cases) EXPECT_EQ(compact_target(bits), target) << std::hex << bits;
}

Hash64 hash_with_prefix(std::initializer_list<uint8_t> prefix) {
    Hash64 h{};
    std::copy(prefix.begin(), prefix.end(), h.begin());
    return h;
}

TEST(HashMeetsTarget, ComparesAsLittleEndianNumber) {
    for (uint32_t bits : {0x00000000u, 0x00123456u, GENESIS_BITS}) EXPECT_TRUE(hash_meets_target(Hash64{}, bits));

    EXPECT_TRUE(hash_meets_target(hash_with_prefix({0xff, 0xff, 0x7f}), GENESIS_BITS));
    EXPECT_FALSE(hash_meets_target(hash_with_prefix({0xff, 0xff, 0xff}), GENESIS_BITS));
    EXPECT_FALSE(hash_meets_target(hash_with_prefix({0x00, 0x00, 0x00, 0x01}), GENESIS_BITS));
    EXPECT_FALSE(hash_meets_target(hash_with_prefix({0, 0, 0, 0, 0, 0, 0, 0, 0x01}), GENESIS_BITS));
    Hash64 last_byte{};
    last_byte[63] = 1;
    EXPECT_FALSE(hash_meets_target(last_byte, GENESIS_BITS));

    // Equality passes.
    EXPECT_TRUE(hash_meets_target(hash_with_prefix({0x56, 0x34, 0x12}), 0x03123456));
    EXPECT_FALSE(hash_meets_target(hash_with_prefix({0x57, 0x34, 0x12}), 0x03123456));
}

TEST(TransactionSerialize, EmptyTransactionIsTwelveZeroBytes) {
    EXPECT_EQ(Transaction{}.serialize(), Bytes(12, 0));
}

Transaction signed_shape_transaction() {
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

TEST(TransactionSerialize, OutputsAndEveryKernelAreWritten) {
    Transaction tx;
    tx.outputs.push_back({Commitment{}, Bytes{9, 9, 9}});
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
    blanked.kernels[0].signature.clear();
    EXPECT_EQ(tx.signing_message(), blanked.serialize());

    // Whatever kernel 0 carries as its signature, the message is the same.
    Transaction resigned = tx;
    resigned.kernels[0].signature.assign(10, 0x33);
    EXPECT_EQ(resigned.signing_message(), tx.signing_message());
    EXPECT_TRUE(Transaction{}.signing_message() == Transaction{}.serialize());
}

}  // namespace
}  // namespace kestrune
