// Which peer gives way when the peer listener is full and a newcomer arrives.
//
// Cheap attacks must not win: a peer that only keeps a connection open, or
// sends a byte now and then, should never outrank one that sends real frames
// or has been connected a long time, and opening many connections from one
// address range should cost that range its own connections first. Nor may
// any pattern of connections hold the listener shut: while one peer anywhere
// can give way, a newcomer gets in.
//
// The rule, over the peers held now:
// - a peer connected for less than EVICTION_GRACE_PERIOD is never chosen;
// - past it, the PROTECTED_BY_RECENT_FRAME peers with the latest frames are
//   kept (only peers that have sent one qualify), then the older half of the
//   rest by connection time;
// - what remains is evictable. Groups are ranked by their evictable peers
//   and peers in their grace period together (so that a group replacing its
//   connections faster than the grace period is not made to look small),
//   most first, and on equal counts the group whose youngest such peer is
//   the youngest first. The first group with an evictable peer loses its
//   youngest evictable peer.
// Among equal connection times the higher id counts as the younger, and
// among equal frame times the earlier connected is kept first.
//
// PeerRanking keeps that rule's sets as peers come, send and go, so that the
// choice is a lookup and every change costs O(log n).
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>

namespace kestrune::net {

constexpr std::chrono::seconds EVICTION_GRACE_PERIOD{5};
constexpr size_t PROTECTED_BY_RECENT_FRAME = 8;

class PeerRanking {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A peer not held yet, from IPv4 /16 `address_group`.
    void add(uint64_t id, TimePoint connected_at, uint32_t address_group);
    // `id` sent a frame that earns protection at `when` (a later time than
    // its previous one).
    void record_frame(uint64_t id, TimePoint when);
    // `id` is gone; an id not held is ignored.
    void remove(uint64_t id);
    // Ends the grace period of every peer connected at least
    // EVICTION_GRACE_PERIOD before `now`. Call it with the time of each
    // choice; the times given never go back.
    void pass_time(TimePoint now);

    // The peer to drop so that a newcomer can take its place, or nullopt when
    // no peer can go. Depends on nothing but the ranking.
    std::optional<uint64_t> choose_peer_to_evict() const;

    size_t size() const { return peers.size(); }

private:
    // Connection order: older first.
    struct Key {
        TimePoint connected_at;
        uint64_t id;
        auto operator<=>(const Key&) const = default;
    };
    // unranked: not held, or between two standings.
    enum class Standing { unranked, in_grace, recent_frame, long_connected, evictable };
    struct Peer {
        Key key;
        uint32_t group;
        std::optional<TimePoint> last_frame;
        Standing standing = Standing::unranked;
    };
    struct FrameOrder {
        TimePoint last_frame;
        Key key;
        bool operator<(const FrameOrder& other) const;  // latest frame first
    };
    struct Group {
        std::set<Key> in_grace;
        std::set<Key> evictable;
    };
    struct GroupRank {
        size_t counted;
        Key youngest;
        uint32_t group;
        bool operator<(const GroupRank& other) const;  // the group to lose a peer first
    };

    void end_grace(Peer& peer);
    void keep_latest_frame_senders();
    void join_halves(Peer& peer);
    void leave_halves(Peer& peer);
    void balance_halves();
    void change_standing(Peer& peer, Standing standing);
    static std::set<Key>* group_set(Group& group, Standing standing);
    static GroupRank rank_of(const Group& group, uint32_t id);

    std::unordered_map<uint64_t, Peer> peers;
    std::set<Key> in_grace;
    std::set<FrameOrder> framed;  // past the grace period, with a frame
    std::set<Key> older_half;     // long_connected
    std::set<Key> younger_half;   // evictable
    std::unordered_map<uint32_t, Group> groups;
    std::set<GroupRank> choosable;  // the groups with an evictable peer
};

}  // namespace kestrune::net
