#include "chain/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/byte_writer.h"
#include "core/error.h"

namespace kestrune::state {
namespace {

static_assert(sizeof(Hash32) == kNullifierRecordBytes, "records are read straight into Hash32 values");

constexpr off_t kRecordBytes = static_cast<off_t>(kNullifierRecordBytes);

FileCalls file_calls{::write, ::fdatasync, ::fsync};

// Bytes read per call: large enough that the calls cost nothing beside the
// copy, small enough that a chunk of repeats costs little memory.
constexpr off_t kReadChunkBytes = off_t{4} << 20;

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

// Writes all of `size` bytes; false with errno set when a write fails. A
// write that takes nothing would be retried for ever: the disk is full.
bool write_all(int descriptor, const void* data, size_t size) {
    const auto* next = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = file_calls.write(descriptor, next, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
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
// not in the file twice. A file that could not be cut back no longer has the
// marked length, so the next commit writes it whole.
bool cut_back(int descriptor, NullifierFileMark& mark, const std::string& what, int error_number, std::string& error) {
    std::string message = what + ": " + reason(error_number);
    if (::ftruncate(descriptor, mark.length) != 0) {
        const int cut_error = errno;
        message += "; cannot cut it back to " + std::to_string(mark.length) + " bytes: " + reason(cut_error);
        mark.length = -1;
    }
    return fail(error, std::move(message));
}

// Removes the temporary file that a failed step leaves.
bool discard_temp_file(const char* temp_path, const std::string& what, int error_number, std::string& error) {
    ::unlink(temp_path);
    return fail_with_reason(error, what, error_number);
}

bool sync_data_folder(std::string& error) {
    const int descriptor = ::open(kDataFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        const int error_number = errno;
        return fail_with_reason(error, std::string("cannot open the folder ") + kDataFolder, error_number);
    }
    const Descriptor folder(descriptor);
    if (file_calls.folder(folder.get()) != 0) {
        const int error_number = errno;
        return fail_with_reason(error, std::string("cannot sync the folder ") + kDataFolder, error_number);
    }
    return true;
}

// Writes `size` bytes to a fresh `temp_path`, syncs it, renames it over
// `path` and syncs the folder; `written` describes the new file.
bool replace_file(const char* temp_path, const char* path, const void* data, size_t size, struct stat& written,
                  std::string& error) {
    // The temporary file is always made afresh: one left by a crash, or put
    // there by someone else, may be a link, and writing through it would
    // overwrite whatever it points to.
    if (::unlink(temp_path) != 0 && errno != ENOENT) {
        const int error_number = errno;
        return fail_with_reason(error, std::string("cannot remove the stale ") + temp_path, error_number);
    }
    const int descriptor = ::open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        const int error_number = errno;
        return fail_with_reason(error, std::string("cannot create ") + temp_path, error_number);
    }
    {
        const Descriptor temp(descriptor);
        if (!write_all(temp.get(), data, size)) {
            const int error_number = errno;
            return discard_temp_file(temp_path, std::string("cannot write ") + temp_path, error_number, error);
        }
        // Synced before the rename, so that the name never points at bytes
        // still only in memory.
        if (file_calls.file_data(temp.get()) != 0) {
            const int error_number = errno;
            return discard_temp_file(temp_path, std::string("cannot sync ") + temp_path, error_number, error);
        }
        if (::fstat(temp.get(), &written) != 0) {
            const int error_number = errno;
            return discard_temp_file(temp_path, std::string("cannot read back ") + temp_path, error_number, error);
        }
    }
    if (::rename(temp_path, path) != 0) {
        const int error_number = errno;
        return discard_temp_file(temp_path, std::string("cannot rename ") + temp_path + " to " + path, error_number,
                                 error);
    }
    return sync_data_folder(error);
}

// Reads the whole records of a regular file into `records`, from its data
// only: a hole reads as zero records, which are one record to the set, so
// it is never read, and a run of one record keeps its first. Memory thus
// follows the records that can differ, never the length the file claims.
struct RecordReader {
    int descriptor;
    RecordBuffer& records;
    off_t length = 0;  // how far the file was read, a trailing partial record included
    int error_number = 0;

    bool read_file(off_t size) {
        const off_t whole_end = size - size % kRecordBytes;
        bool hole = false;
        off_t position = 0;
        while (position < whole_end) {
            off_t data_start = 0;
            off_t data_end = 0;
            if (!next_data(position, whole_end, data_start, data_end)) return false;
            hole = hole || data_start > position;
            if (data_start >= whole_end) break;
            if (!read_span(data_start, data_end)) return false;
            if (length < data_end) return finish(hole);  // the file got shorter while read
            position = data_end;
        }
        length = size;
        return finish(hole);
    }

private:
    static off_t round_down(off_t offset) { return offset - offset % kRecordBytes; }
    static off_t round_up(off_t offset) { return round_down(offset + kRecordBytes - 1); }

    // The record-aligned stretch from the first data at or after `position`;
    // [whole_end, whole_end) when only a hole is left. A file system that
    // cannot tell holes reports its whole file as data.
    bool next_data(off_t position, off_t whole_end, off_t& data_start, off_t& data_end) {
        off_t data = ::lseek(descriptor, position, SEEK_DATA);
        if (data < 0 && errno == ENXIO) data = whole_end;
        if (data < 0 && errno == EINVAL) data = position;
        if (data < 0) return failed();
        data_start = std::min(round_down(data), whole_end);
        off_t hole = data_start < whole_end ? ::lseek(descriptor, data_start, SEEK_HOLE) : whole_end;
        if (hole < 0 && errno == EINVAL) hole = whole_end;
        if (hole < 0) return failed();
        data_end = std::min(std::max(round_up(hole), data_start + kRecordBytes), whole_end);
        return true;
    }

    // Reads [from, to) straight into the room after the records held, in
    // chunks, and drops each record that repeats the one kept before it.
    bool read_span(off_t from, off_t to) {
        for (off_t offset = from; offset < to;) {
            const auto want = static_cast<size_t>(std::min<off_t>(to - offset, kReadChunkBytes));
            if (!records.reserve(records.size() + want / kNullifierRecordBytes)) return failed();
            auto* into = reinterpret_cast<uint8_t*>(records.data() + records.size());
            size_t got = 0;
            while (got < want) {
                const ssize_t count = ::pread(descriptor, into + got, want - got, offset + static_cast<off_t>(got));
                if (count < 0 && errno == EINTR) continue;
                if (count < 0) return failed();
                if (count == 0) break;
                got += static_cast<size_t>(count);
            }
            keep_all_but_repeats(got / kNullifierRecordBytes);
            offset += static_cast<off_t>(got);
            length = offset;
            if (got < want) break;
        }
        return true;
    }

    void keep_all_but_repeats(size_t fresh) {
        Hash32* data = records.data();
        size_t kept = records.size();
        const size_t end = kept + fresh;
        for (size_t next = kept; next < end; ++next) {
            if (kept > 0 && data[next] == data[kept - 1]) continue;
            if (next != kept) data[kept] = data[next];
            ++kept;
        }
        records.resize(kept);
    }

    bool finish(bool hole) {
        if (!hole) return true;
        if (!records.reserve(records.size() + 1)) return failed();
        records.data()[records.size()] = Hash32{};
        records.resize(records.size() + 1);
        return true;
    }

    bool failed() {
        error_number = errno;
        return false;
    }
};

}  // namespace

bool check_data_folder(std::string& error) {
    struct stat info;
    if (::stat(kDataFolder, &info) != 0) {
        const int error_number = errno;
        if (error_number != ENOENT && error_number != ENOTDIR) {
            return fail_with_reason(error, std::string("cannot look up the folder ") + kDataFolder, error_number);
        }
    } else if (S_ISDIR(info.st_mode)) {
        return true;
    }
    return fail(error, std::string("folder ") + kDataFolder + " does not exist");
}

bool read_nullifier_records(RecordBuffer& records, NullifierFileMark& mark, std::string& error) {
    records.resize(0);
    mark = NullifierFileMark{};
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

    RecordReader reader{file.get(), records};
    if (!reader.read_file(info.st_size)) return fail_with_reason(error, read_failed, reader.error_number);
    mark = NullifierFileMark{true, info.st_dev, info.st_ino, reader.length};
    return true;
}

AppendResult append_nullifier_records(const std::vector<Hash32>& records, NullifierFileMark& mark, std::string& error) {
    const int descriptor = open_nullifier_file(error);
    if (descriptor < 0) return AppendResult::failed;
    const Descriptor file(descriptor);
    const std::string append_failed = std::string("cannot append to ") + kNullifierFile;
    struct stat info;
    if (::fstat(file.get(), &info) != 0) {
        const int error_number = errno;
        fail_with_reason(error, append_failed, error_number);
        return AppendResult::failed;
    }
    if (!S_ISREG(info.st_mode)) {
        fail(error, append_failed + ": " + not_regular_reason(info));
        return AppendResult::failed;
    }
    // Removed, replaced or cut from outside since the last sync: appending
    // would leave records the store counts as saved out of the file.
    if (mark.present && (info.st_dev != mark.device || info.st_ino != mark.inode || info.st_size != mark.length)) {
        return AppendResult::file_changed;
    }

    // A crash during an append can leave part of a record at the end; records
    // appended after it would no longer start at a multiple of 32.
    const off_t length = info.st_size - info.st_size % kRecordBytes;
    if (length != info.st_size && ::ftruncate(file.get(), length) != 0) {
        const int error_number = errno;
        fail_with_reason(error, std::string("cannot cut the partial record at the end of ") + kNullifierFile,
                         error_number);
        return AppendResult::failed;
    }
    mark = NullifierFileMark{true, info.st_dev, info.st_ino, length};
    const off_t appended = static_cast<off_t>(records.size() * kNullifierRecordBytes);
    if (!write_all(file.get(), records.data(), records.size() * kNullifierRecordBytes)) {
        const int error_number = errno;
        cut_back(file.get(), mark, append_failed, error_number, error);
        return AppendResult::failed;
    }
    if (file_calls.file_data(file.get()) != 0) {
        const int error_number = errno;
        cut_back(file.get(), mark, std::string("cannot sync ") + kNullifierFile, error_number, error);
        return AppendResult::failed;
    }
    mark.length = length + appended;
    return AppendResult::appended;
}

bool replace_nullifier_file(const std::vector<Hash32>& records, NullifierFileMark& mark, std::string& error) {
    struct stat written;
    if (!replace_file(kNullifierTempFile, kNullifierFile, records.data(), records.size() * kNullifierRecordBytes,
                      written, error)) {
        return false;
    }
    mark = NullifierFileMark{true, written.st_dev, written.st_ino, written.st_size};
    return true;
}

bool write_state_file(uint64_t height, const Hash32& state_root, const Hash64& tip_hash, std::string& error) {
    Bytes bytes;
    bytes.reserve(kStateFileBytes);
    append_le(bytes, height);
    append_bytes(bytes, state_root);
    append_bytes(bytes, tip_hash);
    struct stat written;
    return replace_file(kStateTempFile, kStateFile, bytes.data(), bytes.size(), written, error);
}

FileCalls replace_file_calls(const FileCalls& calls) {
    const FileCalls previous = file_calls;
    file_calls = calls;
    return previous;
}

}  // namespace kestrune::state
