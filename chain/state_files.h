// The files of the chain state, under the folder "mainnet_data" of the
// working directory:
//   nullifiers.db   raw 32-byte nullifier records, one after the other;
//   state.dat       104 bytes: height (64-bit little-endian), state root (32
//                   bytes), tip hash (64 bytes);
//   commit.journal  what the last commit that changed nullifiers.db was
//                   about to do (chain/commit_journal.h).
// Nothing here creates the folder. A function that fails returns false and a
// message naming what failed and the system's reason. Writes go only into
// regular files (a link to one is followed, none is created through a link),
// leave no half-written file behind, and are on disk when they return true.
// Every system call on the data folder's files is made here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chain/commit_journal.h"
#include "chain/file_calls.h"
#include "chain/record_buffer.h"
#include "core/types.h"

namespace kestrune::state {

inline constexpr char kDataFolder[] = "mainnet_data";
inline constexpr char kNullifierFile[] = "mainnet_data/nullifiers.db";
inline constexpr char kNullifierTempFile[] = "mainnet_data/nullifiers.db.tmp";
inline constexpr char kStateFile[] = "mainnet_data/state.dat";
inline constexpr char kStateTempFile[] = "mainnet_data/state.dat.tmp";
inline constexpr char kJournalFile[] = "mainnet_data/commit.journal";

inline constexpr size_t kNullifierRecordBytes = 32;
inline constexpr size_t kStateFileBytes = 104;

// True when "mainnet_data" is a folder. Otherwise false with "folder
// mainnet_data does not exist" when nothing (or no folder) is there, or with
// the system's reason when it cannot be looked at.
bool check_data_folder(std::string& error);

// The nullifier file that the store last read whole or wrote, held open: the
// open file is its identity. An inode number alone is not, since the system
// gives a removed file's number to the next file made; it never does while
// the file is open.
class NullifierFileMark {
public:
    NullifierFileMark() = default;
    ~NullifierFileMark();
    NullifierFileMark(NullifierFileMark&& other) noexcept;
    NullifierFileMark& operator=(NullifierFileMark&& other) noexcept;
    NullifierFileMark(const NullifierFileMark&) = delete;
    NullifierFileMark& operator=(const NullifierFileMark&) = delete;

    // False: there was no file, so none can be missing.
    bool present() const { return descriptor_ != files::kNoHandle; }
    // The length it had; -1 after an append that could not be undone.
    off_t length() const { return length_; }

private:
    friend struct NullifierFileAccess;
    files::Handle descriptor_ = files::kNoHandle;
    off_t length_ = 0;
};

// The whole records of the nullifier file, in file order but for two
// savings: a hole (a sparse file's unwritten stretch) gives one zero record,
// and a run of one record gives one. A trailing partial record is ignored.
// Nothing at the path is no failure: `records` is empty. Anything that cannot
// be read (not a regular file, no access, a read error, more distinct records
// than memory holds) fails; `records` then holds the whole records read
// before the failure. `mark` describes the file read.
bool read_nullifier_records(RecordBuffer& records, NullifierFileMark& mark, std::string& error);

// The same for the temporary file that a rewrite of the nullifier file
// leaves when it is cut short; it is removed by the next rewrite or by
// remove_nullifier_temp_file.
bool read_nullifier_temp_records(RecordBuffer& records, std::string& error);
void remove_nullifier_temp_file();

// What is at the nullifier file's path beside the file `mark` holds: that
// file at its length (or nothing, when `mark` holds none), that file at
// another length, or something else.
enum class FileAtPath { marked, resized, other };
bool look_at_nullifier_file(const NullifierFileMark& mark, FileAtPath& at_path, std::string& error);

// The length of the file at the nullifier file's path; 0 when there is none.
off_t nullifier_file_length();

// Cuts a trailing partial record, so that records stay aligned, appends
// `records` in their order and syncs the file's data, creating the file when
// nothing is at the path; `mark` then describes the file. Only the file that
// `mark` holds is written. On failure the file is cut back to its length
// before the append, so that a retry writes every record once.
bool append_nullifier_records(const std::vector<Hash32>& records, NullifierFileMark& mark, std::string& error);

// Writes `records` as the whole nullifier file, through a fresh temporary
// file as the state file is written; `mark` then describes the new file.
bool replace_nullifier_file(const std::vector<Hash32>& records, NullifierFileMark& mark, std::string& error);

// Cuts the nullifier file at the path to `length` bytes and syncs it; a
// shorter file is left as it is. `mark`, when it holds the file, follows.
bool cut_nullifier_file(off_t length, NullifierFileMark& mark, std::string& error);

// The 104 bytes of a state file, and the state file found: nothing when
// there is none, or none of exactly 104 bytes that can be read.
StateFileBytes state_file_bytes(uint64_t height, const Hash32& state_root, const Hash64& tip_hash);
std::optional<StateFileBytes> read_state_file();

// Writes the 104 bytes to a fresh state.dat.tmp, syncs it, renames it over
// state.dat and syncs the folder, so a reader sees either the old state or the
// new one, never a torn file. The folder sync also makes a nullifier file
// created by the append before it durable. Without `state`, removes state.dat
// and syncs the folder.
bool write_state_file(const std::optional<StateFileBytes>& state, std::string& error);

// Writes the journal in place and syncs it (and the folder when the journal
// is new), and reads it back: nothing when there is none or it is no journal.
bool write_journal(const CommitJournal& journal, std::string& error);
std::optional<CommitJournal> read_journal();

#ifndef _WIN32
// The calls that put bytes into files and on disk: write, fdatasync for a
// file's data and fsync for the folder's entries. Tests replace them to watch
// their order or to make one fail; returns the calls in use before. Windows'
// calls have no stand-ins.
struct FileCalls {
    ssize_t (*write)(int descriptor, const void* data, size_t size);
    int (*file_data)(int descriptor);
    int (*folder)(int descriptor);
};
FileCalls replace_file_calls(const FileCalls& calls);
#endif

}  // namespace kestrune::state
