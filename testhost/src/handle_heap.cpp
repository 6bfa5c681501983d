/*
 * Keeps a host's handles in malloc memory and records misuse of them as lines of text instead of
 * stopping. A handle is the address of its block's master pointer, so the memory can move while
 * the handle stays the same. Guard bytes behind each block show writes past its end; given-up
 * memory is filled with poison and, without AddressSanitizer, kept for a while to show late
 * writes. The private helpers take no lock and rely on their caller's, except in the destructor.
 */
#include "testhost/handle_heap.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(TESTHOST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace testhost {

using fxhostkit::abi::Handle;

namespace {

constexpr std::uint8_t kGuard = 0xFD;
// Given-up blocks kept to check their poison; the oldest is checked and freed beyond this.
[[maybe_unused]] constexpr std::size_t kQuarantineBlocks = 256;  // not kept under AddressSanitizer

// Under AddressSanitizer a touch of the guard is reported as it happens; in other builds only
// check_guard() finds it, at the next unlock or dispose.
void poison_guard(std::uint8_t* guard, std::size_t size) {
#if defined(TESTHOST_ASAN)
    ASAN_POISON_MEMORY_REGION(guard, size);
#else
    (void)guard;
    (void)size;
#endif
}

void unpoison_guard(std::uint8_t* guard, std::size_t size) {
#if defined(TESTHOST_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(guard, size);
#else
    (void)guard;
    (void)size;
#endif
}

}  // namespace

// Blocks still live are freed without a check or a report, so leak_report() and misuse() must be
// read before this.
HandleHeap::~HandleHeap() {
    for (auto& [handle, block] : blocks_) {
        unpoison_guard(block->data + block->size, kGuardBytes);
        std::free(block->data);
    }
    for (const auto& retired : quarantine_) std::free(retired.data);
}

// The handle is only compared as a key, never dereferenced, so a stale or wild one gives null.
HandleHeap::Block* HandleHeap::find(Handle handle) const {
    const auto it = blocks_.find(handle);
    return it == blocks_.end() ? nullptr : it->second.get();
}

std::uint8_t* HandleHeap::allocate(std::size_t size) {
    // malloc's alignment is what host handles give; the guard bytes follow the last byte asked for.
    auto* data = static_cast<std::uint8_t*>(std::malloc(size + kGuardBytes));
    if (data == nullptr) throw std::bad_alloc();
    std::memset(data + size, kGuard, kGuardBytes);
    poison_guard(data + size, kGuardBytes);
    return data;
}

void HandleHeap::check_guard(const Block& block, const char* when) {
    std::uint8_t* guard = block.data + block.size;
    unpoison_guard(guard, kGuardBytes);
    const bool intact = std::all_of(guard, guard + kGuardBytes, [](std::uint8_t b) { return b == kGuard; });
    if (!intact) {
        misuse_.push_back(fmt::format("write past the end of a handle of {} bytes, found at {}", block.size, when));
        // Restored so that one overrun is reported once and not again at the next unlock or
        // dispose.
        std::memset(guard, kGuard, kGuardBytes);
    }
    poison_guard(guard, kGuardBytes);
}

std::string HandleHeap::overwritten(const Retired& retired) {
    const std::uint8_t* end = retired.data + retired.size;
    const std::uint8_t* hit = std::find_if(static_cast<const std::uint8_t*>(retired.data), end, [](std::uint8_t b) { return b != kPoison; });
    if (hit == end) return {};
    // The retired size includes the guard, which is taken off again here: a stray write at offset
    // 3 of a 10-byte handle reads as a block of 10 bytes, at byte 3.
    return fmt::format("write into a block of {} bytes after its unlock or dispose, at byte {}",
                       retired.size - kGuardBytes, hit - retired.data);
}

void HandleHeap::retire(std::uint8_t* data, std::size_t size) {
    unpoison_guard(data + size, kGuardBytes);
    // Code that reads through a stale pointer now sees poison instead of its old, plausible data.
    std::memset(data, kPoison, size + kGuardBytes);
#if defined(TESTHOST_ASAN)
    // AddressSanitizer keeps freed memory out of reuse for a while and reports any access to it.
    std::free(data);
#else
    quarantine_.push_back({data, size + kGuardBytes});
    if (quarantine_.size() > kQuarantineBlocks) {
        // The oldest block is checked just before it is freed, as misuse() can look only at blocks
        // still kept.
        if (auto line = overwritten(quarantine_.front()); !line.empty()) misuse_.push_back(std::move(line));
        std::free(quarantine_.front().data);
        quarantine_.erase(quarantine_.begin());
    }
#endif
}

Handle HandleHeap::create(std::size_t size) {
    std::lock_guard lock(mutex_);
    if (fail_new_) return nullptr;
    auto block = std::make_unique<Block>();
    block->data = allocate(size);
    std::memset(block->data, 0, size);
    block->master = block->data;
    block->size = size;
    // The master pointer lives inside the separately allocated Block, so its address survives the
    // move of the unique_ptr into the map.
    Handle handle = &block->master;
    blocks_.emplace(handle, std::move(block));
    return handle;
}

Handle HandleHeap::create_with(std::span<const std::uint8_t> bytes) {
    Handle handle = create(bytes.size());
    // An empty span gives a handle of size 0; the copy is skipped, since the span's data may then
    // be null.
    if (handle != nullptr && !bytes.empty()) std::memcpy(*handle, bytes.data(), bytes.size());
    return handle;
}

void* HandleHeap::lock(Handle handle) {
    std::lock_guard lock(mutex_);
    auto* block = find(handle);
    if (block == nullptr) {
        misuse_.push_back(fmt::format("lock of unknown handle {}", fmt::ptr(handle)));
        return nullptr;
    }
    // A failure set for locks leaves the count as it was, so the caller owes no unlock for it.
    if (fail_lock_) return nullptr;
    ++block->locks;
    return block->master;
}

void HandleHeap::unlock(Handle handle) {
    std::lock_guard lock(mutex_);
    auto* block = find(handle);
    if (block == nullptr || block->locks == 0) {
        misuse_.push_back(fmt::format("unlock of {} handle {}", block ? "an unlocked" : "unknown", fmt::ptr(handle)));
        return;
    }
    check_guard(*block, "unlock");
    // With two locks held, the first unlock leaves the memory in place; pointers stay good until
    // the last one.
    if (--block->locks != 0) return;
    // Unlocked memory is the host's to move, and it does.
    std::uint8_t* moved = allocate(block->size);
    if (block->size != 0) std::memcpy(moved, block->data, block->size);
    retire(block->data, block->size);
    block->data = moved;
    block->master = moved;
}

void HandleHeap::dispose(Handle handle) {
    std::lock_guard lock(mutex_);
    auto* block = find(handle);
    if (block == nullptr) {
        misuse_.push_back(fmt::format("dispose of unknown handle {}", fmt::ptr(handle)));
        return;
    }
    // Reported but still carried out, so the handle does not show up as a leak as well.
    if (block->locks != 0) misuse_.push_back(fmt::format("dispose of a locked handle {}", fmt::ptr(handle)));
    check_guard(*block, "dispose");
    retire(block->data, block->size);
    // Destroys the Block with the master pointer that the handle points to, so the handle must not
    // be dereferenced from here on.
    blocks_.erase(handle);
    ++disposals_;
}

bool HandleHeap::contains(Handle handle) const {
    std::lock_guard lock(mutex_);
    return find(handle) != nullptr;
}

std::size_t HandleHeap::size_of(Handle handle) const {
    std::lock_guard lock(mutex_);
    const auto* block = find(handle);
    return block == nullptr ? 0 : block->size;
}

// A copy made under the lock, so it outlives a later move or dispose. An unknown handle gives no
// bytes, just as an empty one does; contains() tells them apart.
std::vector<std::uint8_t> HandleHeap::bytes_of(Handle handle) const {
    std::lock_guard lock(mutex_);
    const auto* block = find(handle);
    if (block == nullptr) return {};
    const auto* data = static_cast<const std::uint8_t*>(block->master);
    return {data, data + block->size};
}

int HandleHeap::lock_count(Handle handle) const {
    std::lock_guard lock(mutex_);
    const auto* block = find(handle);
    return block == nullptr ? 0 : block->locks;
}

std::size_t HandleHeap::live_count() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

int HandleHeap::disposals() const {
    std::lock_guard lock(mutex_);
    return disposals_;
}

std::vector<std::string> HandleHeap::leak_report() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> report;
    for (const auto& [handle, block] : blocks_)
        report.push_back(fmt::format("handle {} of {} bytes, locked {} times", fmt::ptr(handle), block->size, block->locks));
    return report;
}

std::vector<std::string> HandleHeap::misuse() const {
    std::lock_guard lock(mutex_);
    // Lines for kept blocks go into this copy and not into misuse_, so asking twice does not
    // report the same write twice.
    std::vector<std::string> report = misuse_;
    for (const auto& retired : quarantine_)
        if (auto line = overwritten(retired); !line.empty()) report.push_back(std::move(line));
    return report;
}

}  // namespace testhost
