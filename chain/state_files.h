// The two files of the chain state, under the folder "mainnet_data" of the
// working directory:
//   nullifiers.db  raw 32-byte nullifier records, one after the other;
//   state.dat      104 bytes: height (64-bit little-endian), state root (32
//                  bytes), tip hash (64 bytes).
// Nothing here creates the folder. A function that writes returns false and
// a message naming what failed, and leaves no half-written file behind.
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

// Every whole record of the nullifier file, in file order. A file that cannot
// be opened holds none; a trailing partial record is ignored.
std::vector<Hash32> read_nullifier_records();

// Cuts a trailing partial record, so that records stay aligned, then appends
// `records` in their order, creating the file when absent.
bool append_nullifier_records(const std::vector<Hash32>& records, std::string& error);

// Writes the 104 bytes to state.dat.tmp and renames it over state.dat, so a
// reader sees either the old state or the new one, never a torn file.
bool write_state_file(uint64_t height, const Hash32& state_root, const Hash64& tip_hash, std::string& error);

}  // namespace kestrune::state
