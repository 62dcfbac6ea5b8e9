#include "net/peer_eviction.h"

#include <algorithm>
#include <tuple>

namespace kestrune::net {

bool PeerRanking::FrameOrder::operator<(const FrameOrder& other) const {
    if (last_frame != other.last_frame) return last_frame > other.last_frame;
    return key < other.key;
}

bool PeerRanking::GroupRank::operator<(const GroupRank& other) const {
    return std::tie(other.counted, other.youngest) < std::tie(counted, youngest);
}

void PeerRanking::add(uint64_t id, TimePoint connected_at, uint32_t address_group) {
    const auto [at, added] = peers.try_emplace(id, Peer{{connected_at, id}, address_group, std::nullopt});
    if (!added) return;
    in_grace.insert(at->second.key);
    change_standing(at->second, Standing::in_grace);
}

void PeerRanking::record_frame(uint64_t id, TimePoint when) {
    const auto at = peers.find(id);
    if (at == peers.end()) return;
    Peer& peer = at->second;
    const bool past_grace = peer.standing != Standing::in_grace;
    if (past_grace && peer.last_frame) framed.erase({*peer.last_frame, peer.key});
    peer.last_frame = when;
    if (!past_grace) return;
    framed.insert({when, peer.key});
    keep_latest_frame_senders();
}

void PeerRanking::remove(uint64_t id) {
    const auto at = peers.find(id);
    if (at == peers.end()) return;
    Peer& peer = at->second;
    const Standing standing = peer.standing;
    change_standing(peer, Standing::unranked);
    if (standing == Standing::in_grace) {
        in_grace.erase(peer.key);
    } else {
        if (peer.last_frame) framed.erase({*peer.last_frame, peer.key});
        if (standing == Standing::recent_frame) {
            keep_latest_frame_senders();
        } else {
            leave_halves(peer);
        }
    }
    peers.erase(at);
}

void PeerRanking::pass_time(TimePoint now) {
    while (!in_grace.empty() && now - in_grace.begin()->connected_at >= EVICTION_GRACE_PERIOD) {
        end_grace(peers.at(in_grace.begin()->id));
    }
}

std::optional<uint64_t> PeerRanking::choose_peer_to_evict() const {
    if (choosable.empty()) return std::nullopt;
    return groups.at(choosable.begin()->group).evictable.rbegin()->id;
}

void PeerRanking::end_grace(Peer& peer) {
    in_grace.erase(peer.key);
    if (peer.last_frame) framed.insert({*peer.last_frame, peer.key});
    join_halves(peer);
    keep_latest_frame_senders();
}

// Sending frames that are logged costs real work, and an honest peer between
// two of its messages must not lose to one that trickles bytes. Each change
// of `framed` moves at most one peer across the line, so looking one place
// past it is enough.
void PeerRanking::keep_latest_frame_senders() {
    size_t place = 0;
    for (auto at = framed.begin(); at != framed.end() && place <= PROTECTED_BY_RECENT_FRAME; ++at, ++place) {
        Peer& peer = peers.at(at->key.id);
        const bool protect = place < PROTECTED_BY_RECENT_FRAME;
        if (protect && peer.standing != Standing::recent_frame) {
            leave_halves(peer);
            change_standing(peer, Standing::recent_frame);
        } else if (!protect && peer.standing == Standing::recent_frame) {
            join_halves(peer);
        }
    }
}

// Time connected cannot be bought at once: an attacker would have to outlast
// the older half of the peers that frames do not protect. A half rather than
// a fixed count keeps this protection in step with the listener's size.
void PeerRanking::join_halves(Peer& peer) {
    if (!younger_half.empty() && *younger_half.begin() < peer.key) {
        younger_half.insert(peer.key);
        change_standing(peer, Standing::evictable);
    } else {
        older_half.insert(peer.key);
        change_standing(peer, Standing::long_connected);
    }
    balance_halves();
}

void PeerRanking::leave_halves(Peer& peer) {
    if (older_half.erase(peer.key) == 0) younger_half.erase(peer.key);
    balance_halves();
}

void PeerRanking::balance_halves() {
    const size_t older_count = (older_half.size() + younger_half.size()) / 2;
    while (older_half.size() > older_count) {
        const auto youngest = std::prev(older_half.end());
        younger_half.insert(*youngest);
        change_standing(peers.at(youngest->id), Standing::evictable);
        older_half.erase(youngest);
    }
    while (older_half.size() < older_count) {
        const auto oldest = younger_half.begin();
        older_half.insert(*oldest);
        change_standing(peers.at(oldest->id), Standing::long_connected);
        younger_half.erase(oldest);
    }
}

void PeerRanking::change_standing(Peer& peer, Standing standing) {
    Group& group = groups[peer.group];
    if (!group.evictable.empty()) choosable.erase(rank_of(group, peer.group));
    if (std::set<Key>* from = group_set(group, peer.standing)) from->erase(peer.key);
    peer.standing = standing;
    if (std::set<Key>* to = group_set(group, standing)) to->insert(peer.key);
    if (!group.evictable.empty()) {
        choosable.insert(rank_of(group, peer.group));
    } else if (group.in_grace.empty()) {
        groups.erase(peer.group);
    }
}

// Where a group counts a peer of this standing: peers in their grace period
// and evictable peers make up its size; protected peers are not counted.
std::set<PeerRanking::Key>* PeerRanking::group_set(Group& group, Standing standing) {
    switch (standing) {
        case Standing::in_grace:
            return &group.in_grace;
        case Standing::evictable:
            return &group.evictable;
        default:
            return nullptr;
    }
}

PeerRanking::GroupRank PeerRanking::rank_of(const Group& group, uint32_t id) {
    Key youngest = *group.evictable.rbegin();
    if (!group.in_grace.empty()) youngest = std::max(youngest, *group.in_grace.rbegin());
    return {group.in_grace.size() + group.evictable.size(), youngest, id};
}

}  // namespace kestrune::net
