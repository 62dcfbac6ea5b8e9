#include "net/peer_eviction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

const Clock::time_point kNow = Clock::time_point{} + 100000s;
constexpr uint32_t kAttackers = 0x7f0a;  // 127.10/16
constexpr uint32_t kHonestA = 0x7f02;
constexpr uint32_t kHonestB = 0x7f03;
constexpr uint32_t kHonestC = 0x7f04;

// A peer connected `age` ago that last sent a good frame `frame_ago` ago, or
// never.
PeerSnapshot peer(uint64_t id, Ms age, uint32_t group, std::optional<Ms> frame_ago = std::nullopt) {
    return {id, kNow - age, frame_ago ? kNow - *frame_ago : Clock::time_point{}, group};
}

// `count` silent peers of one group with ids from `first_id`, the first
// connected `first_age` ago and each next one a second later.
std::vector<PeerSnapshot> silent_peers(uint64_t first_id, size_t count, Ms first_age, uint32_t group) {
    std::vector<PeerSnapshot> peers;
    for (size_t i = 0; i < count; ++i) peers.push_back(peer(first_id + i, first_age - Ms(1000 * i), group));
    return peers;
}

std::vector<PeerSnapshot> operator+(std::vector<PeerSnapshot> a, const std::vector<PeerSnapshot>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Honest peers, one per group, connected ten minutes ago, each with a frame a
// few seconds ago.
std::vector<PeerSnapshot> honest_peers(uint64_t first_id, size_t count) {
    std::vector<PeerSnapshot> peers;
    for (size_t i = 0; i < count; ++i) {
        peers.push_back(peer(first_id + i, 600s, kHonestA + static_cast<uint32_t>(i), Ms(1000 + 500 * i)));
    }
    return peers;
}

struct EvictionCase {
    std::string name;
    std::vector<PeerSnapshot> peers;
    std::optional<uint64_t> evicted;
};

TEST(PeerEviction, ChoosesByProtectionThenLargestGroupsYoungest) {
    const std::vector<EvictionCase> cases = {
        {"no peers", {}, std::nullopt},
        {"all within the grace period",
         {peer(1, 4999ms, kAttackers), peer(2, 10ms, kHonestA), peer(3, 0ms, kHonestB, 0ms)},
         std::nullopt},
        {"grace period ends after exactly its length", {peer(1, 5000ms, kAttackers), peer(2, 4999ms, kAttackers)}, 1},
        {"a single silent peer past its grace period", {peer(7, 60s, kHonestA)}, 7},
        // 30 attackers connected 40 s to 11 s ago plus 3 that just arrived;
        // the youngest past the grace period goes, no honest peer.
        {"attacker group of young peers against honest groups",
         honest_peers(1, 12) + silent_peers(100, 30, 40s, kAttackers) + silent_peers(200, 3, 3s, kAttackers), 129},
        // The attacker replaces its connections faster than the grace period:
        // its group is still the largest, so no honest peer is pushed out.
        {"largest group entirely within the grace period",
         honest_peers(1, 12) + silent_peers(200, 30, 4s, kAttackers) + silent_peers(300, 30, 4900ms, kAttackers),
         std::nullopt},
        {"every peer protected by a recent frame",
         {peer(1, 60s, kHonestA, 1s), peer(2, 60s, kHonestA, 2s), peer(3, 60s, kHonestB, 3s)},
         std::nullopt},
        // Ten frame senders of one group, the youngest with the latest frame:
        // the eight latest are kept, then the older of the two others.
        {"at most eight protected by frames",
         {peer(1, 11s, kHonestA, 1s), peer(2, 12s, kHonestA, 2s), peer(3, 13s, kHonestA, 3s),
          peer(4, 14s, kHonestA, 4s), peer(5, 15s, kHonestA, 5s), peer(6, 16s, kHonestA, 6s),
          peer(7, 17s, kHonestA, 7s), peer(8, 18s, kHonestA, 8s), peer(9, 19s, kHonestA, 9s),
          peer(10, 20s, kHonestA, 10s)},
         9},
        // Silent peers earn no frame protection; only the oldest is kept.
        {"silent peers are not protected as frame senders",
         {peer(1, 30s, kAttackers), peer(2, 20s, kAttackers), peer(3, 10s, kAttackers)},
         3},
        // The three oldest of six are kept, which leaves the attackers' group
        // with one peer and the other group with two.
        {"the longest connected are protected",
         {peer(1, 1000s, kAttackers), peer(2, 900s, kAttackers), peer(3, 800s, kAttackers), peer(4, 20s, kAttackers),
          peer(5, 15s, kHonestA), peer(6, 10s, kHonestA)},
         6},
        // Another group holds the single youngest peer; the largest still
        // loses its own youngest.
        {"largest group chosen over the single youngest peer",
         silent_peers(1, 6, 600s, kAttackers) + std::vector{peer(10, 10s, kHonestA), peer(11, 20s, kHonestB)}, 6},
        {"groups of equal size: the one with the youngest member",
         {peer(1, 500s, kHonestA), peer(2, 30s, kHonestA), peer(3, 400s, kHonestB), peer(4, 20s, kHonestB),
          peer(5, 300s, kHonestC), peer(6, 25s, kHonestC)},
         4},
        {"equal connection times: the higher id is the younger",
         {peer(1, 900s, kHonestA), peer(2, 900s, kHonestB), peer(3, 30s, kHonestA), peer(4, 30s, kHonestB)},
         4},
        {"equal frame times: the older sender is protected",
         {peer(1, 100s, kHonestA, 1s), peer(2, 100s, kHonestA, 1s), peer(3, 100s, kHonestA, 1s),
          peer(4, 100s, kHonestA, 1s), peer(5, 100s, kHonestA, 1s), peer(6, 100s, kHonestA, 1s),
          peer(7, 100s, kHonestA, 1s), peer(8, 90s, kHonestA, 1s), peer(9, 80s, kHonestA, 1s),
          peer(10, 70s, kHonestA, 1s)},
         10},
    };
    for (const EvictionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_peer_to_evict(c.peers, kNow), c.evicted);
        // The answer does not depend on the order of the snapshot.
        std::vector<PeerSnapshot> reversed(c.peers.rbegin(), c.peers.rend());
        EXPECT_EQ(choose_peer_to_evict(reversed, kNow), c.evicted);
        std::vector<PeerSnapshot> rotated = c.peers;
        std::rotate(rotated.begin(), rotated.begin() + static_cast<std::ptrdiff_t>(rotated.size() / 3), rotated.end());
        EXPECT_EQ(choose_peer_to_evict(rotated, kNow), c.evicted);
    }
}

}  // namespace
}  // namespace kestrune::net
