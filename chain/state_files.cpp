#include "chain/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/byte_writer.h"
#include "core/error.h"

namespace kestrune::state {
namespace {

static_assert(sizeof(Hash32) == kNullifierRecordBytes, "records are read straight into Hash32 values");

constexpr off_t kRecordBytes = static_cast<off_t>(kNullifierRecordBytes);

SyncCalls sync_calls{::fdatasync, ::fsync};

std::string reason(int error_number) { return std::generic_category().message(error_number); }

// `what` and the system's reason. Callers take errno right after the failed
// call, before building any text.
bool fail_with_reason(std::string& error, const std::string& what, int error_number) {
    return fail(error, what + ": " + reason(error_number));
}

// Closes the descriptor on every way out. Every write is synced before it
// counts, so a close has nothing left to report.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() { ::close(descriptor_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// Writes all of `size` bytes; false with errno set when a write fails.
bool write_all(int descriptor, const void* data, size_t size) {
    const auto* next = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, next, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Why something that opened is still no file to read or write.
std::string not_regular_reason(const struct stat& info) {
    return S_ISDIR(info.st_mode) ? reason(EISDIR) : "not a regular file";
}

// Opens the nullifier file for appending, or creates it where nothing is at
// the path; -1 with `error` set otherwise. O_NONBLOCK keeps a named pipe from
// holding the commit, and the locks around it, until a reader comes; the
// caller then refuses anything that is not a regular file.
int open_nullifier_file(std::string& error) {
    const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    std::string failed = "cannot append to ";
    int descriptor = ::open(kNullifierFile, flags);
    if (descriptor < 0 && errno == ENOENT) {
        // A dangling link also reports ENOENT; creating through it would put
        // the file wherever it points. O_EXCL refuses any link.
        failed = "cannot create ";
        descriptor = ::open(kNullifierFile, flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    }
    if (descriptor < 0) {
        const int error_number = errno;
        fail_with_reason(error, failed + kNullifierFile, error_number);
    }
    return descriptor;
}

// Undoes a failed append, so that the records kept for the next commit are
// not in the file twice.
bool cut_back(int descriptor, off_t length, const std::string& what, int error_number, std::string& error) {
    std::string message = what + ": " + reason(error_number);
    if (::ftruncate(descriptor, length) != 0) {
        const int cut_error = errno;
        message += "; cannot cut it back to " + std::to_string(length) + " bytes: " + reason(cut_error);
    }
    return fail(error, std::move(message));
}

// Removes the temporary state file that a failed step leaves.
bool discard_temp_file(const std::string& what, int error_number, std::string& error) {
    ::unlink(kStateTempFile);
    return fail_with_reason(error, what, error_number);
}

bool sync_data_folder(std::string& error) {
    const int descriptor = ::open(kDataFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        const int error_number = errno;
        return fail_with_reason(error, std::string("cannot open the folder ") + kDataFolder, error_number);
    }
    const Descriptor folder(descriptor);
    if (sync_calls.folder(folder.get()) != 0) {
        const int error_number = errno;
        return fail_with_reason(error, std::string("cannot sync the folder ") + kDataFolder, error_number);
    }
    return true;
}

}  // namespace

bool data_folder_exists() {
    std::error_code ec;
    return std::filesystem::is_directory(kDataFolder, ec);
}

bool read_nullifier_records(std::vector<Hash32>& records, std::string& error) {
    records.clear();
    const std::string read_failed = std::string("cannot read ") + kNullifierFile;
    const int descriptor = ::open(kNullifierFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        const int error_number = errno;
        struct stat info;
        if (error_number == ENOENT && ::lstat(kNullifierFile, &info) != 0) return true;  // a first start
        return fail_with_reason(error, read_failed, error_number);
    }
    const Descriptor file(descriptor);
    // Only a regular file is read: the size that a folder or a device reports
    // says nothing about what can be read from it.
    struct stat info;
    if (::fstat(file.get(), &info) != 0) {
        const int error_number = errno;
        return fail_with_reason(error, read_failed, error_number);
    }
    if (!S_ISREG(info.st_mode)) return fail(error, read_failed + ": " + not_regular_reason(info));

    records.resize(static_cast<size_t>(info.st_size / kRecordBytes));
    auto* buffer = reinterpret_cast<uint8_t*>(records.data());
    const size_t wanted = records.size() * kNullifierRecordBytes;
    size_t got = 0;
    int error_number = 0;
    while (got < wanted) {
        const ssize_t count = ::read(file.get(), buffer + got, wanted - got);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) error_number = errno;
        if (count <= 0) break;  // the file may have shrunk since its size was taken
        got += static_cast<size_t>(count);
    }
    records.resize(got / kNullifierRecordBytes);
    if (error_number != 0) return fail_with_reason(error, read_failed, error_number);
    return true;
}

bool append_nullifier_records(const std::vector<Hash32>& records, std::string& error) {
    const int descriptor = open_nullifier_file(error);
    if (descriptor < 0) return false;
    const Descriptor file(descriptor);
    const std::string append_failed = std::string("cannot append to ") + kNullifierFile;
    struct stat info;
    if (::fstat(file.get(), &info) != 0) {
        const int error_number = errno;
        return fail_with_reason(error, append_failed, error_number);
    }
    if (!S_ISREG(info.st_mode)) return fail(error, append_failed + ": " + not_regular_reason(info));

    // A crash during an append can leave part of a record at the end; records
    // appended after it would no longer start at a multiple of 32.
    const off_t length = info.st_size - info.st_size % kRecordBytes;
    if (length != info.st_size && ::ftruncate(file.get(), length) != 0) {
        const int error_number = errno;
        return fail_with_reason(error, std::string("cannot cut the partial record at the end of ") + kNullifierFile,
                                error_number);
    }
    if (!write_all(file.get(), records.data(), records.size() * kNullifierRecordBytes)) {
        const int error_number = errno;
        return cut_back(file.get(), length, append_failed, error_number, error);
    }
    if (sync_calls.file_data(file.get()) != 0) {
        const int error_number = errno;
        return cut_back(file.get(), length, std::string("cannot sync ") + kNullifierFile, error_number, error);
    }
    return true;
}

bool write_state_file(uint64_t height, const Hash32& state_root, const Hash64& tip_hash, std::string& error) {
    Bytes bytes;
    bytes.reserve(kStateFileBytes);
    append_le(bytes, height);
    append_bytes(bytes, state_root);
    append_bytes(bytes, tip_hash);

    // The temporary file is always made afresh: one left by a crash, or put
    // there by someone else, may be a link, and writing through it would
    // overwrite whatever it points to.
    if (::unlink(kStateTempFile) != 0 && errno != ENOENT) {
        const int error_number = errno;
        return fail_with_reason(error, std::string("cannot remove the stale ") + kStateTempFile, error_number);
    }
    const int descriptor = ::open(kStateTempFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        const int error_number = errno;
        return fail_with_reason(error, std::string("cannot create ") + kStateTempFile, error_number);
    }
    {
        const Descriptor temp(descriptor);
        if (!write_all(temp.get(), bytes.data(), bytes.size())) {
            const int error_number = errno;
            return discard_temp_file(std::string("cannot write ") + kStateTempFile, error_number, error);
        }
        // Synced before the rename, so that the name never points at bytes
        // still only in memory.
        if (sync_calls.file_data(temp.get()) != 0) {
            const int error_number = errno;
            return discard_temp_file(std::string("cannot sync ") + kStateTempFile, error_number, error);
        }
    }
    if (::rename(kStateTempFile, kStateFile) != 0) {
        const int error_number = errno;
        return discard_temp_file(std::string("cannot rename ") + kStateTempFile + " to " + kStateFile, error_number,
                                 error);
    }
    return sync_data_folder(error);
}

SyncCalls replace_sync_calls(const SyncCalls& calls) {
    const SyncCalls previous = sync_calls;
    sync_calls = calls;
    return previous;
}

}  // namespace kestrune::state
