#include "net/peer_eviction.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace kestrune::net {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

struct Candidate {
    PeerSnapshot peer;
    bool in_grace;
};

// Older first; among equal times the lower id, so that the order is total.
bool connected_earlier(const PeerSnapshot& a, const PeerSnapshot& b) {
    return std::tie(a.connected_at, a.id) < std::tie(b.connected_at, b.id);
}

bool framed_more_recently(const PeerSnapshot& a, const PeerSnapshot& b) {
    if (a.last_good_frame != b.last_good_frame) return a.last_good_frame > b.last_good_frame;
    return connected_earlier(a, b);
}

bool has_sent_good_frame(const PeerSnapshot& peer) { return peer.last_good_frame != TimePoint{}; }

// Removes the first `count` peers in the order `protects_first`.
template <typename Order>
void protect(std::vector<PeerSnapshot>& peers, size_t count, Order protects_first) {
    std::sort(peers.begin(), peers.end(), protects_first);
    peers.erase(peers.begin(), peers.begin() + static_cast<std::ptrdiff_t>(count));
}

// The group with the most members (on equal counts, the one whose youngest
// member is the youngest) gives up its youngest member past the grace period.
std::optional<uint64_t> youngest_of_largest_group(std::vector<Candidate>& members) {
    std::sort(members.begin(), members.end(), [](const Candidate& a, const Candidate& b) {
        if (a.peer.address_group != b.peer.address_group) return a.peer.address_group < b.peer.address_group;
        return connected_earlier(a.peer, b.peer);
    });
    size_t best_count = 0;
    const PeerSnapshot* best_youngest = nullptr;
    std::optional<uint64_t> best_evictable;
    for (size_t begin = 0; begin < members.size();) {
        size_t end = begin + 1;
        while (end < members.size() && members[end].peer.address_group == members[begin].peer.address_group) ++end;
        const size_t count = end - begin;
        const PeerSnapshot& youngest = members[end - 1].peer;
        if (count > best_count || (count == best_count && connected_earlier(*best_youngest, youngest))) {
            best_count = count;
            best_youngest = &youngest;
            best_evictable.reset();
            for (size_t at = end; at > begin && !best_evictable; --at) {
                if (!members[at - 1].in_grace) best_evictable = members[at - 1].peer.id;
            }
        }
        begin = end;
    }
    return best_evictable;
}

}  // namespace

std::optional<uint64_t> choose_peer_to_evict(std::span<const PeerSnapshot> peers, TimePoint now) {
    std::vector<PeerSnapshot> evictable;
    std::vector<Candidate> members;
    evictable.reserve(peers.size());
    members.reserve(peers.size());
    for (const PeerSnapshot& peer : peers) {
        if (now - peer.connected_at >= EVICTION_GRACE_PERIOD) {
            evictable.push_back(peer);
        } else {
            members.push_back({peer, true});
        }
    }

    // Sending frames that pass the checks costs real work, and an honest peer
    // between two of its messages must not lose to one that trickles bytes.
    const size_t framed = static_cast<size_t>(std::count_if(evictable.begin(), evictable.end(), has_sent_good_frame));
    protect(evictable, std::min(framed, PROTECTED_BY_RECENT_FRAME), framed_more_recently);

    // Time connected cannot be bought at once: an attacker would have to
    // outlast the older half of the remaining peers. A half rather than a
    // fixed count keeps this protection in step with the listener's size.
    protect(evictable, evictable.size() / 2, connected_earlier);

    // Peers still in their grace period count towards their group's size:
    // otherwise a group that replaces its connections faster than the grace
    // period would hide them all and push out the peers of other groups.
    for (const PeerSnapshot& peer : evictable) members.push_back({peer, false});
    return youngest_of_largest_group(members);
}

}  // namespace kestrune::net
