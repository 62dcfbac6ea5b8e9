// Whether this program was built with a sanitizer. A sanitizer reserves far
// more address space than the program needs, so a test that runs code under
// an address-space limit cannot run in such a build.
#pragma once

namespace kestrune::testsupport {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
inline constexpr bool kSanitizedBuild = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// ThreadSanitizer ends a child forked from a process with threads as soon
// as the child starts a thread of its own.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizedBuild = true;
#elif defined(__has_feature)
inline constexpr bool kThreadSanitizedBuild = __has_feature(thread_sanitizer);
#else
inline constexpr bool kThreadSanitizedBuild = false;
#endif

}  // namespace kestrune::testsupport
