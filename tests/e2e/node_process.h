// Runs the real kestruned in a fresh temporary directory and reads what it
// prints. The process is killed and the directory removed on destruction.
//
// With KESTRUNE_E2E_WINDOWS_NODE naming a kestruned.exe, that node is run
// under wine instead; a start with options that only a Debian node takes
// (limits through prlimit, another user through setpriv) starts nothing,
// and skip_reason() says why.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "testsupport/temp_directory.h"

namespace kestrune::testsupport {

class NodeProcess {
public:
    struct Options {
        bool with_data_dir = false;  // create mainnet_data before the start
        // Soft and hard limit on the node's open descriptors (through
        // prlimit); 0 leaves the limit this process has.
        unsigned descriptor_limit = 0;
        // Soft and hard limit on the processes and threads of the node's user
        // (through prlimit); 0 leaves it. Binds only an unprivileged user.
        unsigned process_limit = 0;
        // Runs the node as user nobody (through setpriv; needs root), in a
        // working directory that user owns.
        bool as_nobody = false;
        // The same for the node's address space, in bytes.
        uint64_t address_space_limit = 0;
        // Runs in the node's directory before the start, to put files there.
        std::function<void(const std::filesystem::path&)> prepare = nullptr;
    };

    NodeProcess() : NodeProcess(Options{}) {}
    explicit NodeProcess(Options options);
    ~NodeProcess();
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    // The next line of standard output or standard error, without its line
    // end, or nothing when none arrives in time or the stream ended.
    std::optional<std::string> stdout_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::optional<std::string> stderr_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Whether the process is still running.
    bool running();

    // Closes this side of both output pipes, as a log reader that goes away.
    void close_output();

    // What the kernel says of the process, for waiting on what the node did:
    // the established connections it holds on its local `port`, and the
    // write calls it has made so far, failed ones included (each console
    // line is one; its sockets send otherwise). Throws std::runtime_error
    // when /proc cannot tell.
    size_t connections_on(uint16_t port) const;
    uint64_t write_calls() const;

    const std::filesystem::path& directory() const { return directory_.path(); }

    // Why nothing was started, for the test to skip with; empty when the
    // node runs.
    const std::string& skip_reason() const { return skip_reason_; }

private:
    struct Stream {
        int fd = -1;
        std::string pending;
    };
    static std::optional<std::string> read_line(Stream& stream, std::chrono::milliseconds timeout);

    TempDirectory directory_{"kestruned-e2e"};  // removed after the process is killed
    pid_t pid_ = -1;
    std::string skip_reason_;
    Stream stdout_;
    Stream stderr_;
};

}  // namespace kestrune::testsupport
