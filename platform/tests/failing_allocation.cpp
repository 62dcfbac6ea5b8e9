#include "platform/tests/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace kestrune::testsupport {

std::atomic<bool> fail_next_allocation{false};

}  // namespace kestrune::testsupport

namespace {

void* allocate(std::size_t size) {
    if (kestrune::testsupport::fail_next_allocation.exchange(false)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Kept in a file of their own, so that the compiler never sees a new
// expression elsewhere paired with these bodies.
void* operator new(std::size_t size) {
    if (void* memory = allocate(size)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
