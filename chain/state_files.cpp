#include "chain/state_files.h"

#include <filesystem>
#include <fstream>

#include "core/byte_writer.h"
#include "core/error.h"

namespace kestrune::state {
namespace {

static_assert(sizeof(Hash32) == kNullifierRecordBytes, "records are read straight into Hash32 values");

namespace fs = std::filesystem;

std::streamsize stream_size(size_t bytes) { return static_cast<std::streamsize>(bytes); }

// A crash during an append can leave part of a record at the end; records
// appended after it would no longer start at a multiple of 32.
bool cut_partial_record(std::string& error) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(kNullifierFile, ec);
    if (ec || size % kNullifierRecordBytes == 0) return true;  // a missing file is created by the append
    fs::resize_file(kNullifierFile, size - size % kNullifierRecordBytes, ec);
    if (ec) {
        return fail(error, std::string("cannot cut the partial record at the end of ") + kNullifierFile + ": " +
                               ec.message());
    }
    return true;
}

}  // namespace

bool data_folder_exists() {
    std::error_code ec;
    return fs::is_directory(kDataFolder, ec);
}

std::vector<Hash32> read_nullifier_records() {
    // Only a regular file is read: the size that a folder or a device reports
    // says nothing about what can be read from it.
    std::error_code ec;
    if (!fs::is_regular_file(kNullifierFile, ec)) return {};
    const uintmax_t size = fs::file_size(kNullifierFile, ec);
    if (ec) return {};
    std::ifstream in(kNullifierFile, std::ios::binary);
    if (!in) return {};
    std::vector<Hash32> records(static_cast<size_t>(size / kNullifierRecordBytes));
    in.read(reinterpret_cast<char*>(records.data()), stream_size(records.size() * kNullifierRecordBytes));
    // The file may have shrunk since its size was taken: keep what was read.
    records.resize(static_cast<size_t>(in.gcount()) / kNullifierRecordBytes);
    return records;
}

bool append_nullifier_records(const std::vector<Hash32>& records, std::string& error) {
    if (!cut_partial_record(error)) return false;
    std::ofstream out(kNullifierFile, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(records.data()), stream_size(records.size() * kNullifierRecordBytes));
    out.close();
    if (!out) return fail(error, std::string("cannot append to ") + kNullifierFile);
    return true;
}

bool write_state_file(uint64_t height, const Hash32& state_root, const Hash64& tip_hash, std::string& error) {
    Bytes bytes;
    bytes.reserve(kStateFileBytes);
    append_le(bytes, height);
    append_bytes(bytes, state_root);
    append_bytes(bytes, tip_hash);

    std::error_code ec;
    std::ofstream out(kStateTempFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), stream_size(bytes.size()));
    out.close();
    if (!out) {
        fs::remove(kStateTempFile, ec);
        return fail(error, std::string("cannot write ") + kStateTempFile);
    }
    fs::rename(kStateTempFile, kStateFile, ec);
    if (ec) {
        const std::string reason = ec.message();
        fs::remove(kStateTempFile, ec);
        return fail(error, std::string("cannot rename ") + kStateTempFile + " to " + kStateFile + ": " + reason);
    }
    return true;
}

}  // namespace kestrune::state
