// Writing whole pieces of text to a Windows file handle: a console, a pipe
// or a file.
#pragma once

#include <windows.h>

#include <string_view>

namespace kestrune::console {

// Writes all of `text` to `handle`, going on where a partial write stopped.
// Returns false on a failure (the pipe's reader gone, a closed or bad handle)
// and when the handle takes nothing, as a pipe in the old no-wait mode does
// when full: there is nothing to wait on for it to drain. What was not
// written is lost.
bool write_whole(HANDLE handle, std::string_view text);

}  // namespace kestrune::console
