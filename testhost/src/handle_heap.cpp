#include "testhost/handle_heap.hpp"

#include <fmt/format.h>

#include <cstring>

namespace testhost {

using fxhostkit::abi::Handle;

HandleHeap::Block* HandleHeap::find(Handle handle) const {
    const auto it = blocks_.find(handle);
    return it == blocks_.end() ? nullptr : it->second.get();
}

Handle HandleHeap::create(std::size_t size) {
    std::lock_guard lock(mutex_);
    if (fail_new_) return nullptr;
    auto block = std::make_unique<Block>();
    const std::size_t words = size / sizeof(std::max_align_t) + 1;
    block->data = std::make_unique<std::max_align_t[]>(words);
    std::memset(block->data.get(), 0, words * sizeof(std::max_align_t));
    block->master = block->data.get();
    block->size = size;
    Handle handle = &block->master;
    blocks_.emplace(handle, std::move(block));
    return handle;
}

Handle HandleHeap::create_with(std::span<const std::uint8_t> bytes) {
    Handle handle = create(bytes.size());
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
    --block->locks;
}

void HandleHeap::dispose(Handle handle) {
    std::lock_guard lock(mutex_);
    auto* block = find(handle);
    if (block == nullptr) {
        misuse_.push_back(fmt::format("dispose of unknown handle {}", fmt::ptr(handle)));
        return;
    }
    if (block->locks != 0) misuse_.push_back(fmt::format("dispose of a locked handle {}", fmt::ptr(handle)));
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
    return misuse_;
}

}  // namespace testhost
