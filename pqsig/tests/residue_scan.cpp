/*
 * Finds the bytes of registered secrets left in memory after a call. add stores hashes of every
 * stride-th window of a secret, grouped by window size. after runs the call on a thread whose
 * freshly mapped stack is painted up to the calling frame. It takes the call's deepest stack use
 * from where the paint stops, then scans that used stack and the [heap] mapping for aligned
 * windows whose hashes were registered. Secrets must be added before after runs. scan only reads
 * forms_, so after can be const.
 */
#include "pqsig/tests/residue_scan.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrune::testsupport {
namespace {

constexpr uint8_t kPaint = 0xa5;
constexpr size_t kStackBytes = size_t{1} << 20;
// Left unpainted below the painter's frame: room for memset's own frame.
constexpr size_t kPainterMargin = 4096;

// Memory is read byte by byte outside of what the sanitizers watch: a dead
// frame below the stack pointer is exactly what they would object to.
#define KESTRUNE_UNWATCHED __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

// Xor-then-multiply over 64 bits. add and scan must use this same function, or their hashes would
// never meet.
KESTRUNE_UNWATCHED uint64_t window_hash(const uint8_t* p, size_t n) {
    uint64_t h = 0xcbf29ce484222325;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3;
    return h;
}

// Shared by after and the scanned thread. The thread fills in frame, and pthread_join orders that
// write before after reads it.
struct Run {
    const std::function<void()>* call;
    uint8_t* stack_low;
    uint8_t* frame = nullptr;  // the frame the call was made from
};

KESTRUNE_UNWATCHED void paint_below(uint8_t* low) {
    auto* here = static_cast<uint8_t*>(__builtin_frame_address(0));
    volatile uint8_t* p = low;
    // Paints upward from the mapping's low end; volatile keeps every store. The call runs below
    // this frame, so everything it writes lands in painted bytes.
    for (; p < here - kPainterMargin; ++p) *p = kPaint;
}

__attribute__((noinline)) void* run_painted(void* arg) {
    auto& run = *static_cast<Run*>(arg);
    // Recorded before painting: this frame is the upper end of both the paint and the stack scan.
    run.frame = static_cast<uint8_t*>(__builtin_frame_address(0));
    paint_below(run.stack_low);
    (*run.call)();
    return nullptr;
}

// The [heap] mapping of this process, if it has one.
std::pair<uint8_t*, uint8_t*> malloc_heap() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("[heap]") == std::string::npos) continue;
        uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream(line) >> std::hex >> begin >> dash >> end;
        return {reinterpret_cast<uint8_t*>(begin), reinterpret_cast<uint8_t*>(end)};
    }
    return {nullptr, nullptr};
}

// Bytes from `used` up to the first run of kZeroRun zero bytes: what lies
// below the deepest wipe.
constexpr size_t kZeroRun = 1024;
// Worked example: with zeros from used + 300 onward, run reaches kZeroRun at p = used + 1323, and
// 300 is returned. With no such run, the whole span counts.
KESTRUNE_UNWATCHED size_t unwiped_bottom(const uint8_t* used, const uint8_t* end) {
    size_t run = 0;
    for (const uint8_t* p = used; p < end; ++p) {
        run = *p == 0 ? run + 1 : 0;
        if (run == kZeroRun) return static_cast<size_t>(p + 1 - kZeroRun - used);
    }
    return static_cast<size_t>(end - used);
}

}  // namespace

void ResidueScan::add(const std::string& name, std::span<const uint8_t> secret, size_t window, size_t stride) {
    auto form = std::find_if(forms_.begin(), forms_.end(), [&](const Form& f) { return f.window == window; });
    if (form == forms_.end()) form = forms_.insert(forms_.end(), Form{window, {}});
    // A 32-byte secret with window 16 and stride 4 gives offsets 0, 4, 8, 12 and 16. A secret
    // shorter than its window adds none. emplace keeps the first name when two windows hash alike.
    for (size_t at = 0; at + window <= secret.size(); at += stride) {
        form->names.emplace(window_hash(secret.data() + at, window), name);
    }
}

KESTRUNE_UNWATCHED void ResidueScan::scan(const char* where, const uint8_t* begin, const uint8_t* end,
                                          Found& found) const {
    for (const Form& form : forms_) {
        // A residue at least window + 7 bytes long covers one aligned window.
        const uint8_t* p = begin + ((8 - reinterpret_cast<uintptr_t>(begin) % 8) % 8);
        for (; p + form.window <= end; p += 8) {
            const auto hit = form.names.find(window_hash(p, form.window));
            // Each hit counts 8 bytes, the step size, under the secret's name followed by where.
            if (hit != form.names.end()) found.bytes_by_secret[hit->second + where] += 8;
        }
    }
}

ResidueScan::Found ResidueScan::after(const std::function<void()>& call) const {
    void* stack = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) throw std::runtime_error("no memory for the scanned stack");
    Run run{&call, static_cast<uint8_t*>(stack)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kStackBytes);
    pthread_t thread;
    const int started = pthread_create(&thread, &attr, run_painted, &run);
    pthread_attr_destroy(&attr);
    if (started != 0) {
        munmap(stack, kStackBytes);
        throw std::runtime_error("cannot start the scanned thread");
    }
    pthread_join(thread, nullptr);

    Found found;
    const uint8_t* used = run.stack_low;
    while (used < run.frame && *used == kPaint) ++used;
    found.deepest_stack_use = static_cast<size_t>(run.frame - used);
    found.below_deepest_wipe = unwiped_bottom(used, run.frame);
    scan(" on the stack", used, run.frame, found);
    const auto [heap_begin, heap_end] = malloc_heap();
    if (heap_begin != nullptr) scan(" on the heap", heap_begin, heap_end, found);
    // Unmapped only after both scans, because the stack scan reads this memory.
    munmap(stack, kStackBytes);
    return found;
}

std::string ResidueScan::Found::summary() const {
    std::ostringstream out;
    out << "deepest stack use " << deepest_stack_use << " B, " << below_deepest_wipe << " B below the deepest wipe;";
    if (bytes_by_secret.empty()) out << " no secret found";
    for (const auto& [name, bytes] : bytes_by_secret) out << " " << name << ": " << bytes << " B;";
    return out.str();
}

}  // namespace kestrune::testsupport
