// Collects what any thread writes to a standard stream (std::cout, std::cerr)
// while the object lives, so tests can read a component's console lines or
// wait for a service's log lines: the node's console lines for that stream
// and whatever is written to the C++ stream itself. Code that writes with
// printf or to the file descriptor is not seen.
#pragma once

#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "console/line_queue.h"

namespace kestrune::testsupport {

class CapturedStream {
public:
    explicit CapturedStream(std::ostream& captured);
    ~CapturedStream();
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    // Everything written so far, console lines queued before the call included.
    std::string text();

    // Waits (bounded) until the text holds `needle` `count` times.
    bool wait_for(std::string_view needle, size_t count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

    size_t occurrences(std::string_view needle);

private:
    class LockedBuffer : public std::streambuf {
    public:
        ~LockedBuffer() override;
        std::string text();
        void append(std::string_view text);

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;

    private:
        std::mutex mutex;
        std::string collected;
    };

    std::ostream& stream;
    LockedBuffer buffer;
    std::streambuf* previous;
    std::optional<console::Stream> console_stream;
    console::Sink previous_sink;
};

// Both console streams at once, for code that reports on one and logs on the
// other.
class CapturedConsole {
public:
    CapturedConsole() : out_(std::cout), err_(std::cerr) {}

    std::string out() { return out_.text(); }
    std::string err() { return err_.text(); }

private:
    CapturedStream out_;
    CapturedStream err_;
};

}  // namespace kestrune::testsupport
