// One accepted connection as the services see it: it owns its socket (closed
// when the object goes), receives with a deadline, and records when bytes
// last arrived so that a full listener can tell which connection idles most.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include "platform/sockets.h"

namespace kestrune::platform {

class Connection {
public:
    using Clock = std::chrono::steady_clock;

    // Takes over `accepted`; the accept time is now.
    explicit Connection(OwnedSocket accepted);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Clock::time_point accepted_at() const { return accepted; }

    // Receives up to `capacity` (> 0) bytes, waiting no later than
    // `deadline`. The count received, or 0 when the peer ended the stream,
    // the deadline passed, the connection was interrupted, or the receive
    // failed: in every such case nothing more is to come.
    size_t receive(void* buffer, size_t capacity, Clock::time_point deadline);

    // Sends all `length` bytes, one send after another as the kernel takes
    // them; false when a send fails or times out (the rest is not sent).
    bool send_all(const void* data, size_t length);

    // A send that cannot go on for `seconds` (the peer reads nothing) fails.
    void set_send_timeout(int seconds);

    // Ends the sending side (the peer reads a clean end of stream), then reads
    // and throws away what the peer still sends, at most `discard_limit`
    // bytes and no later than `deadline`. Closing with unread bytes waiting
    // would make the kernel reset the connection, and a reset can destroy a
    // reply the peer has not read yet.
    void finish_sending(size_t discard_limit, Clock::time_point deadline);

    // Callable from any thread while the object lives: a waiting or later
    // receive returns 0 at once. The socket itself stays open for its owner
    // to close, so its number cannot pass to another socket meanwhile.
    void interrupt();

    // Ranks connections for eviction: larger means idle for longer. One that
    // has sent nothing yet outranks every one that has, oldest first; among
    // the others the longest since their last bytes comes first.
    bool idles_longer_than(const Connection& other) const;

private:
    OwnedSocket socket;
    const Clock::time_point accepted;
    // Clock ticks of the last received bytes; 0 until the first. Read by the
    // accept loop while the serving thread writes it.
    std::atomic<Clock::rep> last_received{0};
};

}  // namespace kestrune::platform
