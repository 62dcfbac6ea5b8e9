// A growable array of 32-byte records in memory mapped straight from the
// system: it grows without copying what it holds (the pages move, the bytes
// do not), memory is taken only where records are written, and the set uses
// transparent huge pages where the kernel offers them. Not thread-safe.
#pragma once

#include <cstddef>

#include "core/types.h"

namespace kestrune::state {

class RecordBuffer {
public:
    RecordBuffer() = default;
    ~RecordBuffer();
    RecordBuffer(RecordBuffer&& other) noexcept;
    RecordBuffer& operator=(RecordBuffer&& other) noexcept;
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;

    // Makes room for at least `records` records in all, keeping those held;
    // false with errno set (ENOMEM) when the system has no room for them or
    // they would not fit into the machine's memory at all.
    bool reserve(size_t records);
    // Sets the count of records held; at most the room made.
    void resize(size_t records);
    // Gives the room past the records held back to the system.
    void shrink_to_fit();

    Hash32* data() { return records_; }
    const Hash32* data() const { return records_; }
    Hash32* begin() { return records_; }
    Hash32* end() { return records_ + size_; }
    const Hash32* begin() const { return records_; }
    const Hash32* end() const { return records_ + size_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    void release();

    Hash32* records_ = nullptr;
    size_t size_ = 0;
    size_t mapped_bytes_ = 0;
};

}  // namespace kestrune::state
