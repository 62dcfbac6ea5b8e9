// Marks a value derived from secrets as safe to act on: a verdict the
// algorithm publishes anyway (an attempt's rejection) or bytes that are about
// to be published. In the constant-time check build (KESTRUNE_CTIME_CHECK)
// this tells valgrind's memcheck that the value may steer branches and
// addresses; everywhere else it is nothing.
#pragma once

#include <cstddef>

#ifdef KESTRUNE_CTIME_CHECK
#include <valgrind/memcheck.h>
#endif

namespace kestrune::pqsig {

inline void declassify([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) {
#ifdef KESTRUNE_CTIME_CHECK
    VALGRIND_MAKE_MEM_DEFINED(p, n);
#endif
}

template <class T>
T declassified(T value) {
    declassify(&value, sizeof value);
    return value;
}

}  // namespace kestrune::pqsig
