/*
 * Manages RecordBuffer's room through the room calls. reserve rounds the bytes wanted up to 2 MiB
 * steps and takes or grows the mapping; resize moves only the count; shrink_to_fit trims the room
 * to the rounded count; release gives it all back. mapped_bytes_ is always 0 or a rounded value,
 * and it is what grow, shrink and give_back are told is held.
 */
#include "chain/record_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "chain/record_room.h"

namespace kestrune::state {
namespace {

// Room grows in whole huge pages, so that the kernel can back it with them.
constexpr size_t kGrowthStep = size_t{2} << 20;

// For example, 1 byte rounds up to 2097152 bytes, and 2097153 bytes round up to 4194304.
size_t round_up(size_t bytes) { return (bytes + kGrowthStep - 1) / kGrowthStep * kGrowthStep; }

}  // namespace

RecordBuffer::~RecordBuffer() { release(); }

// The source is left empty, so its destructor's release gives nothing back.
RecordBuffer::RecordBuffer(RecordBuffer&& other) noexcept
    : records_(std::exchange(other.records_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)) {}

RecordBuffer& RecordBuffer::operator=(RecordBuffer&& other) noexcept {
    if (this != &other) {
        release();
        records_ = std::exchange(other.records_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
    }
    return *this;
}

void RecordBuffer::release() {
    if (records_ != nullptr) room::give_back(records_, mapped_bytes_);
    records_ = nullptr;
    size_ = 0;
    mapped_bytes_ = 0;
}

bool RecordBuffer::reserve(size_t records) {
    // The bound keeps both records * sizeof(Hash32) and round_up's added kGrowthStep - 1 from
    // overflowing size_t.
    if (records > SIZE_MAX / sizeof(Hash32) - kGrowthStep) {
        errno = ENOMEM;
        return false;
    }
    const size_t wanted = round_up(records * sizeof(Hash32));
    // reserve never shrinks: room that is already large enough is kept as it is.
    if (wanted <= mapped_bytes_) return true;
    // Room that memory cannot back would be filled until the system's
    // out-of-memory killer ends the process, so it is refused up front.
    if (wanted > room::limit_bytes()) {
        errno = ENOMEM;
        return false;
    }
    // grow may move the room, so any pointer taken from data() before this call is stale
    // afterward.
    void* grown = records_ == nullptr ? room::take(wanted) : room::grow(records_, mapped_bytes_, wanted);
    if (grown == nullptr) {
        errno = ENOMEM;
        return false;
    }
    records_ = static_cast<Hash32*>(grown);
    mapped_bytes_ = wanted;
    return true;
}

void RecordBuffer::resize(size_t records) { size_ = records; }

void RecordBuffer::shrink_to_fit() {
    if (records_ == nullptr) return;
    const size_t kept = round_up(size_ * sizeof(Hash32));
    if (kept == mapped_bytes_) return;
    // With no records held, the rounded size is 0 and all the room goes back.
    if (kept == 0) {
        release();
        return;
    }
    // A refused shrink leaves both the room and mapped_bytes_ as they were, and nothing is
    // reported.
    if (room::shrink(records_, mapped_bytes_, kept)) mapped_bytes_ = kept;
}

}  // namespace kestrune::state
