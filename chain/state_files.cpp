#include "chain/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/byte_writer.h"
#include "core/error.h"

namespace kestrune::state {

// Reaches into a mark for the functions of this file only.
struct NullifierFileAccess {
    static int descriptor(const NullifierFileMark& mark) { return mark.descriptor_; }
    static void hold(NullifierFileMark& mark, int descriptor, off_t length) {
        mark = NullifierFileMark{};
        mark.descriptor_ = descriptor;
        mark.length_ = length;
    }
    static void set_length(NullifierFileMark& mark, off_t length) { mark.length_ = length; }
};

namespace {

static_assert(sizeof(Hash32) == kNullifierRecordBytes, "records are read straight into Hash32 values");
static_assert(sizeof(StateFileBytes) == kStateFileBytes, "a state file is read straight into its bytes");

constexpr off_t kRecordBytes = static_cast<off_t>(kNullifierRecordBytes);

// Bytes read per call: large enough that the calls cost nothing beside the
// copy, small enough that a chunk of repeats costs little memory.
constexpr off_t kReadChunkBytes = off_t{4} << 20;

FileCalls file_calls{::write, ::fdatasync, ::fsync};

std::string reason(int error_number) { return std::generic_category().message(error_number); }

// `what` and the system's reason. Callers take errno right after the failed
// call, before building any text.
bool fail_with_reason(std::string& error, const std::string& what, int error_number) {
    return fail(error, what + ": " + reason(error_number));
}

// Closes the descriptor on every way out, unless it is handed on. Every
// write is synced before it counts, so a close has nothing left to report.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    int release() { return std::exchange(descriptor_, -1); }

private:
    int descriptor_;
};

bool same_file(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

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

// Looks at what `descriptor` opened: false with `what` and the reason unless
// it is a regular file.
bool regular_file(int descriptor, struct stat& info, const std::string& what, std::string& error) {
    if (::fstat(descriptor, &info) != 0) {
        const int error_number = errno;
        return fail_with_reason(error, what, error_number);
    }
    if (!S_ISREG(info.st_mode)) return fail(error, what + ": " + not_regular_reason(info));
    return true;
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
// marked length, so the next commit reads it again.
bool cut_back(int descriptor, off_t length, NullifierFileMark& mark, const std::string& what, int error_number,
              std::string& error) {
    std::string message = what + ": " + reason(error_number);
    if (::ftruncate(descriptor, length) != 0) {
        const int cut_error = errno;
        message += "; cannot cut it back to " + std::to_string(length) + " bytes: " + reason(cut_error);
        NullifierFileAccess::set_length(mark, -1);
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
// `path` and syncs the folder; returns the new file, still open, or -1.
int replace_file(const char* temp_path, const char* path, const void* data, size_t size, std::string& error) {
    // The temporary file is always made afresh: one left by a crash, or put
    // there by someone else, may be a link, and writing through it would
    // overwrite whatever it points to.
    if (::unlink(temp_path) != 0 && errno != ENOENT) {
        const int error_number = errno;
        fail_with_reason(error, std::string("cannot remove the stale ") + temp_path, error_number);
        return -1;
    }
    Descriptor temp(::open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (temp.get() < 0) {
        const int error_number = errno;
        fail_with_reason(error, std::string("cannot create ") + temp_path, error_number);
        return -1;
    }
    if (!write_all(temp.get(), data, size)) {
        const int error_number = errno;
        discard_temp_file(temp_path, std::string("cannot write ") + temp_path, error_number, error);
        return -1;
    }
    // Synced before the rename, so that the name never points at bytes still
    // only in memory.
    if (file_calls.file_data(temp.get()) != 0) {
        const int error_number = errno;
        discard_temp_file(temp_path, std::string("cannot sync ") + temp_path, error_number, error);
        return -1;
    }
    if (::rename(temp_path, path) != 0) {
        const int error_number = errno;
        discard_temp_file(temp_path, std::string("cannot rename ") + temp_path + " to " + path, error_number, error);
        return -1;
    }
    if (!sync_data_folder(error)) return -1;
    return temp.release();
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

// Reads the records of the file at `path` into `records`; the open file is
// handed to `mark` when one is given.
bool read_records_at(const char* path, RecordBuffer& records, NullifierFileMark* mark, std::string& error) {
    records.resize(0);
    if (mark != nullptr) *mark = NullifierFileMark{};
    const std::string read_failed = std::string("cannot read ") + path;
    Descriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        const int error_number = errno;
        struct stat info;
        if (error_number == ENOENT && ::lstat(path, &info) != 0) return true;  // nothing there
        return fail_with_reason(error, read_failed, error_number);
    }
    // Only a regular file is read: the size that a folder or a device reports
    // says nothing about what can be read from it.
    struct stat info;
    if (!regular_file(file.get(), info, read_failed, error)) return false;
    RecordReader reader{file.get(), records};
    if (!reader.read_file(info.st_size)) return fail_with_reason(error, read_failed, reader.error_number);
    if (mark != nullptr) NullifierFileAccess::hold(*mark, file.release(), reader.length);
    return true;
}

}  // namespace

NullifierFileMark::~NullifierFileMark() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

NullifierFileMark::NullifierFileMark(NullifierFileMark&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), length_(std::exchange(other.length_, 0)) {}

NullifierFileMark& NullifierFileMark::operator=(NullifierFileMark&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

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
    return read_records_at(kNullifierFile, records, &mark, error);
}

bool read_nullifier_temp_records(RecordBuffer& records, std::string& error) {
    return read_records_at(kNullifierTempFile, records, nullptr, error);
}

void remove_nullifier_temp_file() { ::unlink(kNullifierTempFile); }

bool look_at_nullifier_file(const NullifierFileMark& mark, FileAtPath& at_path, std::string& error) {
    struct stat found;
    if (::stat(kNullifierFile, &found) != 0) {
        const int error_number = errno;
        if (error_number != ENOENT && error_number != ENOTDIR) {
            return fail_with_reason(error, std::string("cannot look up ") + kNullifierFile, error_number);
        }
        at_path = mark.present() ? FileAtPath::other : FileAtPath::marked;
        return true;
    }
    struct stat held;
    if (!mark.present()) {
        at_path = FileAtPath::other;
    } else if (::fstat(NullifierFileAccess::descriptor(mark), &held) != 0) {
        const int error_number = errno;
        return fail_with_reason(error, std::string("cannot look at the open ") + kNullifierFile, error_number);
    } else if (!same_file(found, held)) {
        at_path = FileAtPath::other;
    } else {
        at_path = found.st_size == mark.length() ? FileAtPath::marked : FileAtPath::resized;
    }
    return true;
}

off_t nullifier_file_length() {
    struct stat found;
    return ::stat(kNullifierFile, &found) == 0 && S_ISREG(found.st_mode) ? found.st_size : 0;
}

bool append_nullifier_records(const std::vector<Hash32>& records, NullifierFileMark& mark, std::string& error) {
    Descriptor file(open_nullifier_file(error));
    if (file.get() < 0) return false;
    const std::string append_failed = std::string("cannot append to ") + kNullifierFile;
    struct stat info;
    if (!regular_file(file.get(), info, append_failed, error)) return false;
    // The caller looked a moment ago; a file swapped in since then is read
    // by the next commit before anything is written to it.
    struct stat held;
    const bool marked = mark.present() && ::fstat(NullifierFileAccess::descriptor(mark), &held) == 0 &&
                        same_file(info, held) && info.st_size == mark.length();
    if (!marked && (mark.present() || info.st_size != 0)) {
        return fail(error, std::string(kNullifierFile) + " changed during the commit");
    }

    // A crash during an append can leave part of a record at the end; records
    // appended after it would no longer start at a multiple of 32.
    const off_t length = info.st_size - info.st_size % kRecordBytes;
    if (length != info.st_size && ::ftruncate(file.get(), length) != 0) {
        const int error_number = errno;
        return fail_with_reason(error, std::string("cannot cut the partial record at the end of ") + kNullifierFile,
                                error_number);
    }
    const int descriptor = file.get();
    NullifierFileAccess::set_length(mark, length);
    if (!write_all(descriptor, records.data(), records.size() * kNullifierRecordBytes)) {
        const int error_number = errno;
        return cut_back(descriptor, length, mark, append_failed, error_number, error);
    }
    if (file_calls.file_data(descriptor) != 0) {
        const int error_number = errno;
        return cut_back(descriptor, length, mark, std::string("cannot sync ") + kNullifierFile, error_number, error);
    }
    const off_t appended = length + static_cast<off_t>(records.size() * kNullifierRecordBytes);
    if (mark.present()) {
        NullifierFileAccess::set_length(mark, appended);
    } else {
        NullifierFileAccess::hold(mark, file.release(), appended);
    }
    return true;
}

bool replace_nullifier_file(const std::vector<Hash32>& records, NullifierFileMark& mark, std::string& error) {
    const size_t bytes = records.size() * kNullifierRecordBytes;
    const int written = replace_file(kNullifierTempFile, kNullifierFile, records.data(), bytes, error);
    if (written < 0) return false;
    NullifierFileAccess::hold(mark, written, static_cast<off_t>(bytes));
    return true;
}

bool cut_nullifier_file(off_t length, NullifierFileMark& mark, std::string& error) {
    const std::string cut_failed = std::string("cannot cut back ") + kNullifierFile;
    const Descriptor file(::open(kNullifierFile, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        const int error_number = errno;
        return fail_with_reason(error, cut_failed, error_number);
    }
    struct stat info;
    if (!regular_file(file.get(), info, cut_failed, error)) return false;
    if (info.st_size > length && ::ftruncate(file.get(), length) != 0) {
        const int error_number = errno;
        return fail_with_reason(error, cut_failed, error_number);
    }
    if (file_calls.file_data(file.get()) != 0) {
        const int error_number = errno;
        return fail_with_reason(error, std::string("cannot sync ") + kNullifierFile, error_number);
    }
    struct stat held;
    if (mark.present() && ::fstat(NullifierFileAccess::descriptor(mark), &held) == 0 && same_file(info, held)) {
        NullifierFileAccess::set_length(mark, std::min(info.st_size, length));
    }
    return true;
}

StateFileBytes state_file_bytes(uint64_t height, const Hash32& state_root, const Hash64& tip_hash) {
    Bytes bytes;
    bytes.reserve(kStateFileBytes);
    append_le(bytes, height);
    append_bytes(bytes, state_root);
    append_bytes(bytes, tip_hash);
    StateFileBytes state;
    std::copy(bytes.begin(), bytes.end(), state.begin());
    return state;
}

std::optional<StateFileBytes> read_state_file() {
    const Descriptor file(::open(kStateFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size != static_cast<off_t>(kStateFileBytes)) {
        return std::nullopt;
    }
    StateFileBytes state;
    if (::pread(file.get(), state.data(), state.size(), 0) != static_cast<ssize_t>(state.size())) return std::nullopt;
    return state;
}

bool write_state_file(const std::optional<StateFileBytes>& state, std::string& error) {
    if (!state) {
        if (::unlink(kStateFile) != 0 && errno != ENOENT) {
            const int error_number = errno;
            return fail_with_reason(error, std::string("cannot remove ") + kStateFile, error_number);
        }
        return sync_data_folder(error);
    }
    const Descriptor written(replace_file(kStateTempFile, kStateFile, state->data(), state->size(), error));
    return written.get() >= 0;
}

bool write_journal(const CommitJournal& journal, std::string& error) {
    const std::string write_failed = std::string("cannot write ") + kJournalFile;
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
    bool created = false;
    int descriptor = ::open(kJournalFile, flags);
    if (descriptor < 0 && errno == ENOENT) {
        created = true;
        descriptor = ::open(kJournalFile, flags | O_CREAT | O_EXCL, 0666);
    }
    if (descriptor < 0) {
        const int error_number = errno;
        return fail_with_reason(error, write_failed, error_number);
    }
    const Descriptor file(descriptor);
    struct stat info;
    if (!regular_file(file.get(), info, write_failed, error)) return false;
    const Bytes bytes = encode_journal(journal);
    if (::lseek(file.get(), 0, SEEK_SET) != 0 || !write_all(file.get(), bytes.data(), bytes.size()) ||
        ::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0) {
        const int error_number = errno;
        return fail_with_reason(error, write_failed, error_number);
    }
    if (file_calls.file_data(file.get()) != 0) {
        const int error_number = errno;
        return fail_with_reason(error, std::string("cannot sync ") + kJournalFile, error_number);
    }
    return !created || sync_data_folder(error);
}

std::optional<CommitJournal> read_journal() {
    const Descriptor file(::open(kJournalFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 4096) {
        return std::nullopt;
    }
    Bytes bytes(static_cast<size_t>(info.st_size));
    if (::pread(file.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return std::nullopt;
    return decode_journal(bytes);
}

FileCalls replace_file_calls(const FileCalls& calls) {
    const FileCalls previous = file_calls;
    file_calls = calls;
    return previous;
}

}  // namespace kestrune::state
