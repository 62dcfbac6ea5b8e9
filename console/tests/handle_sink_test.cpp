#include "console/handle_sink.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kestrune::console {
namespace {

struct Pipe {
    // A small buffer, so that a large write waits on the reader many times.
    Pipe() { EXPECT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 4096)); }
    ~Pipe() {
        close_read_end();
        if (write_end != nullptr) ::CloseHandle(write_end);
    }
    void close_read_end() {
        if (read_end != nullptr) ::CloseHandle(read_end);
        read_end = nullptr;
    }
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
};

TEST(HandleSink, AWholeTextArrivesThroughAPipeReadInSmallPieces) {
    std::string text;
    for (int i = 0; text.size() < 512 * 1024; ++i) text += "line " + std::to_string(i) + "\n";
    Pipe pipe;
    bool written = false;
    std::thread writer([&] { written = write_whole(pipe.write_end, text); });
    std::string received;
    char buffer[1000];
    while (received.size() < text.size()) {
        DWORD n = 0;
        ASSERT_TRUE(::ReadFile(pipe.read_end, buffer, sizeof buffer, &n, nullptr));
        received.append(buffer, n);
    }
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(received == text);
}

TEST(HandleSink, AGoneReaderOrABadHandleIsAFailureNotAFault) {
    Pipe pipe;
    pipe.close_read_end();
    EXPECT_FALSE(write_whole(pipe.write_end, "to nobody\n"));
    for (const HANDLE bad : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
        EXPECT_FALSE(write_whole(bad, "to no handle\n"));
    }
    EXPECT_TRUE(write_whole(pipe.write_end, ""));  // nothing to write is no failure
}

// A reader that goes away while the writer waits on a full pipe ends the
// wait with a failure, as on Debian, instead of holding the writer for ever.
TEST(HandleSink, AReaderGoneDuringAWaitEndsTheWrite) {
    Pipe pipe;
    const std::string text(64 * 1024, 'x');
    bool written = true;
    std::thread writer([&] { written = write_whole(pipe.write_end, text); });
    char first[16];
    DWORD n = 0;
    ASSERT_TRUE(::ReadFile(pipe.read_end, first, sizeof first, &n, nullptr));  // the writer has begun
    pipe.close_read_end();
    writer.join();
    EXPECT_FALSE(written);
}

}  // namespace
}  // namespace kestrune::console
