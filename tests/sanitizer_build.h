#pragma once
// Whether this test program (and the binaries built with it) runs under a sanitizer: their memory figures then
// include the sanitizer's own shadow and quarantine, so bounds on a process's memory mean nothing there.

namespace qmesh::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace qmesh::testing
