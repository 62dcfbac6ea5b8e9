#include "chain/state_files.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "chain/file_calls.h"
#include "core/byte_writer.h"
#include "core/error.h"

namespace kestrune::state {

// Reaches into a mark for the functions of this file only.
struct NullifierFileAccess {
    static files::Handle descriptor(const NullifierFileMark& mark) { return mark.descriptor_; }
    static void hold(NullifierFileMark& mark, files::Handle descriptor, off_t length) {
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

using files::Handle;
using files::kNoHandle;
using files::reason;

// `what` and the system's reason. Callers take the code right after the
// failed call, before building any text.
bool fail_with_reason(std::string& error, const std::string& what, int error_number) {
    return fail(error, what + ": " + reason(error_number));
}

// Closes the descriptor on every way out, unless it is handed on. Every
// write is synced before it counts, so a close has nothing left to report.
class Descriptor {
public:
    explicit Descriptor(Handle descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ != kNoHandle) files::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    Handle get() const { return descriptor_; }
    bool open() const { return descriptor_ != kNoHandle; }
    Handle release() { return std::exchange(descriptor_, kNoHandle); }

private:
    Handle descriptor_;
};

// Why something that opened is still no file to read or write.
std::string not_regular_reason(const files::Info& info) {
    return info.kind == files::Kind::folder ? files::folder_reason() : "not a regular file";
}

// Looks at what `descriptor` opened: false with `what` and the reason unless
// it is a regular file.
bool regular_file(Handle descriptor, files::Info& info, const std::string& what, std::string& error) {
    if (!files::info_of(descriptor, info)) {
        const int error_number = files::last_error();
        return fail_with_reason(error, what, error_number);
    }
    if (info.kind != files::Kind::regular) return fail(error, what + ": " + not_regular_reason(info));
    return true;
}

// Opens the nullifier file for appending, or creates it where nothing is at
// the path; kNoHandle with `error` set otherwise. A named pipe never holds
// the commit, and the locks around it, until a reader comes; the caller then
// refuses anything that is not a regular file.
Handle open_nullifier_file(std::string& error) {
    std::string failed = "cannot append to ";
    Handle descriptor = files::open_existing(kNullifierFile, files::Access::append, true);
    if (descriptor == kNoHandle && files::no_entry(files::last_error())) {
        // A dangling link also reports nothing there; creating through it
        // would put the file wherever it points, so creating refuses links.
        failed = "cannot create ";
        descriptor = files::create_new(kNullifierFile, files::Access::append);
    }
    if (descriptor == kNoHandle) {
        const int error_number = files::last_error();
        fail_with_reason(error, failed + kNullifierFile, error_number);
    }
    return descriptor;
}

// Undoes a failed append, so that the records kept for the next commit are
// not in the file twice. A file that could not be cut back no longer has the
// marked length, so the next commit reads it again.
bool cut_back(Handle descriptor, off_t length, NullifierFileMark& mark, const std::string& what, int error_number,
              std::string& error) {
    std::string message = what + ": " + reason(error_number);
    if (!files::truncate(descriptor, length)) {
        const int cut_error = files::last_error();
        message += "; cannot cut it back to " + std::to_string(length) + " bytes: " + reason(cut_error);
        NullifierFileAccess::set_length(mark, -1);
    }
    return fail(error, std::move(message));
}

// Removes the temporary file that a failed step leaves.
bool discard_temp_file(const char* temp_path, const std::string& what, int error_number, std::string& error) {
    files::remove(temp_path);
    return fail_with_reason(error, what, error_number);
}

bool sync_data_folder(std::string& error) {
    const Handle descriptor = files::open_folder(kDataFolder);
    if (descriptor == kNoHandle) {
        const int error_number = files::last_error();
        return fail_with_reason(error, std::string("cannot open the folder ") + kDataFolder, error_number);
    }
    const Descriptor folder(descriptor);
    if (!files::sync_folder(folder.get())) {
        const int error_number = files::last_error();
        return fail_with_reason(error, std::string("cannot sync the folder ") + kDataFolder, error_number);
    }
    return true;
}

// Writes `size` bytes to a fresh `temp_path`, syncs it, renames it over
// `path` and syncs the folder; returns the new file, still open, or kNoHandle.
Handle replace_file(const char* temp_path, const char* path, const void* data, size_t size, std::string& error) {
    // The temporary file is always made afresh: one left by a crash, or put
    // there by someone else, may be a link, and writing through it would
    // overwrite whatever it points to.
    if (!files::remove(temp_path)) {
        const int error_number = files::last_error();
        fail_with_reason(error, std::string("cannot remove the stale ") + temp_path, error_number);
        return kNoHandle;
    }
    Descriptor temp(files::create_new(temp_path, files::Access::write));
    if (!temp.open()) {
        const int error_number = files::last_error();
        fail_with_reason(error, std::string("cannot create ") + temp_path, error_number);
        return kNoHandle;
    }
    if (!files::write_all(temp.get(), data, size)) {
        const int error_number = files::last_error();
        discard_temp_file(temp_path, std::string("cannot write ") + temp_path, error_number, error);
        return kNoHandle;
    }
    // Synced before the rename, so that the name never points at bytes still
    // only in memory.
    if (!files::sync_data(temp.get())) {
        const int error_number = files::last_error();
        discard_temp_file(temp_path, std::string("cannot sync ") + temp_path, error_number, error);
        return kNoHandle;
    }
    if (!files::rename_over(temp_path, path)) {
        const int error_number = files::last_error();
        discard_temp_file(temp_path, std::string("cannot rename ") + temp_path + " to " + path, error_number, error);
        return kNoHandle;
    }
    if (!sync_data_folder(error)) return kNoHandle;
    return temp.release();
}

// Reads the whole records of a regular file into `records`, from its data
// only: a hole reads as zero records, which are one record to the set, so
// it is never read, and a run of one record keeps its first. Memory thus
// follows the records that can differ, never the length the file claims.
struct RecordReader {
    Handle descriptor;
    RecordBuffer& records;
    off_t length = 0;      // how far the file was read, a trailing partial record included
    std::string why = {};  // the system's reason when reading failed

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
    // [whole_end, whole_end) when only a hole is left.
    bool next_data(off_t position, off_t whole_end, off_t& data_start, off_t& data_end) {
        off_t data = 0;
        if (!files::data_from(descriptor, position, whole_end, data)) return failed();
        data_start = std::min(round_down(data), whole_end);
        off_t hole = whole_end;
        if (data_start < whole_end && !files::hole_from(descriptor, data_start, whole_end, hole)) return failed();
        data_end = std::min(std::max(round_up(hole), data_start + kRecordBytes), whole_end);
        return true;
    }

    // Reads [from, to) straight into the room after the records held, in
    // chunks, and drops each record that repeats the one kept before it.
    bool read_span(off_t from, off_t to) {
        for (off_t offset = from; offset < to;) {
            const auto want = static_cast<size_t>(std::min<off_t>(to - offset, kReadChunkBytes));
            if (!records.reserve(records.size() + want / kNullifierRecordBytes)) return out_of_memory();
            auto* into = reinterpret_cast<uint8_t*>(records.data() + records.size());
            size_t got = 0;
            while (got < want) {
                const long long count =
                    files::read_at(descriptor, into + got, want - got, offset + static_cast<off_t>(got));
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
        if (!records.reserve(records.size() + 1)) return out_of_memory();
        records.data()[records.size()] = Hash32{};
        records.resize(records.size() + 1);
        return true;
    }

    bool failed() {
        why = reason(files::last_error());
        return false;
    }
    // The buffer tells its refusal the one way on every system.
    bool out_of_memory() {
        why = std::generic_category().message(errno);
        return false;
    }
};

// Reads the records of the file at `path` into `records`; the open file is
// handed to `mark` when one is given.
bool read_records_at(const char* path, RecordBuffer& records, NullifierFileMark* mark, std::string& error) {
    records.resize(0);
    if (mark != nullptr) *mark = NullifierFileMark{};
    const std::string read_failed = std::string("cannot read ") + path;
    Descriptor file(files::open_existing(path, files::Access::read, true));
    if (!file.open()) {
        const int error_number = files::last_error();
        if (files::no_entry(error_number) && !files::anything_at(path)) return true;  // nothing there
        return fail_with_reason(error, read_failed, error_number);
    }
    // Only a regular file is read: the size that a folder or a device reports
    // says nothing about what can be read from it.
    files::Info info;
    if (!regular_file(file.get(), info, read_failed, error)) return false;
    RecordReader reader{file.get(), records};
    if (!reader.read_file(info.size)) return fail(error, read_failed + ": " + reader.why);
    if (mark != nullptr) NullifierFileAccess::hold(*mark, file.release(), reader.length);
    return true;
}

}  // namespace

NullifierFileMark::~NullifierFileMark() {
    if (present()) files::close(descriptor_);
}

NullifierFileMark::NullifierFileMark(NullifierFileMark&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, files::kNoHandle)), length_(std::exchange(other.length_, 0)) {}

NullifierFileMark& NullifierFileMark::operator=(NullifierFileMark&& other) noexcept {
    if (this != &other) {
        if (present()) files::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, files::kNoHandle);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

bool check_data_folder(std::string& error) {
    files::Info info;
    if (!files::info_at(kDataFolder, info)) {
        const int error_number = files::last_error();
        if (!files::missing(error_number)) {
            return fail_with_reason(error, std::string("cannot look up the folder ") + kDataFolder, error_number);
        }
    } else if (info.kind == files::Kind::folder) {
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

void remove_nullifier_temp_file() { files::remove(kNullifierTempFile); }

bool look_at_nullifier_file(const NullifierFileMark& mark, FileAtPath& at_path, std::string& error) {
    files::Info found;
    if (!files::info_at(kNullifierFile, found)) {
        const int error_number = files::last_error();
        if (!files::missing(error_number)) {
            return fail_with_reason(error, std::string("cannot look up ") + kNullifierFile, error_number);
        }
        at_path = mark.present() ? FileAtPath::other : FileAtPath::marked;
        return true;
    }
    files::Info held;
    if (!mark.present()) {
        at_path = FileAtPath::other;
    } else if (!files::info_of(NullifierFileAccess::descriptor(mark), held)) {
        const int error_number = files::last_error();
        return fail_with_reason(error, std::string("cannot look at the open ") + kNullifierFile, error_number);
    } else if (!files::same_file(found, held)) {
        at_path = FileAtPath::other;
    } else {
        at_path = found.size == mark.length() ? FileAtPath::marked : FileAtPath::resized;
    }
    return true;
}

off_t nullifier_file_length() {
    files::Info found;
    return files::info_at(kNullifierFile, found) && found.kind == files::Kind::regular ? found.size : 0;
}

bool append_nullifier_records(const std::vector<Hash32>& records, NullifierFileMark& mark, std::string& error) {
    Descriptor file(open_nullifier_file(error));
    if (!file.open()) return false;
    const std::string append_failed = std::string("cannot append to ") + kNullifierFile;
    files::Info info;
    if (!regular_file(file.get(), info, append_failed, error)) return false;
    // The caller looked a moment ago; a file swapped in since then is read
    // by the next commit before anything is written to it.
    files::Info held;
    const bool marked = mark.present() && files::info_of(NullifierFileAccess::descriptor(mark), held) &&
                        files::same_file(info, held) && info.size == mark.length();
    if (!marked && (mark.present() || info.size != 0)) {
        return fail(error, std::string(kNullifierFile) + " changed during the commit");
    }

    // A crash during an append can leave part of a record at the end; records
    // appended after it would no longer start at a multiple of 32.
    const off_t length = info.size - info.size % kRecordBytes;
    if (length != info.size && !files::truncate(file.get(), length)) {
        const int error_number = files::last_error();
        return fail_with_reason(error, std::string("cannot cut the partial record at the end of ") + kNullifierFile,
                                error_number);
    }
    const Handle descriptor = file.get();
    NullifierFileAccess::set_length(mark, length);
    if (!files::write_all(descriptor, records.data(), records.size() * kNullifierRecordBytes)) {
        const int error_number = files::last_error();
        return cut_back(descriptor, length, mark, append_failed, error_number, error);
    }
    if (!files::sync_data(descriptor)) {
        const int error_number = files::last_error();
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
    const Handle written = replace_file(kNullifierTempFile, kNullifierFile, records.data(), bytes, error);
    if (written == kNoHandle) return false;
    NullifierFileAccess::hold(mark, written, static_cast<off_t>(bytes));
    return true;
}

bool cut_nullifier_file(off_t length, NullifierFileMark& mark, std::string& error) {
    const std::string cut_failed = std::string("cannot cut back ") + kNullifierFile;
    const Descriptor file(files::open_existing(kNullifierFile, files::Access::write, true));
    if (!file.open()) {
        const int error_number = files::last_error();
        return fail_with_reason(error, cut_failed, error_number);
    }
    files::Info info;
    if (!regular_file(file.get(), info, cut_failed, error)) return false;
    if (info.size > length && !files::truncate(file.get(), length)) {
        const int error_number = files::last_error();
        return fail_with_reason(error, cut_failed, error_number);
    }
    if (!files::sync_data(file.get())) {
        const int error_number = files::last_error();
        return fail_with_reason(error, std::string("cannot sync ") + kNullifierFile, error_number);
    }
    files::Info held;
    if (mark.present() && files::info_of(NullifierFileAccess::descriptor(mark), held) && files::same_file(info, held)) {
        NullifierFileAccess::set_length(mark, std::min(info.size, length));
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
    const Descriptor file(files::open_existing(kStateFile, files::Access::read, true));
    files::Info info;
    if (!file.open() || !files::info_of(file.get(), info) || info.kind != files::Kind::regular ||
        info.size != static_cast<off_t>(kStateFileBytes)) {
        return std::nullopt;
    }
    StateFileBytes state;
    if (files::read_at(file.get(), state.data(), state.size(), 0) != static_cast<long long>(state.size())) {
        return std::nullopt;
    }
    return state;
}

bool write_state_file(const std::optional<StateFileBytes>& state, std::string& error) {
    if (!state) {
        if (!files::remove(kStateFile)) {
            const int error_number = files::last_error();
            return fail_with_reason(error, std::string("cannot remove ") + kStateFile, error_number);
        }
        return sync_data_folder(error);
    }
    const Descriptor written(replace_file(kStateTempFile, kStateFile, state->data(), state->size(), error));
    return written.open();
}

bool write_journal(const CommitJournal& journal, std::string& error) {
    const std::string write_failed = std::string("cannot write ") + kJournalFile;
    bool created = false;
    Handle descriptor = files::open_existing(kJournalFile, files::Access::write, false);
    if (descriptor == kNoHandle && files::no_entry(files::last_error())) {
        created = true;
        descriptor = files::create_new(kJournalFile, files::Access::write);
    }
    if (descriptor == kNoHandle) {
        const int error_number = files::last_error();
        return fail_with_reason(error, write_failed, error_number);
    }
    const Descriptor file(descriptor);
    files::Info info;
    if (!regular_file(file.get(), info, write_failed, error)) return false;
    const Bytes bytes = encode_journal(journal);
    if (!files::rewind(file.get()) || !files::write_all(file.get(), bytes.data(), bytes.size()) ||
        !files::truncate(file.get(), static_cast<off_t>(bytes.size()))) {
        const int error_number = files::last_error();
        return fail_with_reason(error, write_failed, error_number);
    }
    if (!files::sync_data(file.get())) {
        const int error_number = files::last_error();
        return fail_with_reason(error, std::string("cannot sync ") + kJournalFile, error_number);
    }
    return !created || sync_data_folder(error);
}

std::optional<CommitJournal> read_journal() {
    const Descriptor file(files::open_existing(kJournalFile, files::Access::read, false));
    files::Info info;
    if (!file.open() || !files::info_of(file.get(), info) || info.kind != files::Kind::regular || info.size > 4096) {
        return std::nullopt;
    }
    Bytes bytes(static_cast<size_t>(info.size));
    if (files::read_at(file.get(), bytes.data(), bytes.size(), 0) != static_cast<long long>(bytes.size())) {
        return std::nullopt;
    }
    return decode_journal(bytes);
}

}  // namespace kestrune::state
