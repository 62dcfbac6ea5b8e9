#include <windows.h>

#include <string>

#include "chain/data_folder_lock.h"
#include "chain/state_files.h"
#include "chain/windows_error.h"

namespace kestrune::state {
namespace {

HANDLE handle_of(intptr_t held) { return reinterpret_cast<HANDLE>(held); }

// Opens the folder itself. The lock asks for the right to add files and
// shares only reading, so a second such open, from any process, meets a
// sharing violation, and nobody can rename or delete the folder while it is
// held; files inside are made and replaced as ever. A look at the folder
// asks for no access and shares everything, so it never conflicts.
HANDLE open_folder(bool locking) {
    const DWORD access = locking ? FILE_LIST_DIRECTORY | FILE_ADD_FILE : 0;
    const DWORD sharing = locking ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    return ::CreateFileW(L"mainnet_data", access, sharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool same_folder(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& other) {
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
           one.nFileIndexLow == other.nFileIndexLow;
}

}  // namespace

DataFolderLock::~DataFolderLock() {
    if (held()) ::CloseHandle(handle_of(descriptor_));
}

DataFolderLock::Result DataFolderLock::take(std::string& error) {
    if (held()) return Result::taken;
    const HANDLE folder = open_folder(true);
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Result::no_folder;
        if (code == ERROR_SHARING_VIOLATION) {
            error = std::string("folder ") + kDataFolder + " is in use by another process";
            return Result::in_use;
        }
        error = std::string("cannot open the folder ") + kDataFolder + ": " + windows_reason(code);
        return Result::failed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(folder, &info)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(folder);
        error = std::string("cannot lock the folder ") + kDataFolder + ": " + windows_reason(code);
        return Result::failed;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(folder);
        return Result::no_folder;
    }
    descriptor_ = reinterpret_cast<intptr_t>(folder);
    return Result::taken;
}

bool DataFolderLock::still_at_path(std::string& error) const {
    BY_HANDLE_FILE_INFORMATION locked;
    if (!::GetFileInformationByHandle(handle_of(descriptor_), &locked)) {
        const DWORD code = ::GetLastError();
        error = std::string("cannot look at the locked folder ") + kDataFolder + ": " + windows_reason(code);
        return false;
    }
    const HANDLE at_path = open_folder(false);
    BY_HANDLE_FILE_INFORMATION info;
    const bool same =
        at_path != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(at_path, &info) && same_folder(info, locked);
    if (at_path != INVALID_HANDLE_VALUE) ::CloseHandle(at_path);
    if (same) return true;
    error = std::string("folder ") + kDataFolder + " was replaced since this store locked it";
    return false;
}

}  // namespace kestrune::state
