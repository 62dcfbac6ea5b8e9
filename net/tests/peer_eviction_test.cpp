#include "net/peer_eviction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace kestrune::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

struct PeerSnapshot {
    uint64_t id;
    Clock::time_point connected_at;
    std::optional<Clock::time_point> last_frame;
    uint32_t group;
};

// The choice at `now` of a ranking that holds `peers`, added in their order.
std::optional<uint64_t> choose(const std::vector<PeerSnapshot>& peers, Clock::time_point now) {
    PeerRanking ranking;
    for (const PeerSnapshot& peer : peers) {
        ranking.add(peer.id, peer.connected_at, peer.group);
        if (peer.last_frame) ranking.record_frame(peer.id, *peer.last_frame);
    }
    ranking.pass_time(now);
    return ranking.choose_peer_to_evict();
}

const Clock::time_point kNow = Clock::time_point{} + 100000s;
constexpr uint32_t kAttackers = 0x7f0a;  // 127.10/16
constexpr uint32_t kHonestA = 0x7f02;
constexpr uint32_t kHonestB = 0x7f03;
constexpr uint32_t kHonestC = 0x7f04;

// A peer connected `age` ago that last sent a good frame `frame_ago` ago, or
// never.
PeerSnapshot peer(uint64_t id, Ms age, uint32_t group, std::optional<Ms> frame_ago = std::nullopt) {
    return {id, kNow - age, frame_ago ? std::optional(kNow - *frame_ago) : std::nullopt, group};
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

// `count` silent peers, each of a group of its own, connected from ten
// minutes ago on, a second apart.
std::vector<PeerSnapshot> lone_silent_peers(uint64_t first_id, size_t count) {
    std::vector<PeerSnapshot> peers;
    for (size_t i = 0; i < count; ++i) {
        peers.push_back(peer(first_id + i, 600s - Ms(1000 * i), 0x100 + static_cast<uint32_t>(i)));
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
        // its group ranks first but cannot give way, so the next one does.
        // Of the honest peers the eight latest senders and the older half of
        // the other four are kept.
        {"largest group entirely within the grace period",
         honest_peers(1, 12) + silent_peers(200, 30, 4s, kAttackers) + silent_peers(300, 30, 4900ms, kAttackers), 12},
        {"the next largest group with an evictable peer",
         honest_peers(1, 12) + silent_peers(20, 3, 100s, kHonestC) + silent_peers(200, 30, 4s, kAttackers), 22},
        // One silent peer per group fills the listener and one connection
        // that reconnects within every grace period ranks first: it must not
        // keep every newcomer out.
        {"a group in its grace period cannot hold the listener shut",
         lone_silent_peers(1, 10) + std::vector{peer(50, 4500ms, kAttackers)}, 10},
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
        EXPECT_EQ(choose(c.peers, kNow), c.evicted);
        // The answer does not depend on the order of the snapshot.
        std::vector<PeerSnapshot> reversed(c.peers.rbegin(), c.peers.rend());
        EXPECT_EQ(choose(reversed, kNow), c.evicted);
        std::vector<PeerSnapshot> rotated = c.peers;
        std::rotate(rotated.begin(), rotated.begin() + static_cast<std::ptrdiff_t>(rotated.size() / 3), rotated.end());
        EXPECT_EQ(choose(rotated, kNow), c.evicted);
    }
}

// The rule computed from scratch by sorting, as a check on the ranking that
// keeps it up to date step by step.
std::optional<uint64_t> choose_by_sorting(std::vector<PeerSnapshot> peers, Clock::time_point now) {
    const auto connected_earlier = [](const PeerSnapshot& a, const PeerSnapshot& b) {
        return std::tie(a.connected_at, a.id) < std::tie(b.connected_at, b.id);
    };
    const auto past_grace = std::partition(peers.begin(), peers.end(), [&](const PeerSnapshot& peer) {
        return now - peer.connected_at < EVICTION_GRACE_PERIOD;
    });
    std::vector<PeerSnapshot> in_grace(peers.begin(), past_grace);
    std::vector<PeerSnapshot> aged(past_grace, peers.end());
    std::sort(aged.begin(), aged.end(), [&](const PeerSnapshot& a, const PeerSnapshot& b) {
        if (a.last_frame != b.last_frame) return a.last_frame > b.last_frame;  // nullopt sorts last
        return connected_earlier(a, b);
    });
    const auto framed = static_cast<size_t>(
        std::count_if(aged.begin(), aged.end(), [](const PeerSnapshot& peer) { return peer.last_frame.has_value(); }));
    aged.erase(aged.begin(), aged.begin() + static_cast<std::ptrdiff_t>(std::min(framed, PROTECTED_BY_RECENT_FRAME)));
    std::sort(aged.begin(), aged.end(), connected_earlier);
    aged.erase(aged.begin(), aged.begin() + static_cast<std::ptrdiff_t>(aged.size() / 2));

    struct Group {
        size_t counted = 0;
        std::optional<PeerSnapshot> youngest;
        std::optional<PeerSnapshot> youngest_evictable;
    };
    std::map<uint32_t, Group> groups;
    const auto count = [&](const PeerSnapshot& peer, bool evictable) {
        Group& group = groups[peer.group];
        ++group.counted;
        if (!group.youngest || connected_earlier(*group.youngest, peer)) group.youngest = peer;
        if (evictable && (!group.youngest_evictable || connected_earlier(*group.youngest_evictable, peer)))
            group.youngest_evictable = peer;
    };
    for (const PeerSnapshot& peer : in_grace) count(peer, false);
    for (const PeerSnapshot& peer : aged) count(peer, true);
    const Group* best = nullptr;
    for (const auto& [id, group] : groups) {
        if (!group.youngest_evictable) continue;
        if (!best || group.counted > best->counted ||
            (group.counted == best->counted && connected_earlier(*best->youngest, *group.youngest)))
            best = &group;
    }
    if (!best) return std::nullopt;
    return best->youngest_evictable->id;
}

// Peers come, send and go at random, often at equal times, in few groups;
// after every step the kept ranking makes the choice the rule gives.
TEST(PeerEviction, TheKeptRankingChoosesAsTheRuleAfterEveryChange) {
    std::mt19937 random(23);
    PeerRanking ranking;
    std::map<uint64_t, PeerSnapshot> held;
    Clock::time_point now = kNow;
    uint64_t next_id = 1;
    const auto any_held = [&]() -> PeerSnapshot& {
        return std::next(held.begin(), static_cast<std::ptrdiff_t>(random() % held.size()))->second;
    };
    for (int step = 0; step < 4000; ++step) {
        if (random() % 3 != 0) now += Ms(random() % 1500);
        const auto action = random() % 10;
        if (action < 4 || held.empty()) {
            const PeerSnapshot peer{next_id++, now, std::nullopt, static_cast<uint32_t>(random() % 5)};
            held.emplace(peer.id, peer);
            ranking.add(peer.id, peer.connected_at, peer.group);
        } else if (action < 6) {
            const uint64_t id = any_held().id;
            held.erase(id);
            ranking.remove(id);
        } else if (action < 9) {
            PeerSnapshot& peer = any_held();
            peer.last_frame = now;
            ranking.record_frame(peer.id, now);
        }
        ranking.pass_time(now);
        std::vector<PeerSnapshot> snapshot;
        for (const auto& [id, peer] : held) snapshot.push_back(peer);
        ASSERT_EQ(ranking.choose_peer_to_evict(), choose_by_sorting(snapshot, now)) << "step " << step;
        ASSERT_EQ(ranking.size(), held.size());
    }
}

}  // namespace
}  // namespace kestrune::net
