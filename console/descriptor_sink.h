// Writing whole pieces of text to a file descriptor.
#pragma once

#include <string_view>

namespace kestrune::console {

// Writes all of `text` to `fd`: a partial write goes on where it stopped, an
// interrupted one is retried, and a descriptor in non-blocking mode is waited
// for. Returns false on any other failure (a reader gone, a closed or bad
// descriptor); what was not written is lost.
bool write_whole(int fd, std::string_view text);

}  // namespace kestrune::console
