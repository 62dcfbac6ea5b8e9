// The two files of the chain state, under the folder "mainnet_data" of the
// working directory:
//   nullifiers.db  raw 32-byte nullifier records, one after the other;
//   state.dat      104 bytes: height (64-bit little-endian), state root (32
//                  bytes), tip hash (64 bytes).
// Nothing here creates the folder. A function that fails returns false and a
// message naming what failed and the system's reason. Writes go only into
// regular files (a link to one is followed, none is created through a link),
// leave no half-written file behind, and are on disk when they return true.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chain/record_buffer.h"
#include "core/types.h"

namespace kestrune::state {

inline constexpr char kDataFolder[] = "mainnet_data";
inline constexpr char kNullifierFile[] = "mainnet_data/nullifiers.db";
inline constexpr char kNullifierTempFile[] = "mainnet_data/nullifiers.db.tmp";
inline constexpr char kStateFile[] = "mainnet_data/state.dat";
inline constexpr char kStateTempFile[] = "mainnet_data/state.dat.tmp";

inline constexpr size_t kNullifierRecordBytes = 32;
inline constexpr size_t kStateFileBytes = 104;

// True when "mainnet_data" is a folder. Otherwise false with "folder
// mainnet_data does not exist" when nothing (or no folder) is there, or with
// the system's reason when it cannot be looked at.
bool check_data_folder(std::string& error);

// The nullifier file that the store last read whole or synced: a commit that
// finds another file at the path, or this one with another length, knows
// that records it counted on may be gone.
struct NullifierFileMark {
    bool present = false;  // false: there was no file, so none can be missing
    dev_t device = 0;
    ino_t inode = 0;
    off_t length = 0;  // -1: not known, after an append that could not be undone
};

// The whole records of the nullifier file, in file order but for two
// savings: a hole (a sparse file's unwritten stretch) gives one zero record,
// and a run of one record gives one. A trailing partial record is ignored.
// Nothing at the path is no failure: `records` is empty. Anything that cannot
// be read (not a regular file, no access, a read error, more distinct records
// than memory holds) fails; `records` then holds the whole records read
// before the failure. `mark` describes the file read.
bool read_nullifier_records(RecordBuffer& records, NullifierFileMark& mark, std::string& error);

enum class AppendResult { appended, failed, file_changed };

// Cuts a trailing partial record, so that records stay aligned, appends
// `records` in their order and syncs the file's data, creating the file when
// nothing is at the path; `mark` then describes the file. On failure the file
// is cut back to its length before the append, so that a retry writes every
// record once. A file that is not the one `mark` describes, or not of its
// length, gets nothing: file_changed, and the whole set must be written.
AppendResult append_nullifier_records(const std::vector<Hash32>& records, NullifierFileMark& mark, std::string& error);

// Writes `records` as the whole nullifier file, through a fresh temporary
// file as the state file is written; `mark` then describes the new file.
bool replace_nullifier_file(const std::vector<Hash32>& records, NullifierFileMark& mark, std::string& error);

// Writes the 104 bytes to a fresh state.dat.tmp, syncs it, renames it over
// state.dat and syncs the folder, so a reader sees either the old state or the
// new one, never a torn file. The folder sync also makes a nullifier file
// created by the append before it durable.
bool write_state_file(uint64_t height, const Hash32& state_root, const Hash64& tip_hash, std::string& error);

// The calls that put bytes into files and on disk: write, fdatasync for a
// file's data and fsync for the folder's entries. Tests replace them to watch
// their order or to make one fail; returns the calls in use before.
struct FileCalls {
    ssize_t (*write)(int descriptor, const void* data, size_t size);
    int (*file_data)(int descriptor);
    int (*folder)(int descriptor);
};
FileCalls replace_file_calls(const FileCalls& calls);

}  // namespace kestrune::state
