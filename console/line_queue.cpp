#include "console/line_queue.h"

#include <utility>

namespace kestrune::console {

std::string dropped_report(uint64_t count) {
    return "[SYSTEM] Dropped " + std::to_string(count) + (count == 1 ? " console line" : " console lines") +
           ": output was not being read\n";
}

LineQueue::LineQueue(size_t queue_capacity, Sink out, Sink err)
    : capacity(queue_capacity), out_sink(std::move(out)), err_sink(std::move(err)),
      writer(&LineQueue::write_all, this) {}

LineQueue::~LineQueue() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake_writer.notify_one();
    writer.join();
}

bool LineQueue::push(Stream stream, std::string text, Source source) {
    (void)source;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (writes_inline) {
            lock.unlock();
            hand_to_sink(stream, text);
            return true;
        }
        if (queue.size() >= capacity) {
            ++dropped;
            return false;
        }
        queue.push_back({stream, std::move(text)});
        ++queued;
    }
    wake_writer.notify_one();
    return true;
}

bool LineQueue::flush(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t target = queued;
    return wake_flushers.wait_for(lock, limit, [&] { return written >= target && dropped == 0 && !reporting; });
}

Sink LineQueue::replace_sink(Stream stream, Sink sink) {
    const std::lock_guard<std::mutex> lock(sink_mutex);
    std::swap(stream == Stream::out ? out_sink : err_sink, sink);
    return sink;
}

void LineQueue::before_fork() {
    // Both held, so the child inherits neither in the middle of a change.
    mutex.lock();
    sink_mutex.lock();
}

void LineQueue::after_fork_in_parent() {
    sink_mutex.unlock();
    mutex.unlock();
}

void LineQueue::after_fork_in_child() {
    queue.clear();
    written = queued;
    dropped = 0;
    reporting = false;
    writes_inline = true;
    sink_mutex.unlock();
    mutex.unlock();
}

void LineQueue::hand_to_sink(Stream stream, std::string_view text) {
    const std::lock_guard<std::mutex> lock(sink_mutex);
    const Sink& sink = stream == Stream::out ? out_sink : err_sink;
    // A stream that cannot be written loses the text; the node goes on.
    if (sink) sink(text);
}

void LineQueue::write_all() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake_writer.wait(lock, [&] { return stopping || !queue.empty() || dropped > 0; });
        if (!queue.empty()) {
            Piece piece = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            hand_to_sink(piece.stream, piece.text);
            lock.lock();
            ++written;
        } else if (dropped > 0) {
            // Caught up: the loss is told once, after the text that did fit.
            const uint64_t count = std::exchange(dropped, 0);
            reporting = true;
            lock.unlock();
            hand_to_sink(Stream::err, dropped_report(count));
            lock.lock();
            reporting = false;
        } else {
            return;  // stopping, and nothing left to write
        }
        wake_flushers.notify_all();
    }
}

}  // namespace kestrune::console
