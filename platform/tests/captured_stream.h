// Collects what any thread writes to a standard stream (std::cout, std::cerr)
// while the object lives, so tests can wait for a service's log lines.
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

namespace kestrune::testing {

class CapturedStream {
public:
    // Members are initialised in declaration order, so `buffer` is already constructed when
    // `previous` is set from `rdbuf(&buffer)`; from then on every write to the stream lands in
    // `buffer`.
    explicit CapturedStream(std::ostream& captured) : stream(captured), previous(captured.rdbuf(&buffer)) {}
    // The body runs before the members are destroyed, so the old buffer is back in place before
    // `buffer` goes away and later writes reach it instead.
    ~CapturedStream() { stream.rdbuf(previous); }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    std::string text() { return buffer.text(); }

    // Waits (bounded) until the text holds `needle` `count` times.
    bool wait_for(std::string_view needle, size_t count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Polls every 5 ms and copies the whole text on each pass; with the default 10 s limit it
        // gives up on the first check after the deadline.
        while (occurrences(needle) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    size_t occurrences(std::string_view needle) {
        const std::string all = text();
        size_t found = 0;
        // Each search resumes past the end of the last match, so matches never overlap: "aa" in
        // "aaa" counts once.
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++found;
        return found;
    }

private:
    // The buffer sets no put area, so each single character reaches `overflow` and each block
    // reaches `xsputn`, both under the one mutex.
    class LockedBuffer : public std::streambuf {
    public:
        ~LockedBuffer() override {
            // Orders the release after the last write of any other thread.
            std::lock_guard<std::mutex> lock(mutex);
            collected.clear();
        }
        std::string text() {
            std::lock_guard<std::mutex> lock(mutex);
            return collected;
        }

    protected:
        int_type overflow(int_type c) override {
            // A call with eof only asks for a flush, so it reports success without appending
            // anything.
            if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
            std::lock_guard<std::mutex> lock(mutex);
            collected += traits_type::to_char_type(c);
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::lock_guard<std::mutex> lock(mutex);
            collected.append(s, static_cast<size_t>(n));
            return n;
        }
        // Nothing is held back to flush; the lock only makes the call wait until a write in
        // progress on another thread has finished.
        int sync() override {
            std::lock_guard<std::mutex> lock(mutex);
            return 0;
        }

    private:
        std::mutex mutex;
        std::string collected;
    };

    std::ostream& stream;
    LockedBuffer buffer;
    // Declared after `buffer` so that its initialiser can point the stream at an already
    // constructed buffer.
    std::streambuf* previous;
};

}  // namespace kestrune::testing
