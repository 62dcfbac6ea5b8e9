#include "console/descriptor_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

namespace kestrune::console {
namespace {

void ignore_signal(int) {}

struct Pipe {
    Pipe() {
        EXPECT_EQ(::pipe(fds), 0);
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);  // small, so a large write is cut into many
    }
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    void close_end(int end) {
        ::close(fds[end]);
        fds[end] = -1;
    }
    int fds[2] = {-1, -1};
};

// A reader that takes the bytes in small pieces, interrupting the writer
// with a signal between them, so the write is both cut short and
// interrupted many times.
TEST(DescriptorSink, AWholeTextArrivesThroughPartialAndInterruptedWrites) {
    struct sigaction action {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: blocked writes end early
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    std::string text;
    for (int i = 0; text.size() < 512 * 1024; ++i) text += "line " + std::to_string(i) + "\n";
    for (const bool non_blocking : {false, true}) {
        SCOPED_TRACE(non_blocking ? "non-blocking" : "blocking");
        Pipe pipe;
        if (non_blocking) ::fcntl(pipe.fds[1], F_SETFL, O_NONBLOCK);
        std::atomic<bool> done{false};
        bool written = false;
        pthread_t writer_handle{};
        std::atomic<bool> started{false};
        std::thread writer([&] {
            writer_handle = pthread_self();
            started = true;
            written = write_whole(pipe.fds[1], text);
            done = true;
        });
        while (!started) std::this_thread::yield();
        std::string received;
        char buffer[1000];
        // Reads until the writer has given up or finished and the pipe is
        // empty; a writer that never stops is cut off with the text's size.
        while (received.size() <= text.size()) {
            if (!done) ::pthread_kill(writer_handle, SIGUSR1);
            pollfd readable{pipe.fds[0], POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0) {
                if (done) break;
                continue;
            }
            const ssize_t n = ::read(pipe.fds[0], buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            received.append(buffer, static_cast<size_t>(n));
        }
        pipe.close_end(0);  // ends a writer that would go on for ever
        writer.join();
        EXPECT_TRUE(written);
        EXPECT_TRUE(received == text);
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(DescriptorSink, AGoneReaderOrABadDescriptorIsAFailureNotAFault) {
    // As the node does at start: a vanished reader must not end the process.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    pipe.close_end(0);
    EXPECT_FALSE(write_whole(pipe.fds[1], "to nobody\n"));
    const int closed = pipe.fds[1];
    pipe.close_end(1);
    EXPECT_FALSE(write_whole(closed, "to a closed descriptor\n"));
    EXPECT_TRUE(write_whole(closed, ""));  // nothing to write is no failure
    std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace kestrune::console
