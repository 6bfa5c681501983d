#pragma once
// What the allocation tests hold a load to: at most 64 MiB and 16 bytes for each byte of its
// input. And whether this is a sanitizer's build, whose times say little of the code's and
// whose heaviest cases run at a smaller size. gcc marks such a build with a macro, clang with
// a feature test.
#include <cstdint>

namespace vantorix_core::alloc_testing {

inline constexpr std::uint64_t kConstant = 64ULL << 20;
inline constexpr std::uint64_t kPerByte = 16;

}  // namespace vantorix_core::alloc_testing

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTORIX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTORIX_SANITIZED 1
#endif
#endif
