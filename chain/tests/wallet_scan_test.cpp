// The wallet's balance scan, beside the chain's tests: it takes the chain state.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "chain/state_db.h"
#include "shielded/private_wallet.h"
#include "testsupport/captured_stream.h"

namespace kestrune::wallet {
namespace {

// Two notes of 40 and 2 give a balance of 42. Each scan of an empty StateDB prints one line,
// returns 0 and sets the balance to 0, and the second scan behaves the same as the first.
TEST(PrivateWallet, BalanceScanPrintsItsLineAndResetsTheBalance) {
    const state::StateDB db;
    PrivateWallet wallet;
    wallet.ingest_note(privacy::Note{{}, 40, {}, {}});
    wallet.ingest_note(privacy::Note{{}, 2, {}, {}});
    ASSERT_EQ(wallet.balance.load(), 42u);

    const std::string line = "[WALLET] Scanning blockchain for personal funds...\n";
    for (int scan = 0; scan < 2; ++scan) {
        // Captures what std::cout receives during this scan only.
        testsupport::CapturedStream out(std::cout);
        const uint64_t found = wallet.calculate_balance_from_state(db);
        EXPECT_EQ(out.text(), line) << "scan " << scan;
        EXPECT_EQ(found, 0u);
        EXPECT_EQ(wallet.balance.load(), 0u);
    }
}

}  // namespace
}  // namespace kestrune::wallet
