/*
 * Checks calculate_mmr_root on zero and one leaf, on fixed roots, on the peak shapes for three to
 * seven leaves, and on its sensitivity to leaf order and hex case. Expected roots are rebuilt with
 * the pairing helper below.
 */
#include <gtest/gtest.h>

#include "core/hash.h"
#include "testsupport/bytes.h"
#include "testsupport/hex_text.h"

namespace kestrune::hash {
namespace {

using kestrune::testsupport::filled;
using kestrune::testsupport::hex_of;

// A parent is SHA-256 of the two children's lowercase hex text joined, 128 characters, not of
// their raw bytes.
Hash32 pair(const Hash32& a, const Hash32& b) { return sha256(hash_hex(a) + hash_hex(b)); }

TEST(MmrRoot, KnownRoots) {
    // No leaves gives the zero hash, and one leaf is its own root without any hashing.
    EXPECT_EQ(calculate_mmr_root({}), Hash32{});
    EXPECT_EQ(calculate_mmr_root({Hash32{}}), Hash32{});
    EXPECT_EQ(calculate_mmr_root({filled(7)}), filled(7));
    EXPECT_EQ(hex_of(calculate_mmr_root({filled(1), filled(2)})),
              "7619ddd5684b0b01ec5fdc457a89913cef8aa0b967f8dac2a030d77c70dfa9c7");
    EXPECT_EQ(hex_of(calculate_mmr_root({filled(1), filled(2), filled(3)})),
              "52be867bfd9588fc3be3312fcc6a4061a4c52d7b31ea3f0d3ecb5803a2a7a263");
}

TEST(MmrRoot, PeaksFollowTheBitsOfTheCountAndBagFromTheRight) {
    std::vector<Hash32> l;
    for (uint8_t i = 0; i < 7; ++i) l.push_back(filled(static_cast<uint8_t>(0x10 + i)));
    const Hash32 four = pair(pair(l[0], l[1]), pair(l[2], l[3]));
    // Seven leaves split as 4 + 2 + 1: the right two peaks are paired first, and that result is
    // paired with the four-leaf peak.
    const std::vector<std::pair<size_t, Hash32>> shapes = {
        {3, pair(pair(l[0], l[1]), l[2])},
        {4, four},
        {5, pair(four, l[4])},
        {6, pair(four, pair(l[4], l[5]))},
        {7, pair(four, pair(pair(l[4], l[5]), l[6]))},
    };
    for (const auto& [count, root] : shapes) {
        const std::vector<Hash32> leaves(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(count));
        EXPECT_EQ(calculate_mmr_root(leaves), root) << count << " leaves";
    }
}

TEST(MmrRoot, OrderAndHexCaseMatter) {
    const Hash32 a = filled(0xAB), b = filled(0xCD);
    EXPECT_NE(calculate_mmr_root({a, b}), calculate_mmr_root({b, a}));
    std::string upper = hash_hex(a) + hash_hex(b);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Uppercase hex of the same pair gives another root, so the joined hex must be lowercase.
    EXPECT_NE(calculate_mmr_root({a, b}), sha256(upper));
}

}  // namespace
}  // namespace kestrune::hash
