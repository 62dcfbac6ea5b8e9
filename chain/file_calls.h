// The system's file calls beneath chain/state_files.cpp, one source per
// system, so that the store's rules (what is refused, what is synced, in
// which order) are written once. Every call that fails leaves its code for
// last_error(), which names the system's own reason. Not thread-safe beyond
// what the system's calls are.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrune::state::files {

// An open file or folder: a descriptor on Debian, a HANDLE on Windows.
#ifdef _WIN32
using Handle = intptr_t;
#else
using Handle = int;
#endif
inline constexpr Handle kNoHandle = -1;

// The code of this thread's last failed call, and the system's words for it.
int last_error();
std::string reason(int code);
// The code says nothing is at the path (`no_entry`), or that the path's
// folder is missing or no folder as well (`missing`).
bool no_entry(int code);
bool missing(int code);
// The words for a file that is a folder, where a file was wanted.
std::string folder_reason();

enum class Kind { regular, folder, other };
struct Info {
    Kind kind = Kind::other;
    off_t size = 0;
    uint64_t volume = 0;  // with `index`, the file's identity while it is open
    uint64_t index = 0;
};
bool same_file(const Info& one, const Info& other);

enum class Access { read, write, append };
// Opens what is at `path` without ever waiting for a reader or a writer (a
// named pipe), or kNoHandle. With `follow_links` false a link (or any
// reparse point) at the path is refused. An append handle writes at the end.
Handle open_existing(const char* path, Access access, bool follow_links);
// Makes a new file at `path`; refuses anything there already, a link
// included.
Handle create_new(const char* path, Access access);
Handle open_folder(const char* path);
void close(Handle handle);

bool info_of(Handle handle, Info& info);
// What `path` leads to, links followed.
bool info_at(const char* path, Info& info);
// Whether anything, a dangling link included, is at `path`.
bool anything_at(const char* path);

// Writes all of `size` bytes where the handle is (at the end for append); a
// write that takes nothing fails as a full disk.
bool write_all(Handle handle, const void* data, size_t size);
// Bytes read at `offset`, 0 at the end, -1 on failure.
long long read_at(Handle handle, void* into, size_t size, off_t offset);
// Where written data next starts at or after `position` (`end` when only a
// hole is left), and where the next hole starts (`end` at the latest). Where
// holes cannot be told, the whole file is data.
bool data_from(Handle handle, off_t position, off_t end, off_t& data);
bool hole_from(Handle handle, off_t position, off_t end, off_t& hole);
// Cuts (or extends) the file to `length`; writes then go on at that length.
bool truncate(Handle handle, off_t length);
bool rewind(Handle handle);
// Puts the file's data, or the folder's entries, on disk.
bool sync_data(Handle handle);
bool sync_folder(Handle handle);
// Removes the file at `path`; true when nothing is left there.
bool remove(const char* path);
// Moves `from` over `to`, replacing it, and returns once the move is on disk
// where the system can say so.
bool rename_over(const char* from, const char* to);

}  // namespace kestrune::state::files
