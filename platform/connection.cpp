/*
 * Turns what protocol code asks of a connection into state that the owning event loop acts on: a
 * deadline, a reply to send, or a close.
 */
#include <utility>

#include "platform/event_loop.h"

namespace kestrune::platform {

Connection::Connection(EventLoop& owner, uint64_t connection_id, OwnedSocket accepted, uint32_t peer)
    : loop(owner), id_(connection_id), socket(std::move(accepted)), peer_(peer), accepted_(Clock::now()) {}

void Connection::set_deadline(Clock::time_point when) {
    if (state == State::reading) loop.timers.set(id_, when);
}

void Connection::reply_and_close(std::string reply, Linger when) {
    // Only a connection that is still reading takes a reply, so a second reply is dropped.
    if (state != State::reading) return;
    state = State::sending;
    output = std::move(reply);
    linger = when;
}

void Connection::close() { state = State::closed; }

}  // namespace kestrune::platform
