/*
 * Exercises PrivateWallet. A new wallet has zero keys, and its viewing key hashes only the public
 * key. ingest_note credits the balance only for notes whose owner equals keys.pk, adding with
 * uint64 wraparound. spendable_nullifier writes Anon::nullifier(sk, note_ref) and returns false
 * once that nullifier is marked spent, and spent nullifiers are kept as hex text. A final test
 * reads the balance from several threads while one thread ingests.
 */
#include "shielded/private_wallet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/hash.h"
#include "shielded/tests/shielded_fixtures.h"
#include "testsupport/hex_text.h"

namespace kestrune::wallet {
namespace {

using kestrune::testsupport::hex_of;
using privacy::AnonKeys;
using privacy::Note;
using testsupport::filled;
using testsupport::hex32;

// The commitment filled(0x44) does not match the note's contents, yet the tests credit such notes,
// so ingest_note does not check it.
Note note_for(const Hash32& owner, uint64_t value) { return Note{owner, value, filled(0x33), filled(0x44)}; }

TEST(PrivateWallet, NewWalletHasZeroKeysBalanceAndSpentSet) {
    const auto wallet = std::make_shared<PrivateWallet>();
    EXPECT_EQ(wallet->keys.pk, Hash32{});
    EXPECT_EQ(wallet->keys.sk, Hash32{});
    EXPECT_EQ(wallet->balance.load(), 0u);
    EXPECT_TRUE(wallet->spent_nullifiers.empty());

    // SHA-256("view|" + 64 zeros), pinned with coreutils sha256sum.
    EXPECT_EQ(wallet->export_viewing_key(), "80e83bd45ab4705b2ed3c3be92e19875ed917a4aac26fc80cbcb5e3c707118d2");

    Hash32 nullifier = filled(0xee);
    // Starting from 0xee shows that the call overwrites the output.
    EXPECT_TRUE(wallet->spendable_nullifier(filled(0x07), nullifier));
    EXPECT_EQ(nullifier, privacy::Anon::nullifier(Hash32{}, filled(0x07)));
}

TEST(PrivateWallet, ViewingKeyDependsOnPublicKeyOnly) {
    const AnonKeys keys = privacy::Anon::derive_from_seed("viewer");
    const PrivateWallet wallet{keys};
    const std::string expected = hash::hash_hex(hash::sha256("view|" + hash::hash_hex(keys.pk)));
    EXPECT_EQ(wallet.export_viewing_key(), expected);
    // Same public key with a different secret key gives the same viewing key.
    const PrivateWallet other_sk{AnonKeys{keys.pk, filled(0x01)}};
    EXPECT_EQ(other_sk.export_viewing_key(), expected);
}

TEST(PrivateWallet, IngestCreditsOnlyItsOwnNotesAndWraps) {
    const Hash32 owner = filled(0x5a);
    PrivateWallet wallet{AnonKeys{owner, filled(0x01)}};
    wallet.ingest_note(note_for(owner, 5));
    wallet.ingest_note(note_for(owner, 5));
    EXPECT_EQ(wallet.balance.load(), 10u);

    for (size_t i = 0; i < owner.size(); ++i) {
        Hash32 stranger = owner;
        // Flipping the top bit of each byte in turn shows that a difference in any single byte of
        // the owner denies credit.
        stranger[i] ^= 0x80;
        wallet.ingest_note(note_for(stranger, 1000));
    }
    EXPECT_EQ(wallet.balance.load(), 10u);

    wallet.balance = 1;
    // Adding the maximum to 1 wraps to 0 rather than failing or saturating.
    wallet.ingest_note(note_for(owner, std::numeric_limits<uint64_t>::max()));
    EXPECT_EQ(wallet.balance.load(), 0u);
}

TEST(PrivateWallet, MarkSpentEndsSpendability) {
    PrivateWallet wallet{privacy::Anon::derive_from_seed("spender")};
    const Hash32 note_ref = filled(0xab);
    Hash32 nullifier;
    ASSERT_TRUE(wallet.spendable_nullifier(note_ref, nullifier));
    EXPECT_EQ(nullifier, privacy::Anon::nullifier(wallet.keys.sk, note_ref));

    // Marking an unrelated nullifier leaves this note spendable.
    wallet.mark_spent(filled(0x00));  // some other nullifier
    Hash32 again;
    EXPECT_TRUE(wallet.spendable_nullifier(note_ref, again));

    wallet.mark_spent(nullifier);
    // The repeated mark is stored once, so the set ends with 2 entries.
    wallet.mark_spent(nullifier);
    again = Hash32{};
    EXPECT_FALSE(wallet.spendable_nullifier(note_ref, again));
    // Even when it returns false, the call still writes the nullifier.
    EXPECT_EQ(again, nullifier);
    EXPECT_TRUE(wallet.spendable_nullifier(filled(0xac), again));

    EXPECT_EQ(wallet.spent_nullifiers.size(), 2u);
    // Entries are hex strings, so filled(0x00) is stored as 64 zero characters.
    EXPECT_TRUE(wallet.spent_nullifiers.contains(hex32("00")));
    EXPECT_TRUE(wallet.spent_nullifiers.contains(hex_of(nullifier)));
}

// One writer beside lock-free readers: every read sees a whole, never-decreasing value.
TEST(PrivateWallet, BalanceReadsNeverTearBesideAWriter) {
    constexpr uint64_t kNotes = 20000;
    constexpr uint64_t kValue = 0x0000000100000001;  // carries into the high half on every add
    const auto wallet = std::make_shared<PrivateWallet>();
    std::atomic<bool> done{false};

    std::vector<std::thread> readers;
    std::atomic<bool> readers_ok{true};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            uint64_t last = 0;
            while (!done.load()) {
                const uint64_t seen = wallet->balance.load();
                // After n adds the balance is n in both 32-bit halves, for example
                // 0x0000000300000003 after three. A torn read such as 0x0000000300000002 is not a
                // multiple of kValue, and any drop means an update was lost.
                if (seen < last || seen % kValue != 0) readers_ok = false;
                last = seen;
            }
        });
    }
    // Owner Hash32{} equals the default wallet's zero public key, so every note is credited.
    for (uint64_t i = 0; i < kNotes; ++i) wallet->ingest_note(note_for(Hash32{}, kValue));
    done = true;
    for (std::thread& reader : readers) reader.join();

    EXPECT_TRUE(readers_ok.load());
    EXPECT_EQ(wallet->balance.load(), kNotes * kValue);
}

}  // namespace
}  // namespace kestrune::wallet
