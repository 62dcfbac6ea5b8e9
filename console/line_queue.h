// One bounded queue of console text and the one thread that writes it, so
// that code which prints never waits for whoever reads the output. A caller
// only ever takes a short lock to queue its text. The writer hands many
// queued pieces to a sink at once, so that a flood costs few system calls.
// When the queue is full, text is dropped and counted: first that of the
// source with the most text waiting, so that a flooding peer loses its own
// lines and not those of a peer that sends now and then. The loss is told on
// the error stream at most once per DROP_REPORT_INTERVAL while dropping goes
// on, and once more when the writer has caught up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "console/waiting_lines.h"

namespace kestrune::console {

constexpr std::chrono::seconds DROP_REPORT_INTERVAL{1};
// How many pieces the writer hands to a sink at most at once: enough to
// spare system calls, few enough that a slow reader does not hold a drop
// report back for long.
constexpr size_t WRITE_BATCH_PIECES = 256;

// Takes queued text whole, one or more pieces in their order; returns false
// when it could not be written, and the writer then goes on with the next.
using Sink = std::function<bool(std::string_view text)>;

class LineQueue {
public:
    // `capacity` (> 0) pieces of text may wait at once.
    LineQueue(size_t capacity, Sink out, Sink err);
    // Writes what is still queued, then ends the writer.
    ~LineQueue();
    LineQueue(const LineQueue&) = delete;
    LineQueue& operator=(const LineQueue&) = delete;

    // Queues `text` (whole lines with their line ends) for `stream` as
    // `source`'s; returns false when the queue was full and the text was
    // dropped (not when another source's text made way for it).
    bool push(Stream stream, std::string text, Source source = NODE_SOURCE);

    // Waits until everything queued before the call has been handed to its
    // sink, and any drop has been reported, or until `limit` has passed;
    // returns whether it got there.
    bool flush(std::chrono::milliseconds limit);

    // Puts `sink` in the place of the stream's sink and returns the one it
    // replaces, which the writer no longer uses once this returns.
    Sink replace_sink(Stream stream, Sink sink);

    // Around fork() (as pthread_atfork handlers): the child has no writer
    // thread, so there every push is written at once on the caller's thread,
    // and what the parent had queued stays the parent's to write.
    void before_fork();
    void after_fork_in_parent();
    void after_fork_in_child();

private:
    void write_all();
    void write_batch(std::unique_lock<std::mutex>& lock);
    void report_drops(std::unique_lock<std::mutex>& lock);
    void hand_to_sink(Stream stream, std::string_view text);

    const size_t capacity;
    std::mutex mutex;
    std::condition_variable wake_writer;
    std::condition_variable wake_flushers;
    WaitingLines queue;
    uint64_t queued = 0;    // pieces ever accepted
    uint64_t finished = 0;  // accepted pieces written, or dropped to make way
    uint64_t dropped = 0;   // pieces dropped since the last report
    std::optional<std::chrono::steady_clock::time_point> last_report;
    bool reporting = false;
    bool stopping = false;
    bool writes_inline = false;

    std::mutex sink_mutex;  // held while a sink runs, so a replaced one is idle
    Sink out_sink;
    Sink err_sink;

    std::thread writer;  // last: starts once every other member is ready
};

// The line that reports `count` dropped pieces, with its line end.
std::string dropped_report(uint64_t count);

}  // namespace kestrune::console
