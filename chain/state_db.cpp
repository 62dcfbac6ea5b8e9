#include "chain/state_db.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "chain/spent_nullifiers.h"
#include "chain/state_files.h"
#include "console/console.h"
#include "core/hash.h"

namespace kestrune::state {

struct StateDBImpl {
    std::map<Commitment, TxOutput> notes;
    SpentNullifiers nullifiers;
    // Spent nullifiers that the nullifier file is not known to hold: those
    // marked since the last successful append. Every other spent nullifier
    // came from the file or was appended to it by this process.
    std::vector<Hash32> unsaved_nullifiers;
    mutable std::mutex mutex;

    void load_from_disk();
    Hash32 root_locked() const;
    bool write_files_locked(uint64_t height, const Hash64& tip_hash, std::string& error);
    void commit(uint64_t height, const Hash64& tip_hash);
};

// A nullifier file that is there but cannot be read is the one failure that
// forgets spends, so it is said aloud; the node still starts.
void StateDBImpl::load_from_disk() {
    std::vector<Hash32> records;
    std::string error;
    if (!read_nullifier_records(records, error)) {
        console::print_line(console::Stream::err, "[DB] Loading the spent nullifiers failed: " + error);
    }
    nullifiers.load(std::move(records));
}

Hash32 StateDBImpl::root_locked() const {
    std::vector<Hash32> leaves;
    leaves.reserve(notes.size());
    for (const auto& entry : notes) {
        Hash32 leaf;
        std::copy_n(entry.first.begin(), leaf.size(), leaf.begin());
        leaves.push_back(leaf);
    }
    return hash::calculate_mmr_root(leaves);
}

bool StateDBImpl::write_files_locked(uint64_t height, const Hash64& tip_hash, std::string& error) {
    if (!data_folder_exists()) {
        error = std::string("folder ") + kDataFolder + " does not exist";
        return false;
    }
    // Nullifiers first. Only the nullifier file is read back at start-up, so
    // a crash between the two writes must leave the spends recorded: a state
    // file claiming a block whose spends were lost would let them repeat.
    std::sort(unsaved_nullifiers.begin(), unsaved_nullifiers.end());
    if (!append_nullifier_records(unsaved_nullifiers, error)) return false;
    unsaved_nullifiers.clear();
    return write_state_file(height, root_locked(), tip_hash, error);
}

void StateDBImpl::commit(uint64_t height, const Hash64& tip_hash) {
    const std::lock_guard<std::mutex> lock(mutex);
    std::string error;
    if (write_files_locked(height, tip_hash, error)) {
        console::print_line(console::Stream::out, "[DB] State committed at height " + std::to_string(height));
    } else {
        console::print_line(console::Stream::err,
                            "[DB] Commit at height " + std::to_string(height) + " failed: " + error);
    }
}

StateDB::StateDB() {
    auto fresh = std::make_unique<StateDBImpl>();
    fresh->load_from_disk();
    impl = std::move(fresh);
}

StateDB::~StateDB() = default;

void StateDB::mark_spent(const Hash32& nullifier) {
    const std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->nullifiers.insert(nullifier)) impl->unsaved_nullifiers.push_back(nullifier);
}

bool StateDB::is_spent(const Hash32& nullifier) const {
    const std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->nullifiers.contains(nullifier);
}

Hash32 StateDB::get_root() const {
    const std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->root_locked();
}

void StateDB::add_note(const TxOutput& output) {
    const std::lock_guard<std::mutex> lock(impl->mutex);
    impl->notes.insert_or_assign(output.commitment, output);
}

void StateDB::commit_block(uint64_t height, const Hash64& tip_hash) { impl->commit(height, tip_hash); }

}  // namespace kestrune::state
