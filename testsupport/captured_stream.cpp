/*
 * Redirects a standard stream into a locked string buffer while the object lives, and for
 * std::cout and std::cerr also swaps the console's sink for one that appends to that same buffer.
 * Reads flush the console queue first, so lines queued by other threads reach the buffer before
 * text, wait_for or occurrences look at it. The destructor flushes once more and then puts back
 * both the sink and the stream buffer.
 */
#include "testsupport/captured_stream.h"

#include <thread>

#include "console/console.h"

namespace kestrune::testsupport {
namespace {

std::optional<console::Stream> console_stream_of(const std::ostream& stream) {
    if (&stream == &std::cout) return console::Stream::out;
    if (&stream == &std::cerr) return console::Stream::err;
    return std::nullopt;
}

}  // namespace

// Console lines queued before the capture began belong to whoever read the
// stream before, and those queued while it lived to the capture.
CapturedStream::CapturedStream(std::ostream& captured)
    : stream(captured), previous(captured.rdbuf(&buffer)), console_stream(console_stream_of(captured)) {
    // Streams other than std::cout and std::cerr have no console sink, so only their stream buffer
    // is swapped.
    if (!console_stream) return;
    console::flush();
    previous_sink = console::replace_sink(*console_stream, [this](std::string_view text) {
        buffer.append(text);
        return true;
    });
}

CapturedStream::~CapturedStream() {
    if (console_stream) {
        console::flush();
        console::replace_sink(*console_stream, std::move(previous_sink));
    }
    stream.rdbuf(previous);
}

std::string CapturedStream::text() {
    if (console_stream) console::flush();
    return buffer.text();
}

bool CapturedStream::wait_for(std::string_view needle, size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (occurrences(needle) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

size_t CapturedStream::occurrences(std::string_view needle) {
    const std::string all = text();
    size_t found = 0;
    // Counts matches that do not overlap, because each search resumes past the last match: "aa"
    // occurs twice in "aaaaa", at 0 and 2.
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++found;
    return found;
}

CapturedStream::LockedBuffer::~LockedBuffer() {
    // Orders the release after the last write of any other thread.
    std::lock_guard<std::mutex> lock(mutex);
    collected.clear();
}

std::string CapturedStream::LockedBuffer::text() {
    std::lock_guard<std::mutex> lock(mutex);
    return collected;
}

void CapturedStream::LockedBuffer::append(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex);
    collected.append(text);
}

CapturedStream::LockedBuffer::int_type CapturedStream::LockedBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> lock(mutex);
    collected += traits_type::to_char_type(c);
    return c;
}

std::streamsize CapturedStream::LockedBuffer::xsputn(const char* s, std::streamsize n) {
    append(std::string_view(s, static_cast<size_t>(n)));
    return n;
}

// Every character goes straight into the string, so there is nothing to flush; taking the lock
// only makes a flush wait for a write already under way.
int CapturedStream::LockedBuffer::sync() {
    std::lock_guard<std::mutex> lock(mutex);
    return 0;
}

}  // namespace kestrune::testsupport
