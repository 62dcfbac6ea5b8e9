#include <windows.h>

#include <cstdint>

#include "chain/record_room.h"

namespace kestrune::state::room {
namespace {

// Every room reserves the address space of the whole limit at once and
// commits pages as it grows, so that growing never moves or copies records.
// 64-bit Windows has address space to spare for it.
void* commit(void* room, size_t bytes) {
    return ::VirtualAlloc(room, bytes, MEM_COMMIT, PAGE_READWRITE) == nullptr ? nullptr : room;
}

}  // namespace

// The machine's memory, less an eighth (Windows has no per-process limit the
// node is put under by default).
size_t limit_bytes() {
    static const size_t limit = [] {
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof status;
        const size_t machine = ::GlobalMemoryStatusEx(&status) ? static_cast<size_t>(status.ullTotalPhys) : SIZE_MAX;
        return machine - machine / 8;
    }();
    return limit;
}

void* take(size_t bytes) {
    void* room = ::VirtualAlloc(nullptr, limit_bytes(), MEM_RESERVE, PAGE_NOACCESS);
    if (room == nullptr) return nullptr;
    if (commit(room, bytes) != nullptr) return room;
    ::VirtualFree(room, 0, MEM_RELEASE);
    return nullptr;
}

// Pages already committed stay as they are; only the new ones are taken.
void* grow(void* room, size_t, size_t bytes) { return commit(room, bytes); }

bool shrink(void* room, size_t held, size_t bytes) {
    return ::VirtualFree(static_cast<uint8_t*>(room) + bytes, held - bytes, MEM_DECOMMIT) != 0;
}

void give_back(void* room, size_t) { ::VirtualFree(room, 0, MEM_RELEASE); }

}  // namespace kestrune::state::room
