#include "chain/state_db.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "chain/data_folder_lock.h"
#include "chain/spent_nullifiers.h"
#include "chain/state_files.h"
#include "console/console.h"
#include "core/error.h"
#include "core/hash.h"

namespace kestrune::state {

struct StateDBImpl {
    std::map<Commitment, TxOutput> notes;
    SpentNullifiers nullifiers;
    // Spent nullifiers that the nullifier file is not known to hold: those
    // marked since the nullifier file was last written. Every other spent
    // nullifier came from the file or was written to it by this process.
    std::vector<Hash32> unsaved_nullifiers;
    NullifierFileMark nullifier_file;  // the file the saved spends are in
    DataFolderLock folder_lock;
    // Why every commit fails, for good; empty while commits may write.
    std::string refusal;
    mutable std::mutex mutex;

    void lock_folder();
    void load_from_disk();
    Hash32 root_locked() const;
    bool write_nullifiers_locked(std::string& error);
    bool write_files_locked(uint64_t height, const Hash64& tip_hash, std::string& error);
    bool commit(uint64_t height, const Hash64& tip_hash);
};

// Another writer on the folder would undo this one's files and this one its
// own, so a store that cannot be the only one writes nothing at all.
void StateDBImpl::lock_folder() {
    std::string error;
    const DataFolderLock::Result result = folder_lock.take(error);
    if (result != DataFolderLock::Result::in_use && result != DataFolderLock::Result::failed) return;
    console::print_line(console::Stream::err, "[DB] No state will be committed: " + error);
    refusal = std::move(error);
}

// A nullifier file that is there but cannot be read is the one failure that
// forgets spends, so it is said aloud; the node still starts, but commits
// nothing: a block spending what could not be read would be accepted.
void StateDBImpl::load_from_disk() {
    RecordBuffer records;
    std::string error;
    if (!read_nullifier_records(records, nullifier_file, error)) {
        console::print_line(console::Stream::err, "[DB] Loading the spent nullifiers failed: " + error);
        if (refusal.empty()) refusal = "the spent nullifiers were not loaded: " + error;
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

bool StateDBImpl::write_nullifiers_locked(std::string& error) {
    std::sort(unsaved_nullifiers.begin(), unsaved_nullifiers.end());
    switch (append_nullifier_records(unsaved_nullifiers, nullifier_file, error)) {
        case AppendResult::appended:
            break;
        case AppendResult::failed:
            return false;
        case AppendResult::file_changed:
            if (!replace_nullifier_file(nullifiers.sorted(), nullifier_file, error)) return false;
            break;
    }
    unsaved_nullifiers.clear();
    return true;
}

bool StateDBImpl::write_files_locked(uint64_t height, const Hash64& tip_hash, std::string& error) {
    if (!refusal.empty()) return fail(error, refusal);
    if (!check_data_folder(error)) return false;
    // A folder that was missing at start-up is locked by the first commit
    // that finds it.
    switch (folder_lock.take(error)) {
        case DataFolderLock::Result::taken:
            break;
        case DataFolderLock::Result::in_use:
            refusal = error;
            return false;
        case DataFolderLock::Result::no_folder:
            return fail(error, std::string("folder ") + kDataFolder + " does not exist");
        case DataFolderLock::Result::failed:
            return false;
    }
    // Nullifiers first. Only the nullifier file is read back at start-up, so
    // a crash between the two writes must leave the spends recorded: a state
    // file claiming a block whose spends were lost would let them repeat.
    return write_nullifiers_locked(error) && write_state_file(height, root_locked(), tip_hash, error);
}

bool StateDBImpl::commit(uint64_t height, const Hash64& tip_hash) {
    const std::lock_guard<std::mutex> lock(mutex);
    std::string error;
    if (!write_files_locked(height, tip_hash, error)) {
        console::print_line(console::Stream::err,
                            "[DB] Commit at height " + std::to_string(height) + " failed: " + error);
        return false;
    }
    console::print_line(console::Stream::out, "[DB] State committed at height " + std::to_string(height));
    return true;
}

StateDB::StateDB() {
    auto fresh = std::make_unique<StateDBImpl>();
    fresh->lock_folder();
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

StateChanges StateDB::apply_transactions(const std::vector<Transaction>& transactions) {
    const std::lock_guard<std::mutex> lock(impl->mutex);
    StateChanges changes;
    for (const Transaction& tx : transactions) {
        for (const TxOutput& output : tx.outputs) {
            std::optional<TxOutput> replaced;
            if (const auto found = impl->notes.find(output.commitment); found != impl->notes.end()) {
                replaced = found->second;
            }
            changes.replaced_notes.emplace_back(output.commitment, std::move(replaced));
            impl->notes.insert_or_assign(output.commitment, output);
        }
        for (const Hash32& nullifier : tx.nullifiers) {
            if (!impl->nullifiers.insert(nullifier)) continue;
            impl->unsaved_nullifiers.push_back(nullifier);
            changes.newly_spent.insert(nullifier);
        }
    }
    return changes;
}

void StateDB::revert(const StateChanges& changes) {
    const std::lock_guard<std::mutex> lock(impl->mutex);
    // Newest first, so that a key stored twice gets its first note back.
    for (auto change = changes.replaced_notes.rbegin(); change != changes.replaced_notes.rend(); ++change) {
        if (change->second) {
            impl->notes.insert_or_assign(change->first, *change->second);
        } else {
            impl->notes.erase(change->first);
        }
    }
    for (const Hash32& nullifier : changes.newly_spent) impl->nullifiers.erase_marked(nullifier);
    std::erase_if(impl->unsaved_nullifiers,
                  [&changes](const Hash32& nullifier) { return changes.newly_spent.contains(nullifier); });
}

bool StateDB::commit_block(uint64_t height, const Hash64& tip_hash) { return impl->commit(height, tip_hash); }

}  // namespace kestrune::state
