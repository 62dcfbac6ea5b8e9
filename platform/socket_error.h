// The words for a Windows Sockets error code.
#pragma once

#include <string>

namespace kestrune::platform {

// The codes a listener's set-up and accepting can meet read as the same
// words that the POSIX build prints for them ("Address already in use"), so
// a console line is the same on both systems. Any other code reads as the
// system's own message, or "Windows Sockets error N" when it has none.
std::string socket_error_text(int code);

}  // namespace kestrune::platform
