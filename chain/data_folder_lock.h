// One writer per data folder: an exclusive advisory lock (flock) on the
// folder "mainnet_data" itself, so that no lock file appears in it; on
// Windows, a handle on the folder that shares neither writing nor deleting.
// The lock belongs to the open descriptor (or handle), so two stores of one
// process exclude each other as two processes do; it ends with the object or
// the process. The descriptor also keeps the folder itself as the lock's
// identity.
#pragma once

#include <cstdint>
#include <string>

namespace kestrune::state {

class DataFolderLock {
public:
    enum class Result { taken, no_folder, in_use, failed };

    DataFolderLock() = default;
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Takes the lock without waiting. in_use: another holder has it, and
    // `error` says the folder is in use by another process; failed: `error`
    // names the system's reason. Taking it while held changes nothing.
    Result take(std::string& error);
    bool held() const { return descriptor_ >= 0; }

    // Whether the folder at the path is still the one locked: a folder
    // renamed away and made anew is another folder, with a lock of its own
    // that another store may hold. False with `error` saying so, or naming
    // the system's reason.
    bool still_at_path(std::string& error) const;

private:
    intptr_t descriptor_ = -1;  // on Windows, the folder's handle
};

}  // namespace kestrune::state
