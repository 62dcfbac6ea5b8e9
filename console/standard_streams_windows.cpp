#include <windows.h>

#include "console/handle_sink.h"
#include "console/standard_streams.h"

namespace kestrune::console {

// The handle is looked up for each write, so a stream the process has been
// given since (SetStdHandle) is the one written.
bool write_standard(Stream stream, std::string_view text) {
    return write_whole(::GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), text);
}

void call_around_fork(void (*)(), void (*)(), void (*)()) {}

}  // namespace kestrune::console
