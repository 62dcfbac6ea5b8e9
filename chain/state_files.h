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

#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

namespace kestrune::state {

inline constexpr char kDataFolder[] = "mainnet_data";
inline constexpr char kNullifierFile[] = "mainnet_data/nullifiers.db";
inline constexpr char kStateFile[] = "mainnet_data/state.dat";
inline constexpr char kStateTempFile[] = "mainnet_data/state.dat.tmp";

inline constexpr size_t kNullifierRecordBytes = 32;
inline constexpr size_t kStateFileBytes = 104;

bool data_folder_exists();

// Every whole record of the nullifier file, in file order; a trailing partial
// record is ignored. Nothing at the path is no failure: `records` is empty.
// Anything that cannot be read (not a regular file, no access, a read error)
// fails; `records` then holds the whole records read before the failure.
bool read_nullifier_records(std::vector<Hash32>& records, std::string& error);

// Cuts a trailing partial record, so that records stay aligned, appends
// `records` in their order and syncs the file's data, creating the file when
// nothing is at the path. On failure the file is cut back to its length
// before the append, so that a retry writes every record once.
bool append_nullifier_records(const std::vector<Hash32>& records, std::string& error);

// Writes the 104 bytes to a fresh state.dat.tmp, syncs it, renames it over
// state.dat and syncs the folder, so a reader sees either the old state or the
// new one, never a torn file. The folder sync also makes a nullifier file
// created by the append before it durable.
bool write_state_file(uint64_t height, const Hash32& state_root, const Hash64& tip_hash, std::string& error);

// The calls that put written bytes on disk: fdatasync for a file's data and
// fsync for the folder's entries. Tests replace them to watch their order or
// to make one fail; returns the calls in use before.
struct SyncCalls {
    int (*file_data)(int descriptor);
    int (*folder)(int descriptor);
};
SyncCalls replace_sync_calls(const SyncCalls& calls);

}  // namespace kestrune::state
