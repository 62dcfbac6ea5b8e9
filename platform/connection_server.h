// The accept loop both network services share: one thread per connection
// while it is served, a cap on how many are served at once, and no busy
// spinning.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "platform/connection.h"
#include "platform/connection_slots.h"
#include "platform/sockets.h"

namespace kestrune::platform {

// How long the loop pauses after a failed accept (out of descriptors, say)
// before it tries again, so that a lasting failure does not take a core.
constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{20};

// How long a newcomer waits for the connection it displaces to let go of its
// slot; an interrupted connection lets go as soon as its receive returns.
constexpr std::chrono::milliseconds DISPLACE_WAIT{1000};

// What becomes of a connection that arrives while every slot is taken.
enum class WhenFull {
    refuse,          // closed at once, unserved
    replace_idlest,  // takes the slot of the held connection idle longest
};

// Accepts on `listener` for as long as `running` reads true; the flag is
// tested before every accept, and wake_listener ends a waiting accept.
// Every accepted connection is handed to `serve` on a thread of its own,
// holding one of `slots` until `serve` returns; the connection is closed
// after that. A thread that has served a connection waits a short while for
// the next one before it ends, and may outlive this call, but never calls
// `serve` again once its slot is released and no connection is left for it.
// A connection is closed at once, unserved, when it arrives after `running`
// went false, when it finds no slot (as `when_full` says), or when anything
// in starting it fails; the loop goes on in every case.
void serve_connections(SOCKET listener, const std::atomic<bool>& running, ConnectionSlots& slots, WhenFull when_full,
                       const std::function<void(Connection&)>& serve);

}  // namespace kestrune::platform
