// Thin, fast access to OpenSSL's message digests: each algorithm is fetched
// once per process and every thread reuses one digest context, so a digest
// costs only the hashing itself. Results are those of the plain EVP calls.
// Nothing is written as a digest unless every step succeeded: an algorithm the
// providers lack, or a failing step, throws std::runtime_error naming the
// algorithm; a context that cannot be allocated throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::hash::detail {

enum class Algorithm { sha256, sha3_512 };

// Writes the digest of `count` bytes at `data` to `out` (32 or 64 bytes).
void digest(Algorithm algorithm, const void* data, size_t count, uint8_t* out);

// The same over two pieces, as if they were one buffer.
void digest2(Algorithm algorithm, const void* first, size_t first_count, const void* second, size_t second_count,
             uint8_t* out);

}  // namespace kestrune::hash::detail
