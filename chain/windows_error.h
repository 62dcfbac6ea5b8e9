// The system's own words for a Windows error code, for failure lines.
#pragma once

#include <windows.h>

#include <string>

namespace kestrune::state {

// The message Windows gives for `code`, in UTF-8 on one line (without the
// line end and closing full stop the system puts after it), or "error N"
// when it has none.
std::string windows_reason(DWORD code);

}  // namespace kestrune::state
