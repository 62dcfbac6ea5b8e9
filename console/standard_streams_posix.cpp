/*
 * Writes console text to the standard output or error descriptor through write_whole, and
 * registers the queue's fork handlers with pthread_atfork.
 */
#include <pthread.h>
#include <unistd.h>

#include "console/descriptor_sink.h"
#include "console/standard_streams.h"

namespace kestrune::console {

bool write_standard(Stream stream, std::string_view text) {
    return write_whole(stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO, text);
}

void call_around_fork(void (*before)(), void (*in_parent)(), void (*in_child)()) {
    ::pthread_atfork(before, in_parent, in_child);
}

}  // namespace kestrune::console
