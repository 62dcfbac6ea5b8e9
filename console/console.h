// The node's console: standard output and standard error as whole lines that
// one writer thread puts out in the order they were given, so that no
// service ever waits for the reader of its output. When the queue is full
// the lines dropped are those of whoever has the most waiting; a stream that
// cannot be written (its reader gone) loses its lines, and the process goes
// on.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "console/line_queue.h"

namespace kestrune::console {

// Queues `text`, which ends with its own line end and may hold several lines,
// as `source`'s (NODE_SOURCE: the node's own).
void print(Stream stream, std::string text, Source source = NODE_SOURCE);

// Queues `line` and a line end.
void print_line(Stream stream, std::string_view line, Source source = NODE_SOURCE);

// Waits until everything printed before the call is written, or `limit`
// passes; returns whether it was. At exit this runs on its own, bounded, so
// the last lines of a process are not lost.
bool flush(std::chrono::milliseconds limit = std::chrono::seconds(10));

// Sends one stream's text to `sink` instead (tests collect it this way);
// returns the sink it replaces.
Sink replace_sink(Stream stream, Sink sink);

}  // namespace kestrune::console
