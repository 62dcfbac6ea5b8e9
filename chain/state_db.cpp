#include "chain/state_db.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "chain/data_folder_lock.h"
#include "chain/spent_nullifiers.h"
#include "chain/state_files.h"
#include "console/console.h"
#include "core/error.h"
#include "core/hash.h"

namespace kestrune::state {
namespace {

constexpr off_t kRecordBytes = static_cast<off_t>(kNullifierRecordBytes);

void say(const std::string& line) { console::print_line(console::Stream::err, "[DB] " + line); }

bool contains_sorted(const RecordBuffer& records, const Hash32& nullifier) {
    return std::binary_search(records.begin(), records.end(), nullifier);
}

}  // namespace

struct StateDBImpl {
    std::map<Commitment, TxOutput> notes;
    SpentNullifiers nullifiers;
    // Spent nullifiers that the nullifier file is not known to hold: those
    // marked since the nullifier file was last written. Every other spent
    // nullifier came from the file or was written to it by this process.
    std::vector<Hash32> unsaved_nullifiers;
    NullifierFileMark nullifier_file;  // the file the saved spends are in
    // Counts the files taken up in place of the one marked, so that a block
    // taken back knows whether its length before still speaks of this file.
    uint64_t nullifier_file_generation = 0;
    std::optional<StateFileBytes> state_on_disk;  // what a block taken back returns the state file to
    // A temporary nullifier file read at start-up, removed once its records
    // are in the nullifier file.
    bool temp_file_read = false;
    DataFolderLock folder_lock;
    // Why every commit fails, for good; empty while commits may write.
    std::string refusal;
    mutable std::mutex mutex;

    void lock_folder();
    void take_up_folder();
    void finish_interrupted_commit();
    void read_temp_file();
    void load_from_disk();
    Hash32 root_locked() const;
    bool hold_folder(std::string& error);
    bool absorb_nullifier_file(bool same_file, std::string& error);
    bool write_nullifiers_locked(const StateFileBytes& state, std::string& error);
    bool write_files_locked(uint64_t height, const Hash64& tip_hash, std::string& error);
    bool commit(uint64_t height, const Hash64& tip_hash);
    bool take_back_files(const StateChanges& changes, std::string& error);
};

// Another writer on the folder would undo this one's files and this one its
// own, so a store that cannot be the only one writes nothing at all.
void StateDBImpl::lock_folder() {
    std::string error;
    const DataFolderLock::Result result = folder_lock.take(error);
    if (result == DataFolderLock::Result::taken) take_up_folder();
    if (result != DataFolderLock::Result::in_use && result != DataFolderLock::Result::failed) return;
    say("No state will be committed: " + error);
    refusal = std::move(error);
}

// What a store that has just become the folder's one writer settles first:
// a commit cut short, records of a cut-short rewrite, the state to go back to.
void StateDBImpl::take_up_folder() {
    finish_interrupted_commit();
    read_temp_file();
    state_on_disk = read_state_file();
}

// A crash between the nullifier append and the state file leaves spends of a
// block that was never accepted; the journal says how far to cut them back.
void StateDBImpl::finish_interrupted_commit() {
    const std::optional<CommitJournal> journal = read_journal();
    if (!journal) return;
    NullifierFileMark found;
    std::string error;
    const off_t length = nullifier_file_length();
    const JournalVerdict verdict = judge_journal(*journal, read_state_file(), length);
    if (verdict.cut_back) {
        if (!cut_nullifier_file(journal->length_before, found, error)) {
            say("Taking back a commit cut short failed: " + error);
            refusal = "a commit cut short could not be taken back: " + error;
            return;
        }
        say(std::string("A commit cut short was taken back: ") + kNullifierFile + " is back at " +
            std::to_string(journal->length_before) + " bytes");
    }
    if (verdict.missing_bytes > 0) {
        const off_t records = (verdict.missing_bytes + kRecordBytes - 1) / kRecordBytes;
        say(std::string(kNullifierFile) + " lacks " + std::to_string(records) +
            " of the records last written to it; they cannot be written back");
    }
}

// A rewrite of the nullifier file writes a temporary file first: one left by
// a crash holds spends, whole or in part, that the file may lack.
void StateDBImpl::read_temp_file() {
    RecordBuffer records;
    std::string error;
    if (!read_nullifier_temp_records(records, error)) {
        say("Loading the spent nullifiers failed: " + error);
        if (refusal.empty()) refusal = "the spent nullifiers were not loaded: " + error;
    }
    for (const Hash32& nullifier : records) {
        if (nullifiers.insert(nullifier)) unsaved_nullifiers.push_back(nullifier);
    }
    temp_file_read = !records.empty();
}

// A nullifier file that is there but cannot be read is the one failure that
// forgets spends, so it is said aloud; the node still starts, but commits
// nothing: a block spending what could not be read would be accepted.
void StateDBImpl::load_from_disk() {
    RecordBuffer records;
    std::string error;
    if (!read_nullifier_records(records, nullifier_file, error)) {
        say("Loading the spent nullifiers failed: " + error);
        if (refusal.empty()) refusal = "the spent nullifiers were not loaded: " + error;
    }
    nullifiers.load(std::move(records));
    // Records of a temporary file already read stay spent and unsaved.
    for (const Hash32& nullifier : unsaved_nullifiers) nullifiers.insert(nullifier);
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

// The folder at the path must be the one whose lock this store holds; a
// folder that was missing at start-up is locked by the first commit that
// finds it.
bool StateDBImpl::hold_folder(std::string& error) {
    if (folder_lock.held()) {
        if (folder_lock.still_at_path(error)) return true;
        refusal = error;
        return false;
    }
    switch (folder_lock.take(error)) {
        case DataFolderLock::Result::taken:
            take_up_folder();
            return refusal.empty() || fail(error, refusal);
        case DataFolderLock::Result::in_use:
            refusal = error;
            return false;
        case DataFolderLock::Result::no_folder:
            return fail(error, std::string("folder ") + kDataFolder + " does not exist");
        case DataFolderLock::Result::failed:
            return false;
    }
    return false;
}

// Reads the nullifier file at the path, which is not the one the store last
// read or wrote at that length, and takes its records into the set before
// anything is written: appending blind would leave records the store counts
// as saved out of the file, or accept spends that the file holds already.
bool StateDBImpl::absorb_nullifier_file(bool same_file, std::string& error) {
    RecordBuffer found;
    NullifierFileMark found_mark;
    if (!read_nullifier_records(found, found_mark, error)) return false;
    sort_distinct(found);
    std::sort(unsaved_nullifiers.begin(), unsaved_nullifiers.end());
    const size_t missing = nullifiers.count_missing_from(found, unsaved_nullifiers);
    const size_t before = unsaved_nullifiers.size();
    std::erase_if(unsaved_nullifiers, [&found](const Hash32& nullifier) { return contains_sorted(found, nullifier); });
    const size_t already_held = before - unsaved_nullifiers.size();
    if (!nullifiers.merge(found)) {
        const int error_number = errno;
        return fail(
            error, std::string("cannot read ") + kNullifierFile + ": " + std::generic_category().message(error_number));
    }
    ++nullifier_file_generation;
    if (missing == 0) {
        nullifier_file = std::move(found_mark);
    } else {
        if (!replace_nullifier_file(nullifiers.sorted_except(unsaved_nullifiers), nullifier_file, error)) return false;
        // Losses at the next start are counted from here.
        const off_t length = nullifier_file.length();
        if (!write_journal({length, length, state_on_disk, state_on_disk}, error)) return false;
        say(std::string(kNullifierFile) + " lacked " + std::to_string(missing) +
            " of the spent nullifiers this store had written; they were written back");
    }
    // Our own records of an append that could not be cut back are no spend
    // of anyone else; records in a file that is new to the store are.
    if (already_held > 0 && !same_file) {
        return fail(error, std::string(kNullifierFile) + " already holds " + std::to_string(already_held) +
                               " of the nullifiers to be committed");
    }
    return true;
}

bool StateDBImpl::write_nullifiers_locked(const StateFileBytes& state, std::string& error) {
    FileAtPath at_path = FileAtPath::marked;
    if (!look_at_nullifier_file(nullifier_file, at_path, error)) return false;
    if (at_path != FileAtPath::marked && !absorb_nullifier_file(at_path == FileAtPath::resized, error)) return false;
    if (unsaved_nullifiers.empty() && nullifier_file.present()) return true;
    std::sort(unsaved_nullifiers.begin(), unsaved_nullifiers.end());
    if (!unsaved_nullifiers.empty()) {
        // Noted before the append: a crash before the state file is replaced
        // then leaves what a start needs to take the append back.
        const off_t length = nullifier_file.length() - nullifier_file.length() % kRecordBytes;
        const auto appended = static_cast<off_t>(unsaved_nullifiers.size()) * kRecordBytes;
        if (!write_journal({length, length + appended, state_on_disk, state}, error)) return false;
    }
    if (!append_nullifier_records(unsaved_nullifiers, nullifier_file, error)) return false;
    unsaved_nullifiers.clear();
    return true;
}

bool StateDBImpl::write_files_locked(uint64_t height, const Hash64& tip_hash, std::string& error) {
    if (!refusal.empty()) return fail(error, refusal);
    if (!check_data_folder(error) || !hold_folder(error)) return false;
    // Nullifiers first. Only the nullifier file is read back at start-up, so
    // a crash between the two writes must leave the spends recorded, or the
    // journal that takes them back: a state file claiming a block whose
    // spends were lost would let them repeat.
    const StateFileBytes state = state_file_bytes(height, root_locked(), tip_hash);
    if (!write_nullifiers_locked(state, error)) return false;
    if (!write_state_file(state, error)) {
        state_on_disk = read_state_file();
        return false;
    }
    state_on_disk = state;
    if (temp_file_read) remove_nullifier_temp_file();
    temp_file_read = false;
    return true;
}

bool StateDBImpl::commit(uint64_t height, const Hash64& tip_hash) {
    const std::lock_guard<std::mutex> lock(mutex);
    std::string error;
    if (!write_files_locked(height, tip_hash, error)) {
        say("Commit at height " + std::to_string(height) + " failed: " + error);
        return false;
    }
    console::print_line(console::Stream::out, "[DB] State committed at height " + std::to_string(height));
    return true;
}

// Journalled as a commit from the files as they are to the files as they
// were, so that a crash partway resolves to the files before the block.
bool StateDBImpl::take_back_files(const StateChanges& changes, std::string& error) {
    const bool same_file = changes.nullifier_file_generation == nullifier_file_generation;
    if (same_file && nullifier_file.length() == changes.nullifier_file_length && state_on_disk == changes.state_file) {
        return true;
    }
    if (same_file) {
        const off_t length = changes.nullifier_file_length;
        if (!write_journal({length, length, state_on_disk, changes.state_file}, error) ||
            !cut_nullifier_file(length, nullifier_file, error)) {
            return false;
        }
    } else {
        // The file was taken up anew during the block: its spends stand
        // among the others, so the file is written whole without them.
        std::sort(unsaved_nullifiers.begin(), unsaved_nullifiers.end());
        if (!replace_nullifier_file(nullifiers.sorted_except(unsaved_nullifiers), nullifier_file, error)) return false;
        const off_t length = nullifier_file.length();
        if (!write_journal({length, length, state_on_disk, changes.state_file}, error)) return false;
    }
    if (!write_state_file(changes.state_file, error)) {
        state_on_disk = read_state_file();
        return false;
    }
    state_on_disk = changes.state_file;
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
    changes.unsaved_before = impl->unsaved_nullifiers;
    changes.nullifier_file_length = impl->nullifier_file.length();
    changes.nullifier_file_generation = impl->nullifier_file_generation;
    changes.state_file = impl->state_on_disk;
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
    // Spends that were unsaved before the block go back to being unsaved: the
    // cut back takes them off the file along with the block's.
    std::vector<Hash32>& unsaved = impl->unsaved_nullifiers;
    unsaved.insert(unsaved.end(), changes.unsaved_before.begin(), changes.unsaved_before.end());
    std::sort(unsaved.begin(), unsaved.end());
    unsaved.erase(std::unique(unsaved.begin(), unsaved.end()), unsaved.end());
    std::erase_if(unsaved, [&changes](const Hash32& nullifier) { return changes.newly_spent.contains(nullifier); });

    if (!impl->refusal.empty() || !impl->folder_lock.held()) return;  // nothing was written
    std::string error;
    if (!impl->take_back_files(changes, error)) {
        say("Taking back a refused block failed: " + error);
        impl->refusal = "a refused block could not be taken back: " + error;
    }
}

bool StateDB::commit_block(uint64_t height, const Hash64& tip_hash) { return impl->commit(height, tip_hash); }

}  // namespace kestrune::state
