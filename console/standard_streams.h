// What the console needs of the system it runs on: writing to the process's
// standard output and standard error, and keeping the queue sound across
// fork() where the system has one. One implementation per system.
#pragma once

#include <string_view>

#include "console/line_queue.h"

namespace kestrune::console {

// Writes all of `text` to the stream; false when it cannot (its reader gone,
// no such stream), and what was not written is lost.
bool write_standard(Stream stream, std::string_view text);

// Has `before`, `in_parent` and `in_child` run around every fork() of the
// process; a system without fork() never calls them.
void call_around_fork(void (*before)(), void (*in_parent)(), void (*in_child)());

}  // namespace kestrune::console
