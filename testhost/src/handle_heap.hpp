#pragma once
// The test host's memory handles: each handle is the address of a master pointer that stays
// put for the handle's life, so the data is reachable as `*handle` without a lock. Knobs make
// the next allocations or locks fail; the leak report lists the handles nobody disposed.
#include "fxhostkit/abi/records.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace testhost {

class HandleHeap {
public:
    HandleHeap() = default;
    HandleHeap(const HandleHeap&) = delete;
    HandleHeap& operator=(const HandleHeap&) = delete;

    fxhostkit::abi::Handle create(std::size_t size);
    // A handle the host made itself, holding the bytes.
    fxhostkit::abi::Handle create_with(std::span<const std::uint8_t> bytes);
    void* lock(fxhostkit::abi::Handle handle);
    void unlock(fxhostkit::abi::Handle handle);
    void dispose(fxhostkit::abi::Handle handle);

    bool contains(fxhostkit::abi::Handle handle) const;
    std::size_t size_of(fxhostkit::abi::Handle handle) const;
    std::vector<std::uint8_t> bytes_of(fxhostkit::abi::Handle handle) const;
    int lock_count(fxhostkit::abi::Handle handle) const;
    std::size_t live_count() const;
    int disposals() const;

    // Live handles, "handle of N bytes, locked K times" each; empty when none leaked.
    std::vector<std::string> leak_report() const;
    // Operations on handles the heap does not know (never made, or disposed already).
    std::vector<std::string> misuse() const;

    void fail_new(bool fail) { fail_new_ = fail; }
    void fail_lock(bool fail) { fail_lock_ = fail; }

private:
    struct Block {
        void* master = nullptr;
        std::unique_ptr<std::max_align_t[]> data;
        std::size_t size = 0;
        int locks = 0;
    };

    Block* find(fxhostkit::abi::Handle handle) const;

    mutable std::mutex mutex_;
    std::map<fxhostkit::abi::Handle, std::unique_ptr<Block>> blocks_;
    std::vector<std::string> misuse_;
    int disposals_ = 0;
    bool fail_new_ = false;
    bool fail_lock_ = false;
};

}  // namespace testhost
