/*
 * Calls write() until the text is used up, waiting with poll when the descriptor would block.
 */
#include "console/descriptor_sink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kestrune::console {

bool write_whole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n >= 0) {
            text.remove_prefix(static_cast<size_t>(n));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A timeout of -1 waits without limit until the descriptor can take more.
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, -1);
        } else if (errno != EINTR) {
            // Any error other than EINTR ends the write; EINTR falls through, and the loop
            // retries.
            return false;
        }
    }
    return true;
}

}  // namespace kestrune::console
