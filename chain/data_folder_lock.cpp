/*
 * Takes and checks the one-writer lock on the data folder where flock is available. take opens the
 * folder itself, locks that descriptor without waiting and keeps it in descriptor_ until the
 * object ends. still_at_path compares the locked folder's device and inode with whatever the path
 * names now, and since it fstats descriptor_ it needs a lock already taken.
 */
#include "chain/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "chain/state_files.h"

namespace kestrune::state {

DataFolderLock::~DataFolderLock() {
    if (held()) ::close(static_cast<int>(descriptor_));
}

DataFolderLock::Result DataFolderLock::take(std::string& error) {
    if (held()) return Result::taken;
    const int descriptor = ::open(kDataFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        const int error_number = errno;
        // ENOENT or ENOTDIR becomes no_folder and leaves `error` untouched.
        if (error_number == ENOENT || error_number == ENOTDIR) return Result::no_folder;
        error =
            std::string("cannot open the folder ") + kDataFolder + ": " + std::generic_category().message(error_number);
        return Result::failed;
    }
    int locked;
    // A signal that interrupts flock only retries it.
    do {
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error_number = errno;
        ::close(descriptor);
        // Only EWOULDBLOCK means another open descriptor holds the lock.
        if (error_number == EWOULDBLOCK) {
            error = std::string("folder ") + kDataFolder + " is in use by another process";
            return Result::in_use;
        }
        error =
            std::string("cannot lock the folder ") + kDataFolder + ": " + std::generic_category().message(error_number);
        return Result::failed;
    }
    descriptor_ = descriptor;
    return Result::taken;
}

bool DataFolderLock::still_at_path(std::string& error) const {
    struct stat locked;
    struct stat at_path;
    if (::fstat(static_cast<int>(descriptor_), &locked) != 0) {
        const int error_number = errno;
        error = std::string("cannot look at the locked folder ") + kDataFolder + ": " +
                std::generic_category().message(error_number);
        return false;
    }
    // A failed stat also falls through to "replaced", so a folder removed since locking is
    // reported the same way.
    if (::stat(kDataFolder, &at_path) == 0 && at_path.st_dev == locked.st_dev && at_path.st_ino == locked.st_ino) {
        return true;
    }
    error = std::string("folder ") + kDataFolder + " was replaced since this store locked it";
    return false;
}

}  // namespace kestrune::state
