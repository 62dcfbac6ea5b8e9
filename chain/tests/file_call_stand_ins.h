// Stand-ins for the store's file calls (chain/state_files.h), so that tests
// can watch the syncs or make a sync or a write fail where no real disk
// would on demand. Each puts the calls in use back when it goes.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "chain/state_files.h"
#include "chain/tests/chain_test_support.h"

namespace kestrune::testsupport {

// Stands in for the sync calls: notes each one with the file it syncs and
// what was visible at that moment, and makes the call numbered `fail_at` fail.
class SyncRecorder {
public:
    explicit SyncRecorder(CapturedConsole& console, int fail_at = -1)
        : previous_(state::replace_file_calls({::write, &file_data, &folder})) {
        active_ = this;
        console_ = &console;
        fail_at_ = fail_at;
    }
    ~SyncRecorder() {
        state::replace_file_calls(previous_);
        active_ = nullptr;
    }
    SyncRecorder(const SyncRecorder&) = delete;
    SyncRecorder& operator=(const SyncRecorder&) = delete;

    const std::vector<std::string>& calls() const { return calls_; }

private:
    static int file_data(int descriptor) { return active_->record("fdatasync", descriptor, ::fdatasync); }
    static int folder(int descriptor) { return active_->record("fsync", descriptor, ::fsync); }

    int record(const char* call, int descriptor, int (*real)(int)) {
        const fs::path synced = fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor));
        std::string note = std::string(call) + " " + synced.filename().string();
        note += fs::exists(state::kStateTempFile) ? ", temp present" : ", no temp";
        if (!console_->out().empty()) note += ", after the commit line";
        calls_.push_back(note);
        if (static_cast<int>(calls_.size()) - 1 == fail_at_) {
            errno = EIO;
            return -1;
        }
        return real(descriptor);
    }

    static inline SyncRecorder* active_ = nullptr;
    CapturedConsole* console_;
    int fail_at_;
    std::vector<std::string> calls_;
    state::FileCalls previous_;
};

// Every write takes nothing while the object lives, as on a full disk that
// reports no error.
class WritesTakeNothing {
public:
    WritesTakeNothing() : previous_(state::replace_file_calls({&take_nothing, ::fdatasync, ::fsync})) {}
    ~WritesTakeNothing() { state::replace_file_calls(previous_); }
    WritesTakeNothing(const WritesTakeNothing&) = delete;
    WritesTakeNothing& operator=(const WritesTakeNothing&) = delete;

private:
    static ssize_t take_nothing(int, const void*, size_t) { return 0; }

    state::FileCalls previous_;
};

// Stands in for all three calls and counts them: the call numbered `at`
// fails (errno EIO) or ends the process on the spot, as a crash would, with
// what the earlier calls put on disk. Notes each call's kind and file.
class FaultAt {
public:
    enum class Fault { fail, crash };

    FaultAt(int at, Fault fault) : previous_(state::replace_file_calls({&write, &file_data, &folder})) {
        active_ = this;
        at_ = at;
        fault_ = fault;
    }
    ~FaultAt() {
        state::replace_file_calls(previous_);
        active_ = nullptr;
    }
    FaultAt(const FaultAt&) = delete;
    FaultAt& operator=(const FaultAt&) = delete;

    const std::vector<std::string>& calls() const { return calls_; }

private:
    static ssize_t write(int descriptor, const void* data, size_t size) {
        if (active_->faulty("write", descriptor)) return -1;
        return ::write(descriptor, data, size);
    }
    static int file_data(int descriptor) {
        return active_->faulty("fdatasync", descriptor) ? -1 : ::fdatasync(descriptor);
    }
    static int folder(int descriptor) { return active_->faulty("fsync", descriptor) ? -1 : ::fsync(descriptor); }

    bool faulty(const char* call, int descriptor) {
        const fs::path file = fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor));
        calls_.push_back(std::string(call) + " " + file.filename().string());
        if (static_cast<int>(calls_.size()) - 1 != at_) return false;
        if (fault_ == Fault::crash) ::_exit(0);
        errno = EIO;
        return true;
    }

    static inline FaultAt* active_ = nullptr;
    int at_;
    Fault fault_;
    std::vector<std::string> calls_;
    state::FileCalls previous_;
};

}  // namespace kestrune::testsupport
