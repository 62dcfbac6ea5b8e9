// Readers of the tip beside a writer: every read must give a height and a
// hash of the same block. Meant to run under ThreadSanitizer as well as
// plainly.
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chain/chainstate.h"
#include "chain/tests/chain_test_support.h"
#include "chain/tests/signed_transactions.h"
#include "chain/tests/stand_in_access.h"
#include "chain/tip_cell.h"

namespace kestrune::chain {
namespace {

using namespace kestrune::testsupport;

// A hash that tells its height, different in every word.
Hash64 hash_for(uint64_t height) {
    Hash64 hash;
    // Each byte is height*31+i cut to 8 bits, so neighbouring heights differ in every byte. For
    // example, height 1 gives bytes 31, 32, … and height 2 gives 62, 63, ….
    for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(height * 31 + i);
    return hash;
}

// Three readers compare each loaded hash with hash_for of its loaded height; any difference means
// the height and the hash came from different stores.
TEST(TipCell, ReadersNeverSeeAHalfWrittenTip) {
    constexpr uint64_t kStores = 200000;
    TipCell cell;
    cell.store({0, hash_for(0)});
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const ChainTip tip = cell.load();
                if (tip.hash != hash_for(tip.height)) ++torn;
            }
        });
    }
    for (uint64_t height = 1; height <= kStores; ++height) cell.store({height, hash_for(height)});
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
    // After the readers stop, the last of the 200000 stores is the one loaded.
    EXPECT_EQ(cell.load().height, kStores);
}

TEST_F(ChainFilesTest, TipReadersSeeHeightAndHashOfTheSameBlock) {
    constexpr uint64_t kBlocks = 300;
    constexpr int kReaders = 4;
    make_data_folder();  // a block is accepted only once committed
    const auto chain = StandInAccess::chainstate({always_passes, {}});

    std::vector<Block> blocks;
    // Height 0 is the tip before any block is added.
    std::map<uint64_t, Hash64> hash_at_height{{0, Hash64{}}};
    for (uint64_t height = 1; height <= kBlocks; ++height) {
        blocks.push_back(block_of(height, {}));
        hash_at_height[height] = blocks.back().header.hash();
    }

    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const ChainTip tip = chain->get_tip();
                const auto expected = hash_at_height.find(tip.height);
                // A height with no entry also counts, since every reported tip should be one of
                // these blocks or height 0.
                if (expected == hash_at_height.end() || expected->second != tip.hash) ++mismatches;
            }
        });
    }
    std::string error;
    int refused = 0;
    // Blocks are added in height order on this thread while the readers run.
    for (const Block& block : blocks) refused += chain->add_block(block, error) ? 0 : 1;
    done = true;
    for (std::thread& reader : readers) reader.join();

    EXPECT_EQ(refused, 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(chain->get_height(), kBlocks);
}

}  // namespace
}  // namespace kestrune::chain
