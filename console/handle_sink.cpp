/*
 * Calls WriteFile until the text is used up, stopping at the first failure.
 */
#include "console/handle_sink.h"

#include <algorithm>
#include <limits>

namespace kestrune::console {

bool write_whole(HANDLE handle, std::string_view text) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    while (!text.empty()) {
        // WriteFile takes a DWORD length, so text longer than its maximum goes out in several
        // calls.
        const auto size = static_cast<DWORD>(std::min<size_t>(text.size(), std::numeric_limits<DWORD>::max()));
        DWORD written = 0;
        // A call that writes zero bytes counts as a failure; otherwise the loop would never end.
        if (!::WriteFile(handle, text.data(), size, &written, nullptr) || written == 0) return false;
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace kestrune::console
