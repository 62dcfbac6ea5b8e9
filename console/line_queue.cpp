#include "console/line_queue.h"

#include <utility>
#include <vector>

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
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (writes_inline) {
            lock.unlock();
            hand_to_sink(stream, text);
            return true;
        }
        if (queue.size() >= capacity) {
            ++dropped;
            if (!queue.make_room_for(source)) return false;
            ++finished;  // the piece that made way
        }
        queue.push({stream, source, std::move(text)});
        ++queued;
    }
    wake_writer.notify_one();
    return true;
}

bool LineQueue::flush(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t target = queued;
    return wake_flushers.wait_for(lock, limit, [&] { return finished >= target && dropped == 0 && !reporting; });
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
    finished = queued;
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
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // The first loss is told at once; later ones at most once per
        // interval, whether the dropping goes on or the writer caught up,
        // and the last when the queue ends.
        const auto report_due = [&] {
            return dropped > 0 && (stopping || !last_report || Clock::now() - *last_report >= DROP_REPORT_INTERVAL);
        };
        if (report_due()) {
            report_drops(lock);
        } else if (!queue.empty()) {
            write_batch(lock);
        } else if (stopping) {
            return;
        } else if (dropped > 0) {
            wake_writer.wait_until(lock, *last_report + DROP_REPORT_INTERVAL);
        } else {
            wake_writer.wait(lock);
        }
    }
}

void LineQueue::write_batch(std::unique_lock<std::mutex>& lock) {
    const std::vector<Piece> batch = queue.take_front(WRITE_BATCH_PIECES);
    lock.unlock();
    // Each stream's pieces in their order, each stream in one call.
    for (const Stream stream : {Stream::out, Stream::err}) {
        std::string text;
        for (const Piece& piece : batch) {
            if (piece.stream == stream) text += piece.text;
        }
        if (!text.empty()) hand_to_sink(stream, text);
    }
    lock.lock();
    finished += batch.size();
    wake_flushers.notify_all();
}

void LineQueue::report_drops(std::unique_lock<std::mutex>& lock) {
    const uint64_t count = std::exchange(dropped, 0);
    last_report = std::chrono::steady_clock::now();
    reporting = true;
    lock.unlock();
    hand_to_sink(Stream::err, dropped_report(count));
    lock.lock();
    reporting = false;
    wake_flushers.notify_all();
}

}  // namespace kestrune::console
