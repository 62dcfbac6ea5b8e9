#include "platform/connection.h"

#include <utility>

namespace kestrune::platform {

Connection::Connection(DeadlineTimers& deadlines, uint64_t connection_id, OwnedSocket accepted, uint32_t peer)
    : timers(deadlines), id_(connection_id), socket(std::move(accepted)), peer_(peer), accepted_(Clock::now()) {}

void Connection::set_deadline(Clock::time_point when) {
    if (state == State::reading) timers.set(id_, when);
}

void Connection::reply_and_close(std::string reply, Linger when) {
    if (state != State::reading) return;
    state = State::sending;
    output = std::move(reply);
    linger = when;
}

void Connection::close() { state = State::closed; }

}  // namespace kestrune::platform
