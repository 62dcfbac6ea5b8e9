// Which peer gives way when the peer listener is full and a newcomer arrives.
//
// Cheap attacks must not win: a peer that only keeps a connection open, or
// sends a byte now and then, should never outrank one that sends real frames
// or has been connected a long time, and opening many connections from one
// address range should cost that range its own connections first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrune::net {

struct PeerSnapshot {
    uint64_t id;  // the caller's handle for the peer
    std::chrono::steady_clock::time_point connected_at;
    std::chrono::steady_clock::time_point last_good_frame;  // time_point{} when it has sent none
    uint32_t address_group;                                 // IPv4 /16: the address's top 16 bits
};

// A peer connected for less than this is never dropped: it has had no fair
// chance yet to send its first frame.
constexpr std::chrono::seconds EVICTION_GRACE_PERIOD{5};

// How many of the peers that most recently sent a frame that passed the
// checks are kept. Only a peer that has sent one qualifies.
constexpr size_t PROTECTED_BY_RECENT_FRAME = 8;

// The peer to drop so that a newcomer can take its place, or nullopt when
// every peer is protected or still within its grace period.
//
// Past the grace period, the most recent frame senders are protected, then
// the older half of the rest by connection time. Of what remains, together
// with the peers still in their grace period, the address group with the most
// peers (on a tie, the one whose youngest peer is the youngest) loses its
// youngest peer past the grace period; when it has none, nobody is dropped.
// Among equal connection times the higher id counts as the younger. Pure and
// deterministic: the order of `peers` does not change the answer.
std::optional<uint64_t> choose_peer_to_evict(std::span<const PeerSnapshot> peers,
                                             std::chrono::steady_clock::time_point now);

}  // namespace kestrune::net
