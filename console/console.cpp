#include "console/console.h"

#include <cstdlib>
#include <utility>

#include "console/standard_streams.h"

namespace kestrune::console {
namespace {

// Far more than a burst of peer lines at normal rates; a reader that falls
// this far behind is not reading.
constexpr size_t kQueueCapacity = 4096;
// How long exit waits for the last lines: a stalled reader must not keep a
// finished process alive.
constexpr std::chrono::seconds kExitFlushLimit{2};

LineQueue& queue() {
    // Never destroyed: any thread may still print while the process exits.
    static LineQueue* const instance = [] {
        auto* created = new LineQueue(
            kQueueCapacity, [](std::string_view text) { return write_standard(Stream::out, text); },
            [](std::string_view text) { return write_standard(Stream::err, text); });
        std::atexit([] { queue().flush(kExitFlushLimit); });
        call_around_fork([] { queue().before_fork(); }, [] { queue().after_fork_in_parent(); },
                         [] { queue().after_fork_in_child(); });
        return created;
    }();
    return *instance;
}

}  // namespace

void print(Stream stream, std::string text, Source source) { queue().push(stream, std::move(text), source); }

void print_line(Stream stream, std::string_view line, Source source) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';
    queue().push(stream, std::move(text), source);
}

bool flush(std::chrono::milliseconds limit) { return queue().flush(limit); }

Sink replace_sink(Stream stream, Sink sink) { return queue().replace_sink(stream, std::move(sink)); }

}  // namespace kestrune::console
