#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "chain/record_room.h"

namespace kestrune::state::room {
namespace {

// The number in the first line of `path`; SIZE_MAX when there is none
// ("max" included).
size_t number_in(const std::string& path) {
    std::ifstream in(path);
    unsigned long long value = 0;
    return in >> value ? static_cast<size_t>(value) : SIZE_MAX;
}

// The memory limit of this process's control group, version 2 or version 1;
// SIZE_MAX without one.
size_t control_group_limit() {
    std::ifstream groups("/proc/self/cgroup");
    size_t limit = SIZE_MAX;
    for (std::string line; std::getline(groups, line);) {
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        if (controllers.empty()) {
            limit = std::min(limit, number_in("/sys/fs/cgroup" + group + "/memory.max"));
        } else if (controllers == "memory") {
            limit = std::min(limit, number_in("/sys/fs/cgroup/memory" + group + "/memory.limit_in_bytes"));
        }
    }
    return limit;
}

// Huge pages halve the cost of touching fresh memory and of the sort's
// page-table walks; a kernel without them simply says no.
void* with_huge_pages(void* room, size_t bytes) {
    if (room == MAP_FAILED) return nullptr;
    ::madvise(room, bytes, MADV_HUGEPAGE);
    return room;
}

}  // namespace

// The machine's memory, or its control group's limit when that is lower.
size_t limit_bytes() {
    static const size_t limit = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page_size = ::sysconf(_SC_PAGESIZE);
        const size_t machine =
            pages > 0 && page_size > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(page_size) : SIZE_MAX;
        const size_t limit_at_most = std::min(machine, control_group_limit());
        return limit_at_most - limit_at_most / 8;
    }();
    return limit;
}

void* take(size_t bytes) {
    return with_huge_pages(
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0), bytes);
}

// The pages move, the bytes are not copied.
void* grow(void* room, size_t held, size_t bytes) {
    return with_huge_pages(::mremap(room, held, bytes, MREMAP_MAYMOVE), bytes);
}

// Shrinking keeps the start where it is, so a refusal cannot lose records.
bool shrink(void* room, size_t held, size_t bytes) { return ::mremap(room, held, bytes, 0) != MAP_FAILED; }

void give_back(void* room, size_t held) { ::munmap(room, held); }

}  // namespace kestrune::state::room
