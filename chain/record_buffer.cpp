#include "chain/record_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kestrune::state {
namespace {

// Room grows in whole huge pages, so that the kernel can back it with them.
constexpr size_t kGrowthStep = size_t{2} << 20;

size_t round_up(size_t bytes) { return (bytes + kGrowthStep - 1) / kGrowthStep * kGrowthStep; }

size_t machine_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return SIZE_MAX;
    return static_cast<size_t>(pages) * static_cast<size_t>(page_size);
}

}  // namespace

RecordBuffer::~RecordBuffer() { release(); }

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
    if (records_ != nullptr) ::munmap(records_, mapped_bytes_);
    records_ = nullptr;
    size_ = 0;
    mapped_bytes_ = 0;
}

bool RecordBuffer::reserve(size_t records) {
    if (records > SIZE_MAX / sizeof(Hash32) - kGrowthStep) {
        errno = ENOMEM;
        return false;
    }
    const size_t wanted = round_up(records * sizeof(Hash32));
    if (wanted <= mapped_bytes_) return true;
    // Room the machine cannot back would be filled until the system's
    // out-of-memory killer ends the process, so it is refused up front.
    if (wanted > machine_memory_bytes()) {
        errno = ENOMEM;
        return false;
    }
    void* grown = records_ == nullptr ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                      : ::mremap(records_, mapped_bytes_, wanted, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return false;
    // Huge pages halve the cost of touching fresh memory and of the sort's
    // page-table walks; a kernel without them simply says no.
    ::madvise(grown, wanted, MADV_HUGEPAGE);
    records_ = static_cast<Hash32*>(grown);
    mapped_bytes_ = wanted;
    return true;
}

void RecordBuffer::resize(size_t records) { size_ = records; }

void RecordBuffer::shrink_to_fit() {
    if (records_ == nullptr) return;
    const size_t kept = round_up(size_ * sizeof(Hash32));
    if (kept == mapped_bytes_) return;
    if (kept == 0) {
        release();
        return;
    }
    // Shrinking keeps the start where it is, so this cannot fail in a way
    // that loses records; a refusal only leaves the room as it was.
    if (::mremap(records_, mapped_bytes_, kept, 0) != MAP_FAILED) mapped_bytes_ = kept;
}

}  // namespace kestrune::state
