// One bounded queue of console text and the one thread that writes it, so
// that code which prints never waits for whoever reads the output. A caller
// only ever takes a short lock to queue its text; when the queue is full the
// text is dropped and counted, and once the writer has caught up it says on
// the error stream how much was lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kestrune::console {

enum class Stream { out, err };

// Who queued a line: a peer's connection, or the node itself.
using Source = uint64_t;
constexpr Source NODE_SOURCE = 0;

// Takes one queued piece of text whole; returns false when it could not be
// written, and the writer then goes on with the next.
using Sink = std::function<bool(std::string_view text)>;

class LineQueue {
public:
    // `capacity` (> 0) pieces of text may wait at once.
    LineQueue(size_t capacity, Sink out, Sink err);
    // Writes what is still queued, then ends the writer.
    ~LineQueue();
    LineQueue(const LineQueue&) = delete;
    LineQueue& operator=(const LineQueue&) = delete;

    // Queues `text` (whole lines with their line ends) for `stream`; returns
    // false when the queue was full and the text was dropped.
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
    struct Piece {
        Stream stream;
        std::string text;
    };

    void write_all();
    void hand_to_sink(Stream stream, std::string_view text);

    const size_t capacity;
    std::mutex mutex;
    std::condition_variable wake_writer;
    std::condition_variable wake_flushers;
    std::deque<Piece> queue;
    uint64_t queued = 0;   // pieces ever accepted
    uint64_t written = 0;  // pieces the writer is done with
    uint64_t dropped = 0;  // pieces dropped since the last report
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
