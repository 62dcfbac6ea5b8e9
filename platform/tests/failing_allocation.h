// Replaces the global operator new of the test program that links
// failing_allocation.cpp: armed, it fails the next allocation of any thread
// with std::bad_alloc, then allocates as usual again.
#pragma once

#include <atomic>

namespace kestrune::testsupport {

extern std::atomic<bool> fail_next_allocation;

}  // namespace kestrune::testsupport
