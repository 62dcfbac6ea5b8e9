// Looks for the bytes of known secrets in memory a call has left behind: the
// stack it ran on (in a thread of our own whose stack is painted first) and
// the malloc heap. A secret is matched by any window of `window` bytes taken
// from it at every `stride`-th offset, so a spill of part of it is found too;
// windows are long enough that chance matches do not happen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrune::testsupport {

class ResidueScan {
public:
    // Registers a secret; its bytes are only kept as window hashes.
    void add(const std::string& name, std::span<const uint8_t> secret, size_t window, size_t stride);

    struct Found {
        std::unordered_map<std::string, size_t> bytes_by_secret;  // "name on the stack" or "on the heap"
        size_t deepest_stack_use = 0;                             // bytes below the calling frame
        // Bytes between the deepest one the call wrote and the deepest wiped
        // area: only the wiping call's own frame when the wipe reached far enough.
        size_t below_deepest_wipe = 0;
        std::string summary() const;
    };
    // Runs `call` on a fresh thread with a painted stack, then scans.
    Found after(const std::function<void()>& call) const;

private:
    struct Form {
        size_t window;
        std::unordered_map<uint64_t, std::string> names;  // window hash -> secret
    };
    void scan(const char* where, const uint8_t* begin, const uint8_t* end, Found& found) const;
    std::vector<Form> forms_;
};

}  // namespace kestrune::testsupport
