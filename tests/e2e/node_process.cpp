/*
 * Starts the node in its own temporary directory, with standard output and error redirected to
 * pipes, and reads those pipes line by line. The command line can be prefixed by prlimit and
 * setpriv, and can run a Windows build under wine, each of these then running the next program, so
 * pid_ stays the node's. connections_on and write_calls read the node's /proc entries. The
 * destructor kills and reaps the process, then closes the pipes. When a Windows node cannot take
 * the options, nothing is started: pid_ stays -1 and both descriptors stay -1.
 */
#include "tests/e2e/node_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

// The test's own environment is handed to the node through posix_spawnp.
extern char** environ;

namespace kestrune::testsupport {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// posix_spawn functions return the error number instead of setting errno, so the result itself is
// the error code.
void check(int result, const char* what) {
    if (result != 0) throw std::system_error(result, std::generic_category(), what);
}

// The Windows node to run under wine in place of the Debian one, or null.
const char* windows_node() {
    const char* path = std::getenv("KESTRUNE_E2E_WINDOWS_NODE");
    // An empty variable counts as unset.
    return path != nullptr && *path != '\0' ? path : nullptr;
}

// Why a Windows node cannot be started with `options`, or empty.
std::string windows_skip_reason(const NodeProcess::Options& options) {
    // The first option that applies gives the reason; the checks run in this order.
    if (options.descriptor_limit != 0)
        return "a Windows node has no descriptor limit to lower (prlimit --nofile), so no descriptor shares";
    if (options.process_limit != 0 || options.as_nobody)
        return "a Windows node under wine takes no Linux thread limit or user switch (prlimit --nproc, setpriv)";
    if (options.address_space_limit != 0)
        return "under wine an address-space limit (prlimit --as) binds wine's own reservations, not the node's";
    return {};
}

}  // namespace

NodeProcess::NodeProcess(Options options) {
    const char* const windows = windows_node();
    if (windows != nullptr) {
        skip_reason_ = windows_skip_reason(options);
        // Returning here leaves pid_ at -1, so running() is false and the destructor kills
        // nothing.
        if (!skip_reason_.empty()) return;
    }
    if (options.with_data_dir) std::filesystem::create_directory(directory() / "mainnet_data");
    if (options.prepare) options.prepare(directory());

    int out[2], err[2];
    // O_CLOEXEC keeps the parent's ends out of the child; the copies adddup2 makes on descriptors
    // 1 and 2 do not carry the flag, so the node keeps them.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");

    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    check(posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO), "adddup2");
    check(posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO), "adddup2");
    // The child starts in the temporary directory, which is where prepare and mainnet_data put
    // their files.
    check(posix_spawn_file_actions_addchdir_np(&actions, directory().c_str()), "addchdir");
    // prlimit and setpriv each set what they set and then run the next
    // program in their own place, so the process id stays the node's.
    std::vector<std::string> arguments;
    // Example: descriptor_limit 128 adds "--nofile=128:128", setting soft and hard limits alike;
    // "prlimit" is added once, before the first nonzero limit, and a zero limit adds nothing.
    const auto limit = [&](const char* name, uint64_t value) {
        if (value == 0) return;
        if (arguments.empty()) arguments.push_back("prlimit");
        arguments.push_back(std::string("--") + name + "=" + std::to_string(value) + ":" + std::to_string(value));
    };
    limit("nofile", options.descriptor_limit);
    limit("nproc", options.process_limit);
    limit("as", options.address_space_limit);
    if (options.as_nobody) {
        // The directory is handed to that user before the switch, so the node can write in its
        // working directory.
        if (::chown(directory().c_str(), kNobody, kNoGroup) != 0)
            throw std::system_error(errno, std::generic_category(), "chown");
        for (const char* argument : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})
            arguments.emplace_back(argument);
    }
    if (windows != nullptr) {
        arguments.emplace_back("/usr/lib/wine/wine64");
        arguments.emplace_back(windows);
    } else {
        arguments.emplace_back(KESTRUNED_PATH);
    }
    std::vector<char*> argv;
    // argv points into the strings of arguments, which must not change from here to the spawn.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // posix_spawnp searches PATH for the first argument, as prlimit and setpriv are given by name
    // only.
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends are closed so that a read sees the end of the stream once the node
    // and its descendants have closed theirs; the read ends are stored before check can throw, so
    // the destructor still closes them.
    close(out[1]);
    close(err[1]);
    stdout_.fd = out[0];
    stderr_.fd = err[0];
    check(spawned, ("posix_spawn " + arguments.front()).c_str());
}

NodeProcess::~NodeProcess() {
    if (pid_ > 0) {
        // waitpid reaps the killed child, so it does not linger as a zombie.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_output();
}

void NodeProcess::close_output() {
    for (Stream* stream : {&stdout_, &stderr_}) {
        if (stream->fd >= 0) close(stream->fd);
        // Setting -1 lets the destructor call this again after a test already did.
        stream->fd = -1;
    }
}

size_t NodeProcess::connections_on(uint16_t port) const {
    const std::string proc = "/proc/" + std::to_string(pid_);
    // The node's sockets, by inode ("socket:[12345]").
    std::unordered_set<std::string> inodes;
    std::error_code error;
    // The error_code overload does not throw; the error is checked after the loop.
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
        std::error_code unreadable;  // a descriptor closed meanwhile
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        // Example: "socket:[12345]" has 14 characters, so substr(8, 5) gives "12345".
        if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    if (error) throw std::runtime_error("cannot list " + proc + "/fd: " + error.message());
    // The TCP sockets of the node's network namespace, one a line:
    // "sl local_address rem_address st tx:rx tr:when retransmits uid timeout inode ...".
    std::ifstream table(proc + "/net/tcp");
    if (!table) throw std::runtime_error("cannot read " + proc + "/net/tcp");
    char local_port[8];
    // Example: port 3018 gives ":0BCA", the way /proc/net/tcp writes ports, in four upper-case hex
    // digits.
    std::snprintf(local_port, sizeof local_port, ":%04X", port);
    // State 01 in /proc/net/tcp is TCP_ESTABLISHED.
    constexpr std::string_view kEstablished = "01";
    size_t held = 0;
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // The table lists every socket of the namespace, so only those whose inode the node holds
        // are counted; the bool adds 0 or 1.
        held += local.ends_with(local_port) && state == kEstablished && inodes.contains(inode);
    }
    return held;
}

uint64_t NodeProcess::write_calls() const {
    const std::string path = "/proc/" + std::to_string(pid_) + "/io";
    std::ifstream io(path);
    std::string field;
    uint64_t value = 0;
    // /proc/pid/io holds "name: value" pairs; the scan stops at the first syscw: entry.
    while (io >> field >> value)
        if (field == "syscw:") return value;
    throw std::runtime_error("cannot read syscw from " + path);
}

// WNOHANG returns 0 only while the child still runs; once it is reaped, later calls fail, which
// also gives false.
bool NodeProcess::running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

std::optional<std::string> NodeProcess::stdout_line(std::chrono::milliseconds timeout) {
    return read_line(stdout_, timeout);
}

std::optional<std::string> NodeProcess::stderr_line(std::chrono::milliseconds timeout) {
    return read_line(stderr_, timeout);
}

std::optional<std::string> NodeProcess::read_line(Stream& stream, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A complete line already buffered is served before any new read; the rest stays pending
        // for the next call.
        if (const size_t end = stream.pending.find('\n'); end != std::string::npos) {
            std::string line = stream.pending.substr(0, end);
            stream.pending.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once the time is used up, nothing is returned even if bytes are waiting in the pipe.
        if (left.count() <= 0) return std::nullopt;
        pollfd pfd{stream.fd, POLLIN, 0};
        // A poll timeout or interruption loops back, and the remaining time is then worked out
        // again.
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(stream.fd, buffer, sizeof buffer);
        // At the end of the stream a last partial line without a newline stays in pending and is
        // not returned.
        if (n <= 0) return std::nullopt;
        stream.pending.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace kestrune::testsupport
