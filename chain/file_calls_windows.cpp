#include <windows.h>

#include <algorithm>
#include <string>

#include "chain/file_calls.h"
#include "chain/windows_error.h"

namespace kestrune::state::files {
namespace {

HANDLE handle_of(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle from(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

std::wstring wide(const char* path) {
    const int count = ::MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    std::wstring text(static_cast<size_t>(count > 0 ? count : 1), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, path, -1, text.data(), count);
    text.resize(text.size() - 1);
    return text;
}

// Closes `handle` and gives the caller the code of the failure before it.
Handle close_failed(HANDLE handle, DWORD code) {
    ::CloseHandle(handle);
    ::SetLastError(code);
    return kNoHandle;
}

DWORD rights(Access access) {
    // Attributes are read on every handle: the store looks at what it opened.
    return FILE_READ_ATTRIBUTES | (access == Access::read ? GENERIC_READ : GENERIC_WRITE);
}

// Every open shares deletion, so that a file the store holds open can still
// be replaced by a rename. A folder opens too (backup semantics), so that the
// caller refuses it as on every other system.
HANDLE open(const char* path, DWORD access, DWORD disposition, DWORD flags) {
    return ::CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

}  // namespace

int last_error() { return static_cast<int>(::GetLastError()); }
std::string reason(int code) { return windows_reason(static_cast<DWORD>(code)); }
// Windows says the path is not found both where its folder is missing and
// where the folder is a file, so the two codes cannot be told apart.
bool no_entry(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }
bool missing(int code) { return no_entry(code); }
// What Windows itself says when a folder is opened as a file.
std::string folder_reason() { return reason(ERROR_ACCESS_DENIED); }

bool same_file(const Info& one, const Info& other) { return one.volume == other.volume && one.index == other.index; }

Handle open_existing(const char* path, Access access, bool follow_links) {
    const HANDLE file = open(path, rights(access), OPEN_EXISTING, follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE) return kNoHandle;
    if (!follow_links) {
        // The reparse point itself was opened: a link, a junction or a mount
        // point is refused as a link is on other systems.
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(file, &info)) return close_failed(file, ::GetLastError());
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return close_failed(file, ERROR_CANT_ACCESS_FILE);
        }
    }
    // Appends go at the end; a cut leaves the position at the new end.
    const LARGE_INTEGER none{};
    if (access == Access::append && !::SetFilePointerEx(file, none, nullptr, FILE_END)) {
        return close_failed(file, ::GetLastError());
    }
    return from(file);
}

Handle create_new(const char* path, Access access) {
    // CREATE_NEW on the reparse point itself fails on any link, dangling or not.
    const HANDLE file = open(path, rights(access), CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT);
    return file == INVALID_HANDLE_VALUE ? kNoHandle : from(file);
}

Handle open_folder(const char* path) {
    // No access asked: the folder lock shares only reading, and a look at the
    // folder must not meet it.
    const HANDLE folder = open(path, 0, OPEN_EXISTING, 0);
    return folder == INVALID_HANDLE_VALUE ? kNoHandle : from(folder);
}

void close(Handle handle) { ::CloseHandle(handle_of(handle)); }

bool info_of(Handle handle, Info& info) {
    BY_HANDLE_FILE_INFORMATION found;
    if (!::GetFileInformationByHandle(handle_of(handle), &found)) return false;
    const bool disk = ::GetFileType(handle_of(handle)) == FILE_TYPE_DISK;
    info.kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0               ? Kind::folder
                : disk && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ? Kind::regular
                                                                                       : Kind::other;
    info.size = static_cast<off_t>((uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow);
    info.volume = found.dwVolumeSerialNumber;
    info.index = (uint64_t{found.nFileIndexHigh} << 32) | found.nFileIndexLow;
    return true;
}

bool info_at(const char* path, Info& info) {
    const HANDLE file = open(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool looked = info_of(from(file), info);
    const DWORD code = ::GetLastError();
    ::CloseHandle(file);
    ::SetLastError(code);
    return looked;
}

bool anything_at(const char* path) { return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool write_all(Handle handle, const void* data, size_t size) {
    const auto* next = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size, DWORD{1} << 30));
        DWORD written = 0;
        if (!::WriteFile(handle_of(handle), next, want, &written, nullptr)) return false;
        if (written == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        next += written;
        size -= written;
    }
    return true;
}

long long read_at(Handle handle, void* into, size_t size, off_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD count = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size, DWORD{1} << 30));
    if (::ReadFile(handle_of(handle), into, want, &count, &at)) return count;
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

// Holes are not asked for: the whole file is read as data. A sparse file is
// rare on Windows (only a program that asks makes one), and its zeros
// repeat, so they cost no room in the set.
bool data_from(Handle, off_t position, off_t, off_t& data) {
    data = position;
    return true;
}

bool hole_from(Handle, off_t, off_t end, off_t& hole) {
    hole = end;
    return true;
}

bool truncate(Handle handle, off_t length) {
    LARGE_INTEGER at;
    at.QuadPart = length;
    return ::SetFilePointerEx(handle_of(handle), at, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle_of(handle));
}

bool rewind(Handle handle) {
    const LARGE_INTEGER start{};
    return ::SetFilePointerEx(handle_of(handle), start, nullptr, FILE_BEGIN);
}

bool sync_data(Handle handle) { return ::FlushFileBuffers(handle_of(handle)); }

// NTFS logs each change of a folder's entries, and the renames are made
// write-through, so there is nothing left to flush for the folder.
bool sync_folder(Handle) { return true; }

bool remove(const char* path) { return ::DeleteFileW(wide(path).c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND; }

bool rename_over(const char* from_path, const char* to_path) {
    return ::MoveFileExW(wide(from_path).c_str(), wide(to_path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace kestrune::state::files
