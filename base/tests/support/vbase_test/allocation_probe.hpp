#pragma once
// Replaces the global operator new and delete of a test binary, to measure and to break
// allocations: the peak of the bytes held through new, the count of requests of one size,
// and a one-shot failure of the next large request of the calling thread.
//
// It defines the replacement operators, so exactly one source file of a test binary may
// include it. Aligned allocations keep the standard operators and are not counted.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vbase_test::allocation {

namespace detail {

// Each block starts with its size, in a header that keeps the standard alignment.
inline constexpr std::size_t kHeader = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

inline std::atomic<std::size_t> live{0};
inline std::atomic<std::size_t> peak{0};
inline thread_local std::size_t fail_at_least = 0;  // 0: no failure armed
inline std::atomic<std::size_t> watched_size{0};       // 0: none watched
inline std::atomic<std::size_t> watched_count{0};

inline void* allocate(std::size_t size) {
    if (size != 0 && size == watched_size.load(std::memory_order_relaxed)) watched_count.fetch_add(1);
    if (fail_at_least != 0 && size >= fail_at_least) {
        fail_at_least = 0;
        throw std::bad_alloc();
    }
    if (size > static_cast<std::size_t>(-1) - kHeader) throw std::bad_alloc();
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t now = live.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return block + kHeader;
}

inline void release(void* p) noexcept {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    live.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}

}  // namespace detail

// The next request of at least `bytes` on this thread throws std::bad_alloc, once.
inline void fail_next_request_of_at_least(std::size_t bytes) { detail::fail_at_least = std::max<std::size_t>(bytes, 1); }
inline void disarm() { detail::fail_at_least = 0; }

// The most bytes held at once through new, on every thread, since it was made.
class PeakWatch {
public:
    PeakWatch() : base_(detail::live.load()) { detail::peak.store(base_); }
    std::size_t peak_bytes() const {
        const std::size_t p = detail::peak.load();
        return p > base_ ? p - base_ : 0;
    }

private:
    std::size_t base_;
};

// Counts the requests of exactly `size` bytes, on every thread, while it lives.
class SizeWatch {
public:
    explicit SizeWatch(std::size_t size) {
        detail::watched_count.store(0);
        detail::watched_size.store(size);
    }
    ~SizeWatch() { detail::watched_size.store(0); }
    SizeWatch(const SizeWatch&) = delete;
    SizeWatch& operator=(const SizeWatch&) = delete;
    std::size_t count() const { return detail::watched_count.load(); }
};

}  // namespace vbase_test::allocation

void* operator new(std::size_t size) { return vbase_test::allocation::detail::allocate(size); }
void* operator new[](std::size_t size) { return vbase_test::allocation::detail::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return vbase_test::allocation::detail::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return vbase_test::allocation::detail::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { vbase_test::allocation::detail::release(p); }
void operator delete[](void* p) noexcept { vbase_test::allocation::detail::release(p); }
void operator delete(void* p, std::size_t) noexcept { vbase_test::allocation::detail::release(p); }
void operator delete[](void* p, std::size_t) noexcept { vbase_test::allocation::detail::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { vbase_test::allocation::detail::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { vbase_test::allocation::detail::release(p); }
