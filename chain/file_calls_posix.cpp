/*
 * Carries out the file calls on POSIX systems as thin wrappers over the system calls, each leaving
 * errno for last_error. Writes and both syncs go through the file-local file_calls table, and
 * replace_file_calls swaps that table and returns the one before it; every other call goes
 * straight to the system.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "chain/file_calls.h"
#include "chain/state_files.h"

namespace kestrune::state {
namespace {

// Begins with the system's own write, fdatasync and fsync; write_all, sync_data and sync_folder
// call through it.
FileCalls file_calls{::write, ::fdatasync, ::fsync};

int open_flags(files::Access access) {
    // O_NONBLOCK keeps a named pipe from holding the caller until a reader
    // comes; the caller then refuses anything that is not a regular file.
    const int always = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    switch (access) {
        case files::Access::read:
            return O_RDONLY | always;
        case files::Access::write:
            return O_WRONLY | always;
        case files::Access::append:
            return O_WRONLY | O_APPEND | always;
    }
    // Reached only for a value outside the three enumerators, and then no access-mode flag is
    // added.
    return always;
}

void take_info(const struct stat& found, files::Info& info) {
    // Anything other than a regular file or a directory, such as a pipe or a device, becomes
    // other.
    info.kind = S_ISREG(found.st_mode)   ? files::Kind::regular
                : S_ISDIR(found.st_mode) ? files::Kind::folder
                                         : files::Kind::other;
    info.size = found.st_size;
    info.volume = static_cast<uint64_t>(found.st_dev);
    info.index = static_cast<uint64_t>(found.st_ino);
}

}  // namespace

FileCalls replace_file_calls(const FileCalls& calls) {
    const FileCalls previous = file_calls;
    file_calls = calls;
    return previous;
}

namespace files {

int last_error() { return errno; }
std::string reason(int code) { return std::generic_category().message(code); }
bool no_entry(int code) { return code == ENOENT; }
bool missing(int code) { return code == ENOENT || code == ENOTDIR; }
std::string folder_reason() { return reason(EISDIR); }

bool same_file(const Info& one, const Info& other) { return one.volume == other.volume && one.index == other.index; }

Handle open_existing(const char* path, Access access, bool follow_links) {
    // O_NOFOLLOW refuses only a link in the last part of the path; links in earlier parts are
    // still followed.
    return ::open(path, open_flags(access) | (follow_links ? 0 : O_NOFOLLOW));
}

Handle create_new(const char* path, Access access) {
    // O_EXCL with O_CREAT fails on anything already at the path, a dangling link included; the
    // umask narrows 0666.
    return ::open(path, open_flags(access) | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
}

Handle open_folder(const char* path) { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

void close(Handle handle) { ::close(handle); }

bool info_of(Handle handle, Info& info) {
    struct stat found;
    if (::fstat(handle, &found) != 0) return false;
    take_info(found, info);
    return true;
}

bool info_at(const char* path, Info& info) {
    struct stat found;
    if (::stat(path, &found) != 0) return false;
    take_info(found, info);
    return true;
}

bool anything_at(const char* path) {
    struct stat found;
    // lstat does not follow a final link, so a dangling link still counts as something there.
    return ::lstat(path, &found) == 0;
}

bool write_all(Handle handle, const void* data, size_t size) {
    const auto* next = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = file_calls.write(handle, next, size);
        if (written < 0) {
            // An interrupted write is retried with the same bytes; a short write moves `next` on
            // and the loop writes the rest.
            if (errno == EINTR) continue;
            return false;
        }
        // A write that takes nothing would loop forever, so it ends here with ENOSPC for
        // last_error to name.
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        next += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

long long read_at(Handle handle, void* into, size_t size, off_t offset) {
    for (;;) {
        const ssize_t count = ::pread(handle, into, size, offset);
        // Retried only on EINTR; any other failure returns -1 with errno kept.
        if (count >= 0 || errno != EINTR) return count;
    }
}

bool data_from(Handle handle, off_t position, off_t end, off_t& data) {
    data = ::lseek(handle, position, SEEK_DATA);
    // ENXIO means no data lies at or after `position` (it is at or past the end, or in a trailing
    // hole), so the next data is reported at `end`.
    if (data < 0 && errno == ENXIO) data = end;
    // A file system that cannot tell holes reports its whole file as data.
    if (data < 0 && errno == EINVAL) data = position;
    return data >= 0;
}

bool hole_from(Handle handle, off_t position, off_t end, off_t& hole) {
    hole = ::lseek(handle, position, SEEK_HOLE);
    // With EINVAL the hole is put at `end`, so the whole file reads as data, as in data_from.
    if (hole < 0 && errno == EINVAL) hole = end;
    return hole >= 0;
}

bool truncate(Handle handle, off_t length) { return ::ftruncate(handle, length) == 0; }
// True only when the new offset is 0.
bool rewind(Handle handle) { return ::lseek(handle, 0, SEEK_SET) == 0; }
bool sync_data(Handle handle) { return file_calls.file_data(handle) == 0; }
bool sync_folder(Handle handle) { return file_calls.folder(handle) == 0; }
// ENOENT counts as success, so removing an already missing file returns true.
bool remove(const char* path) { return ::unlink(path) == 0 || errno == ENOENT; }
// rename replaces `to` in one step when both paths lie on one file system; across file systems it
// fails with EXDEV.
bool rename_over(const char* from, const char* to) { return ::rename(from, to) == 0; }

}  // namespace files
}  // namespace kestrune::state
