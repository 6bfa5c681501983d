// Every block carries its size and its offset from the start of the allocation in the 16
// bytes before it, so that any delete can take it off the count.
#include "counting_allocator.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace motilog::alloc_testing {
namespace {

// The sum of the sizes callers asked for, without headers or padding. Relaxed order is enough for
// these counters, as no other data is published through them.
std::atomic<std::uint64_t> held{0};
std::atomic<std::uint64_t> peak{0};
std::atomic<std::uint64_t> blocks{0};

// Room for the two 64-bit words. Being 16, it also keeps a 16-byte alignment of the base.
constexpr std::size_t kHeader = 16;

void count_in(std::uint64_t n) {
    blocks.fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the value before the addition, so n is added again to get the total this
    // call reached.
    const std::uint64_t now = held.fetch_add(n, std::memory_order_relaxed) + n;
    std::uint64_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange loads the current peak into seen. The loop therefore ends when this total
    // is stored or another thread has stored one at least as high.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

// Returns null on failure and counts nothing then. With size 100 and alignment 64, the offset is
// 64 and the total 164, rounded up to 192; the caller gets base + 64, and the two words lie at
// base + 48 and base + 56. A size of 0 still allocates the header, so its pointer is not null.
void* allocate(std::size_t size, std::size_t alignment) {
    const std::size_t offset = std::max(kHeader, alignment);
    // Leaves room for the offset and for rounding up, so neither sum below can wrap around.
    if (size > SIZE_MAX - offset - alignment) return nullptr;
    std::size_t total = size + offset;
    // aligned_alloc is given a multiple of the alignment, hence the rounding.
    void* base = alignment > alignof(std::max_align_t)
                     ? std::aligned_alloc(alignment, (total + alignment - 1) / alignment * alignment)
                     : std::malloc(total);
    if (!base) return nullptr;
    auto* user = static_cast<unsigned char*>(base) + offset;
    reinterpret_cast<std::uint64_t*>(user)[-2] = size;
    reinterpret_cast<std::uint64_t*>(user)[-1] = offset;
    count_in(size);
    return user;
}

// Both words must be read before the block is freed. Peak and block count stay as they are.
void release(void* p) noexcept {
    if (!p) return;
    auto* user = static_cast<unsigned char*>(p);
    const std::uint64_t size = reinterpret_cast<std::uint64_t*>(user)[-2];
    const std::uint64_t offset = reinterpret_cast<std::uint64_t*>(user)[-1];
    held.fetch_sub(size, std::memory_order_relaxed);
    // Steps back to the address the C allocator returned; free takes blocks of malloc and
    // aligned_alloc alike.
    std::free(user - offset);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    if (void* p = allocate(size, alignment)) return p;
    throw std::bad_alloc();
}

}  // namespace

std::uint64_t bytes_held() { return held.load(std::memory_order_relaxed); }
// The load and the store are separate steps, so the new start is exact only while no other thread
// allocates.
void reset_peak() { peak.store(held.load(std::memory_order_relaxed), std::memory_order_relaxed); }
std::uint64_t peak_bytes() { return peak.load(std::memory_order_relaxed); }
std::uint64_t allocations() { return blocks.load(std::memory_order_relaxed); }

}  // namespace motilog::alloc_testing

using motilog::alloc_testing::allocate;
using motilog::alloc_testing::allocate_or_throw;
using motilog::alloc_testing::release;

// The forms of new are replaced together with those of delete, because release relies on the
// header that allocate wrote.
void* operator new(std::size_t size) { return allocate_or_throw(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<std::size_t>(a)); }
// The nothrow forms call allocate directly and pass its null on; an exception leaving a noexcept
// function would end the process.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
// The size and alignment given to other forms are ignored, as the header already holds what
// release needs.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
// A new expression calls the nothrow forms itself when a constructor throws after a nothrow
// allocation.
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
